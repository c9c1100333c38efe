// matio, opened when a MAT table file is first read rather than when a unit
// is loaded: a unit that reads no MAT file then needs no matio (nor the HDF5
// and network libraries Debian's matio brings into every process that loads
// it), and one that does needs it only on the machine where it reads one.
#pragma once

#include <matio.h>

struct MatioLibrary {
    decltype(&Mat_LogInitFunc) logInitFunc;
    decltype(&Mat_Open) open;
    decltype(&Mat_Close) close;
    decltype(&Mat_GetVersion) getVersion;
    decltype(&Mat_VarReadInfo) varReadInfo;
    decltype(&Mat_VarGetStructField) varGetStructField;
    decltype(&Mat_VarReadData) varReadData;
    decltype(&Mat_VarFree) varFree;
};

// The functions of matio's shared library, opened on the first call; null
// when it cannot be opened or lacks one of them, with the loader's reason in
// *reason.
const MatioLibrary *matioLibrary(const char **reason);
