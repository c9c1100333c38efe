// The unit's own file path and the resources directory: per instance from
// the host's resource location, process-wide derived from the unit's path.
#include "modeldata/resources_directory.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "modeldata/model_data.h"

namespace {

enum { MODULE_PATH_SIZE = 1000, RESOURCES_SIZE = 1000 };

// The unit's path cannot change while it is loaded: it is found once, by
// whichever thread asks first, and then only read.
char modulePathBuffer[MODULE_PATH_SIZE];
std::once_flag modulePathFound;
char resourcesBuffer[RESOURCES_SIZE];
std::atomic<const char *> derivedResources{nullptr};
std::once_flag firstResourcesQuery;

const char *const kResourcesFallback = "PlenvarResources/";

// Fills buffer with the path of the shared library that holds this code;
// returns its length (0 when the platform cannot tell).
size_t moduleFileName(char *buffer, size_t size) {
    buffer[0] = '\0';
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&moduleFileName), &info) == 0 || info.dli_fname == nullptr) return 0;
    // The loader may report the path as it was given; make it absolute.
    char *absolute = realpath(info.dli_fname, nullptr);
    std::strncpy(buffer, absolute != nullptr ? absolute : info.dli_fname, size - 1);
    std::free(absolute);
    buffer[size - 1] = '\0';
    return std::strlen(buffer);
}

char *lastSeparator(char *text) {
    char *p = std::strrchr(text, '\\');
    if (p == nullptr) p = std::strrchr(text, '/');
    return p;
}

}  // namespace

const char *ownModulePath() {
    std::call_once(modulePathFound, [] { moduleFileName(modulePathBuffer, MODULE_PATH_SIZE); });
    return modulePathBuffer;
}

const char *getResourcesDirectory(ModelData *md) {
    if (md != nullptr && md->resourcesDirectory[0] != '\0') return md->resourcesDirectory;
    // Derived at the first query unless a directory was set before it.
    std::call_once(firstResourcesQuery, [] {
        if (derivedResources.load() != nullptr) return;
        size_t n = moduleFileName(resourcesBuffer, RESOURCES_SIZE);
        if (n == 0) return;
        // <root>/binaries/<platform>/<unit>.so gives <root>/resources/
        if (char *p = lastSeparator(resourcesBuffer)) *p = '\0';
        if (char *p = lastSeparator(resourcesBuffer)) *p = '\0';
        if (char *p = lastSeparator(resourcesBuffer)) p[1] = '\0';
        size_t used = std::strlen(resourcesBuffer);
        if (used + sizeof("resources/") <= RESOURCES_SIZE) std::strcat(resourcesBuffer, "resources/");
        derivedResources.store(resourcesBuffer);
    });
    const char *derived = derivedResources.load();
    return derived != nullptr ? derived : kResourcesFallback;
}

void setResourcesDirectory(ModelData *md, const char *text) {
    if (md != nullptr) {
        md->resourcesDirectory[0] = '\0';
        if (text == nullptr || text[0] == '\0') return;
        size_t n = strnlen(text, RESOURCES_DIRECTORY_SIZE - 2);
        std::memcpy(md->resourcesDirectory, text, n);
        md->resourcesDirectory[n] = '\0';
        char last = md->resourcesDirectory[n - 1];
        if (last != '/' && last != '\\') {
            md->resourcesDirectory[n] = '/';
            md->resourcesDirectory[n + 1] = '\0';
        }
        return;
    }
    if (text == nullptr || text[0] == '\0') {
        derivedResources.store(nullptr);
        return;
    }
    size_t n = strnlen(text, RESOURCES_SIZE - 2);
    std::memcpy(resourcesBuffer, text, n);
    resourcesBuffer[n] = '\0';
    if (resourcesBuffer[n - 1] != '/' && resourcesBuffer[n - 1] != '\\') {
        resourcesBuffer[n] = '/';
        resourcesBuffer[n + 1] = '\0';
    }
    derivedResources.store(resourcesBuffer);
}

void setGlobalResourcesDirectory(const char *text) { setResourcesDirectory(nullptr, text); }
