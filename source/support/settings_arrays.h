// The instance settings arrays DUSER and IUSER: their sizes and the meaning
// of their words (the log flags of IUSER[1] are in messages.h).
#pragma once

#include <cstdint>

enum { DUSER_SIZE = 5, IUSER_SIZE = 13 };
enum {
    DUSER_INLINE_STEP = 0,
    DUSER_STEP_FACTOR = 1,
    DUSER_NEXT_TIME_EVENT = 2,
    DUSER_TIME_SCALE = 3,
    DUSER_OUTPUT_INTERVAL = 4,
};
enum {
    IUSER_CROSSING_CONTROL = 0,
    IUSER_LOG_FLAGS = 1,
    // Set by the integrator's root function around its evaluation, for a
    // model that says it can compute its event indicators alone (the values
    // of that evaluation are discarded, so it need not compute the others).
    IUSER_INDICATORS_ALONE = 2,
    IUSER_LINEARIZATION = 3,
    IUSER_MODEL_WORD4 = 4,
    IUSER_INLINE_REQUEST = 5,
    IUSER_STEP_EVENT = 6,
    IUSER_PARAMETER_CHANGES = 8,
    IUSER_EVENT_EVALUATION = 9,
    IUSER_INIT_PARAMETERS_DONE = 10,
    IUSER_CLEARED_EACH_CALL = 12,
};

// Counts a parameter change in IUSER[IUSER_PARAMETER_CHANGES]. The model only
// compares the count with the one it last saw, so at the largest int it
// starts again at 1 (never 0, the count a fresh run starts from) instead of
// overflowing.
inline void countParameterChange(int32_t *IUSER) {
    int32_t &count = IUSER[IUSER_PARAMETER_CHANGES];
    count = count < INT32_MAX ? count + 1 : 1;
}
