// Loading and unloading the external libraries a model lists.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/fmu_instance.h"
#include "fmi/fmi_functions.h"

// Opens (load nonzero) or closes (load zero) each library of the null-terminated list into a
// handle array parallel to it, allocated zeroed on the first load and freed on unload. An entry
// whose handle is already set is skipped, so a second load only retries entries whose dlopen
// failed.
void loadExternalLibraries(const char *const *list, void ***handles, int load, const char *modulePath) {
    if (list == nullptr || handles == nullptr) return;
    size_t count = 0;
    while (list[count] != nullptr) ++count;
    if (load) {
        if (count == 0) return;
        if (*handles == nullptr) {
            *handles = static_cast<void **>(std::calloc(count, sizeof(void *)));
            if (*handles == nullptr) return;
        }
        for (size_t i = 0; i < count; ++i) {
            if ((*handles)[i] != nullptr) continue;
            const char *entry = list[i];
            std::string name;
            // A "./" or ".\" entry is resolved beside modulePath: "./x.so" with "/opt/u/unit.so"
            // gives "/opt/u/x.so", and a modulePath without a separator gives "./x.so".
            if ((std::strncmp(entry, "./", 2) == 0 || std::strncmp(entry, ".\\", 2) == 0) && modulePath != nullptr &&
                modulePath[0] != '\0') {
                // Searched beside the unit itself.
                std::string folder = modulePath;
                size_t cut = folder.find_last_of("/\\");
                folder = cut == std::string::npos ? std::string(".") : folder.substr(0, cut);
                name = folder + "/" + (entry + 2);
            } else {
                name = entry;
            }
            (*handles)[i] = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);   // a failure leaves a null handle
        }
        return;
    }
    if (*handles == nullptr) return;
    // The handle count is taken from the list again, so unloading must be given the same list that
    // was loaded.
    for (size_t i = 0; i < count; ++i) {
        if ((*handles)[i] != nullptr) dlclose((*handles)[i]);
        (*handles)[i] = nullptr;
    }
    std::free(*handles);
    *handles = nullptr;
}
