// A model for the driver tests whose evaluation is a function the test sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "modeldata/model_seam.h"

struct PassArgs {
    int32_t *demand;
    int32_t *level;
    double *time;
    double *X, *U, *DP, *F, *Y, *W, *Z, *DUSER;
    int32_t *IUSER;
    ModelData *md;
    int32_t *QiErr;
};

struct ScriptedModel {
    // Called once per pass of dsblock_; may be empty.
    std::function<void(PassArgs &)> evaluate;
    // Flags of each homotopySaveRestore call.
    std::vector<int> homotopySaveRestoreFlags;
    std::atomic<int> evaluations{0};
};

ScriptedModel &scripted();
// Clears the script and the counters.
void resetScriptedModel();

// Sizes of the scripted model.
enum {
    SM_NX = 2,
    SM_NU = 1,
    SM_NY = 1,
    SM_NW = 4,
    SM_NDP = 3,
    SM_NRELATIONS = 2,
    SM_NDELAYS = 1,
    SM_NEXTERNAL = 4,
    SM_NSTRINGS = 14,
    SM_NCONDITIONS = 2,
    SM_NRESTORE = 3,
};
