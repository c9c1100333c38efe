/*
 * Implements the test host. loadUnit opens a shared library and resolves each FMI function named
 * in the function list by symbol, failing the test for each one that is missing. Host gives units
 * a callback table whose logger formats the variadic message into a recorded line. Its allocator
 * pair counts live blocks in one process-wide atomic counter. The query methods search the
 * recorded lines in order.
 */
#include "fmi_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

const char *const kUnitA = TEST_UNIT_A;
const char *const kUnitB = TEST_UNIT_B;
const char *const kGuidA = "{test-model-A}";
const char *const kGuidB = "{test-model-B}";

namespace {

// Shared by every Host and instance; it counts blocks still held, so a nonzero value after all
// instances are freed means some were never released.
std::atomic<long> outstanding{0};

void recordingLogger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                     fmi2String category, fmi2String message, ...) {
    // vsnprintf cuts longer messages at 8191 characters and always terminates the text.
    char text[8192];
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message, args);
    va_end(args);
    // environment is the Host stored as componentEnvironment in the table built by the
    // constructor.
    auto *host = static_cast<Host *>(environment);
    host->lines.push_back({instanceName != nullptr ? instanceName : "(null)", status,
                           category != nullptr ? category : "(null)", text});
}

void *countingAllocate(size_t n, size_t size) {
    void *p = std::calloc(n, size);
    if (p != nullptr) ++outstanding;
    return p;
}

void countingFree(void *p) {
    if (p == nullptr) return;
    --outstanding;
    std::free(p);
}

}  // namespace

long outstandingAllocations() { return outstanding.load(); }

FmiUnit loadUnit(const char *path) {
    FmiUnit unit;
    unit.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(unit.handle, nullptr) << dlerror();
    // On failure every function pointer stays null.
    if (unit.handle == nullptr) return unit;
#define FMI_FUNCTION(name)                                                       \
    unit.name = reinterpret_cast<name##TYPE *>(dlsym(unit.handle, #name));       \
    EXPECT_NE(unit.name, nullptr) << #name;
#include "fmi_function_list.inc"
#undef FMI_FUNCTION
    return unit;
}

// The fields are logger, allocate, free, no stepFinished, and this Host as environment; a copied
// Host keeps the original's pointer.
Host::Host() : functions_{recordingLogger, countingAllocate, countingFree, nullptr, this} {}

bool Host::has(const std::string &message) const { return find(message) != nullptr; }

bool Host::has(const std::string &message, fmi2Status status) const {
    for (const LogLine &line : lines)
        if (line.message == message && line.status == status) return true;
    return false;
}

const LogLine *Host::find(const std::string &message) const {
    for (const LogLine &line : lines)
        if (line.message == message) return &line;
    return nullptr;
}

std::vector<std::string> Host::startingWith(const std::string &prefix) const {
    std::vector<std::string> found;
    for (const LogLine &line : lines)
        if (line.message.compare(0, prefix.size(), prefix) == 0) found.push_back(line.message);
    return found;
}

std::string Host::dump() const {
    std::string text;
    for (const LogLine &line : lines)
        text += "[" + line.instance + "|" + std::to_string(line.status) + "] " + line.message + "\n";
    return text;
}
