// Test fixture of the event code: captured log lines, an error trap runner
// and ModelData blocks laid out like the glue lays them out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bridge_capture.h"
#include "modeldata/model_data.h"

// Runs body under an error trap; returns the text of the error raised, or an
// empty string when none was raised.
std::string raisedError(const std::function<void()> &body);

// A ModelData block with its own DUSER and IUSER, bound to the calling thread
// for its lifetime.
class TestModelData {
public:
    explicit TestModelData(int nRelations = 4, int nTimeEventSlots = 4, int nDelays = 2);
    ~TestModelData();
    TestModelData(const TestModelData &) = delete;
    TestModelData &operator=(const TestModelData &) = delete;

    ModelData *md() { return md_; }
    ModelData *operator->() { return md_; }
    double duser[DUSER_SIZE] = {0.0, 1.0, 1e100, 0.0, 0.0};
    int32_t iuser[IUSER_SIZE] = {};

private:
    ModelData *md_;
};
