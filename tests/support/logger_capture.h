// Records what the support library hands to the FMI logger bridge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fmi/model_interface.h"

struct LoggedLine {
    std::string text;
    int immediate;
    int level;
};

std::vector<LoggedLine> &loggedLines();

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
