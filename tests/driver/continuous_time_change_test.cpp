// A parameter change the model has not evaluated waits for an event once the
// instance is in continuous-time mode. A model without states has no
// fmi2EnterContinuousTimeMode: the new time after a converged event
// iteration takes it there, and such a change then waits as after the call;
// a new time within continuous time, or for a model with states, leaves the
// word as it was.
#include <gtest/gtest.h>

#include "driver/fmu_instance.h"

namespace {

struct NewTime {
    const char *what;
    uint64_t nX;
    InstancePhase phase;        // before the new time
    int32_t evaluatedChanges;   // the model block's count; the setters counted 3
    InstancePhase phaseAfter;
    int32_t word;               // IUSER[CONTINUOUS_TIME_CHANGE] after it
};

const NewTime kNewTimes[] = {
    {"without states after the iteration, a change set after it", 0, InstancePhase::EventDone, 2,
     InstancePhase::Continuous, 1},
    {"without states after the iteration, every change evaluated", 0, InstancePhase::EventDone, 3,
     InstancePhase::Continuous, 0},
    {"without states in continuous time", 0, InstancePhase::Continuous, 2, InstancePhase::Continuous, 0},
    {"with states after the iteration", 2, InstancePhase::EventDone, 2, InstancePhase::EventDone, 0},
};

TEST(ContinuousTimeChange, ANewTimeEntersContinuousTimeWithTheChangeWaiting) {
    for (const NewTime &k : kNewTimes) {
        SCOPED_TRACE(k.what);
        double duser[DUSER_SIZE] = {};
        int32_t iuser[IUSER_SIZE] = {};
        iuser[IUSER_PARAMETER_CHANGES] = 3;
        ModelData md{};
        md.lastParameterChangeCount = k.evaluatedChanges;
        FmuInstance record{};
        record.fmuType = fmi2ModelExchange;
        record.nX = k.nX;
        record.phase = k.phase;
        record.DUSER = duser;
        record.IUSER = iuser;
        record.modelData = &md;
        fmiSetTime(&record, 1.0);
        EXPECT_EQ(record.phase, k.phaseAfter);
        EXPECT_EQ(iuser[IUSER_CONTINUOUS_TIME_CHANGE], k.word);
    }
}

}  // namespace
