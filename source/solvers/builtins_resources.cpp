// The resources-directory built-in: kept apart so that only units that call
// it link the resources lookup.
#include "modeldata/resources_directory.h"
#include "solvers/builtins.h"

const char *resourcesDirectoryQuery() { return getResourcesDirectory(nullptr); }
