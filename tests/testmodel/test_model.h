// A small model on the runtime whose behaviour tests script through its real
// parameters (DP). Shared by the test units and the host-style tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "vex/value_reference.h"

// Dimensions.
enum {
    TM_NX = 2,
    TM_NU = 1,
    TM_NY = 2,
    TM_NW = 5,
    TM_NDP = 17,
    TM_NSP = 2,
    TM_NRELATIONS = 1,
};

// Parameters (DP indices).
enum {
    TM_RATE = 0,            // der(x0); 1 more while string parameter 0 starts with '+'
    TM_FAIL_ASSERT = 1,     // non-zero: an assertion fails in the output block
    TM_DENOMINATOR = 2,     // der(x1) = -x1 / denominator; 0 divides by zero
    TM_FLIP_PASSES = 3,     // event passes in which a relation flips again
    TM_HOMOTOPY = 4,        // non-zero: initialisation needs the homotopy fall-back
    TM_HOMOTOPY_FAIL = 5,   // lambda at which one homotopy step fails (negative: none)
    TM_TERMINATE_AT = 6,    // time at which the model calls terminate (negative: never)
    TM_TIME_EVENT_AT = 7,   // time of a time event (negative: none)
    TM_CROSSING_LEVEL = 8,  // state event when x0 crosses this level
    TM_MEMORY_CHANGE = 9,   // non-zero: every event evaluation changes a memory relation
    TM_STEP_EVENT = 10,     // non-zero: the derivative block requests a step event
    TM_VALUE_A = 11,        // 2.9
    TM_VALUE_B = 12,        // -2.9
    TM_VALUE_C = 13,        // 2.0
    TM_DELAY_TIME = 14,     // positive: W[TM_W_DELAYED] = delay(u, delayTime) in the derivative block
    TM_INPUT_RATE = 15,     // der(x0) gains inputRate * u (0: the derivatives do not read the input)
    TM_INDICATOR_FAILS_AT = 16,  // time from which the event indicator is not finite (negative: never)
};

// Auxiliaries (W indices).
enum {
    TM_W_HOMOTOPY = 0,      // homotopy iteration variable
    TM_W_TWICE_Y0 = 1,
    TM_W_ABOVE = 2,         // discrete: x0 above the crossing level
    TM_W_TIME_REACHED = 3,  // discrete: the time event has passed
    TM_W_DELAYED = 4,       // the input delayed by TM_DELAY_TIME
};

// Model words (modelReals / modelIntegers indices).
enum {
    TM_R_EVENT_COUNT = 0,   // discrete changes seen in this run
    TM_I_HOMOTOPY_FAILED = 0,
};

// Value references of the test model's arrays.
constexpr uint32_t TM_VR_DP(uint32_t i) { return encodeReference(KIND_PARAMETER, i, LEVEL_PARAMETER); }
constexpr uint32_t TM_VR_X(uint32_t i) { return encodeReference(KIND_STATE, i, LEVEL_STATE); }
constexpr uint32_t TM_VR_F(uint32_t i) { return encodeReference(KIND_DERIVATIVE, i, LEVEL_DERIVATIVE); }
constexpr uint32_t TM_VR_Y(uint32_t i) { return encodeReference(KIND_OUTPUT, i, LEVEL_OUTPUT); }
constexpr uint32_t TM_VR_U(uint32_t i) { return encodeReference(KIND_INPUT, i, LEVEL_INPUT); }
constexpr uint32_t TM_VR_W(uint32_t i) { return encodeReference(KIND_AUXILIARY, i, LEVEL_AUXILIARY); }
constexpr uint32_t TM_VR_SP(uint32_t i) { return encodeReference(KIND_STRING_PARAMETER, i, 0); }
constexpr uint32_t TM_VR_TIME = TIME_REFERENCE;

#define TM_STRING_START "start text"

// Passes of the model's evaluation in this process (all instances), for tests
// that link the model statically and check when the runtime evaluates.
extern std::atomic<long> testModelPasses;
// The demand at which the model's evaluations fail as an allocation that
// fails inside them does (negative: none), for the same tests.
extern std::atomic<int> testModelOutOfMemoryAt;
