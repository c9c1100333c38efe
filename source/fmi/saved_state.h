// A saved FMU state: a run record (driver/run_record.h) of its own, with its
// own arrays, settings and model block (with its delay buffers), copied out
// of an instance by fmi2GetFMUstate and back by fmi2SetFMUstate. The
// instance that made it owns it (with that instance's allocator); the host
// holds it as an fmi2FMUstate.
#pragma once

#include "driver/fmu_instance.h"

struct SavedState : RunRecord {
    // The next state on the list of the instance that holds it.
    SavedState *heldNext;
};
