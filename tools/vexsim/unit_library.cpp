/*
 * Loads a unit's shared library and looks up each FMI 2 function into functions_; the handle stays
 * open until destruction.
 */
#include <dlfcn.h>

#include <stdexcept>

#include "fmi2_functions.h"

namespace vexsim {

UnitLibrary::UnitLibrary(const std::string& path) {
  // RTLD_NOW binds every symbol at once, so a dependency that cannot be resolved fails here, not
  // mid-run.
  handle_ = dlopen(path.c_str(), RTLD_LOCAL | RTLD_NOW);
  if (!handle_) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load unit library '" + path + "': " + (why ? why : "unknown reason"));
  }
  std::string missing;
// Each missing export is gathered, so one error names them all.
#define VEXSIM_RESOLVE(name)                                                         \
  functions_.name = reinterpret_cast<fmi2##name##TYPE*>(dlsym(handle_, "fmi2" #name)); \
  if (!functions_.name) missing += std::string(missing.empty() ? "" : ", ") + "fmi2" #name;
  VEXSIM_FMI2_FUNCTIONS(VEXSIM_RESOLVE)
#undef VEXSIM_RESOLVE
  if (!missing.empty()) {
    // Closed here, since no destructor runs after a constructor throws.
    dlclose(handle_);
    handle_ = nullptr;
    throw std::runtime_error("unit library '" + path + "' does not export: " + missing);
  }
}

UnitLibrary::~UnitLibrary() {
  if (handle_) dlclose(handle_);
}

}  // namespace vexsim
