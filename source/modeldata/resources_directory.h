// The unit's own file path and the resources directory of an instance (or,
// with md null, the process-wide one derived from the unit's path).
#pragma once

struct ModelData;

const char *ownModulePath();
// The instance's directory when the host gave one, else the folder
// "resources/" two levels above the unit's library, else a fixed fallback.
const char *getResourcesDirectory(ModelData *md);
// Stores text as the directory of md (md null: the process-wide one), with
// '/' appended when it ends in no separator; null or empty clears it.
void setResourcesDirectory(ModelData *md, const char *text);
void setGlobalResourcesDirectory(const char *text);
