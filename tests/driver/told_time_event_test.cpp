// The next time event a Model Exchange host was told. A model without states
// has no fmi2EnterContinuousTimeMode: the new time after a converged event
// iteration takes it into continuous time, and the host knows the model's
// next time event from there on; a new time within continuous time, or for
// a model with states, keeps what the host was told.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/fmu_instance.h"

namespace {

struct NewTime {
    const char *what;
    uint64_t nX;
    InstancePhase phase;
    double told;   // what the host knows after the new time
    int check;
};

// Before the new time: told 0.5 with a change to check; the model's next
// time event 0.8.
const NewTime kNewTimes[] = {
    {"without states after the iteration", 0, InstancePhase::EventDone, 0.8, 0},
    {"without states in continuous time", 0, InstancePhase::Continuous, 0.5, 1},
    {"with states in continuous time", 2, InstancePhase::Continuous, 0.5, 1},
};

TEST(ToldTimeEvent, ANewTimeTellsItWhereItEntersContinuousTime) {
    for (const NewTime &k : kNewTimes) {
        SCOPED_TRACE(k.what);
        double duser[DUSER_SIZE] = {};
        duser[DUSER_NEXT_TIME_EVENT] = 0.8;
        FmuInstance record{};
        record.fmuType = fmi2ModelExchange;
        record.nX = k.nX;
        record.phase = k.phase;
        record.DUSER = duser;
        record.toldTimeEvent = 0.5;
        record.timeEventCheck = 1;
        fmiSetTime(&record, 1.0);
        EXPECT_EQ(record.phase, InstancePhase::Continuous);
        EXPECT_EQ(record.toldTimeEvent, k.told);
        EXPECT_EQ(record.timeEventCheck, k.check);
    }
}

}  // namespace
