// A unit library opened with dlopen and its 44 FMI 2.0 functions resolved by
// name into pointers of the unit's own function types.
#pragma once

#include <string>

#include "fmi2/fmi2_types.h"

class FmiHost;

struct FmiUnit {
    void *handle = nullptr;
#define FMI_FUNCTION(name) name##TYPE *name = nullptr;
#include "fmi2_function_list.inc"
#undef FMI_FUNCTION

    // Opens the library and resolves every function; false with the reason
    // (the loader's message, or the names of the missing functions).
    bool load(const std::string &path, std::string &error);
    // Closes the library (the functions are cleared).
    void unload();
};

// The unit's GUID, read from its answer to a wrong one ("" when it names none).
std::string discoverGuid(const FmiUnit &unit);

// The GUID attribute of a model description file (the text between guid="
// and the next quote; "" when it has none).
std::string describedGuid(const std::string &path);
