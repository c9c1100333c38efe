// The two test units of the host-style tests and their GUIDs.
#pragma once

#include "host_callbacks.h"
#include "unit_loader.h"

extern const char *const kUnitA;
extern const char *const kUnitB;
extern const char *const kGuidA;
extern const char *const kGuidB;

// Loads the unit at path; fails the running test when it cannot be loaded or
// a function is missing.
FmiUnit loadUnit(const char *path);
