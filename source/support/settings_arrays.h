// The instance settings arrays DUSER and IUSER: their sizes and the meaning
// of their words (the log flags of IUSER[1] are in messages.h).
#pragma once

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
    IUSER_LINEARIZATION = 3,
    IUSER_MODEL_WORD4 = 4,
    IUSER_INLINE_REQUEST = 5,
    IUSER_STEP_EVENT = 6,
    IUSER_PARAMETER_CHANGES = 8,
    IUSER_EVENT_EVALUATION = 9,
    IUSER_INIT_PARAMETERS_DONE = 10,
    IUSER_CLEARED_EACH_CALL = 12,
};

