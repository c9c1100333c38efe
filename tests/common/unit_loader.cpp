/*
 * Opens a unit library with dlopen, resolves its FMI functions by name, and reads a unit's GUID
 * from its log or from a model description text. load must succeed before the function pointers
 * are used; discoverGuid calls two of them.
 */
#include "unit_loader.h"

#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include "host_callbacks.h"

bool FmiUnit::load(const std::string &path, std::string &error) {
    error.clear();
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
        return false;
    }
// Expands once per name in the included list, assigning each pointer from dlsym and appending
// "missing name" for each absent symbol, so one load reports all missing names separated by
// spaces.
#define FMI_FUNCTION(name)                                              \
    name = reinterpret_cast<name##TYPE *>(dlsym(handle, #name));        \
    if (name == nullptr) error += std::string(error.empty() ? "" : " ") + "missing " #name;
#include "fmi2_function_list.inc"
#undef FMI_FUNCTION
    return error.empty();
}

void FmiUnit::unload() {
    if (handle != nullptr) dlclose(handle);
    *this = FmiUnit{};
}

std::string discoverGuid(const FmiUnit &unit) {
    FmiHost host;
    // Given a wrong GUID, the unit logs the GUID it expects, which the host records.
    fmi2Component c = unit.fmi2Instantiate("probe", fmi2CoSimulation, "{not-the-guid}", nullptr, host.callbacks(), 0, 0);
    if (c != nullptr) unit.fmi2FreeInstance(c);
    std::string text = host.firstContaining("expected ");
    size_t at = text.find("expected ");
    if (at == std::string::npos) return "";
    // 9 is the length of "expected ", so the rest of the message is taken, then trailing newlines
    // and spaces are removed.
    std::string guid = text.substr(at + 9);
    while (!guid.empty() && (guid.back() == '\n' || guid.back() == ' ')) guid.pop_back();
    return guid;
}

std::string describedGuid(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const size_t at = all.find("guid=\"");
    if (at == std::string::npos) return "";
    // 6 is the length of guid=". Without a closing quote, find gives npos and substr takes the
    // rest of the text.
    return all.substr(at + 6, all.find('"', at + 6) - at - 6);
}
