// The resources-directory built-in: kept apart so that only units that call
// it link the FMI layer's resources lookup.
#include "fmi/fmu_instance.h"
#include "solvers/builtins.h"

const char *resourcesDirectoryQuery() { return getResourcesDirectory(nullptr); }
