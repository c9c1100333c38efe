// A ModelData bound to the calling thread for the support tests; what the
// support library hands to the FMI logger bridge is captured (bridge_capture.h).
#pragma once

#include <cstdint>

#include "bridge_capture.h"
#include "modeldata/model_data.h"

// A zero-filled ModelData bound to the calling thread for a test's lifetime,
// with its own DUSER and IUSER arrays.
class BoundModelData {
public:
    BoundModelData();
    ~BoundModelData();
    ModelData &md() { return md_; }
    int32_t iuser[IUSER_SIZE] = {};
    double duser[DUSER_SIZE] = {};

private:
    ModelData md_{};
};
