#include "files/matio_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace {

// Debian's matio of the version the runtime is compiled against.
constexpr const char *matioSoname = "libmatio.so.11";

struct Loaded {
    void *handle = nullptr;
    MatioLibrary functions{};
    std::string reason;
    // Closed with the unit, so that matio does not outlive the log hook the
    // reader installs in it.
    ~Loaded() {
        if (handle) dlclose(handle);
    }
};

Loaded loaded;
std::once_flag loadOnce;

template <typename F>
bool find(void *handle, const char *name, F &function) {
    function = reinterpret_cast<F>(dlsym(handle, name));
    return function != nullptr;
}

void load() {
    // Local: matio's symbols (and its dependencies') must not take the place
    // of a host's own.
    void *handle = dlopen(matioSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *error = dlerror();
        loaded.reason = error ? error : matioSoname;
        return;
    }
    MatioLibrary &f = loaded.functions;
    bool complete = find(handle, "Mat_LogInitFunc", f.logInitFunc) && find(handle, "Mat_Open", f.open) &&
                    find(handle, "Mat_Close", f.close) && find(handle, "Mat_GetVersion", f.getVersion) &&
                    find(handle, "Mat_VarReadInfo", f.varReadInfo) &&
                    find(handle, "Mat_VarGetStructField", f.varGetStructField) &&
                    find(handle, "Mat_VarReadData", f.varReadData) && find(handle, "Mat_VarFree", f.varFree);
    if (!complete) {
        const char *error = dlerror();
        loaded.reason = error ? error : matioSoname;
        dlclose(handle);
        return;
    }
    loaded.handle = handle;
}

}  // namespace

const MatioLibrary *matioLibrary(const char **reason) {
    std::call_once(loadOnce, load);
    if (loaded.handle == nullptr) {
        *reason = loaded.reason.c_str();
        return nullptr;
    }
    return &loaded.functions;
}
