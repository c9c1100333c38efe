// The value-reference encoding of the units: which array a reference names,
// the index into it and the evaluation level a getter must reach first.
//
//   bits 0-23   index into the array the kind selects (0-based)
//   bits 24-27  kind
//   bits 28-31  evaluation level the value needs
//
// 0xFFFFFFFF stands for the time.
//
// The runtime decodes references with these functions, the tests build them
// with encodeReference, and tools/modeldesc/generate.py reads the constants of
// the marked block below to write the references into the model description,
// so all three share one definition. Keep the block to plain
// `NAME = number` entries: the generator parses it.
#pragma once

#include <cstdint>

// BEGIN value-reference encoding
constexpr uint32_t REFERENCE_INDEX_MASK = 0xFFFFFF;
constexpr uint32_t REFERENCE_KIND_SHIFT = 24;
constexpr uint32_t REFERENCE_KIND_MASK = 0xF;
constexpr uint32_t REFERENCE_LEVEL_SHIFT = 28;
constexpr uint32_t REFERENCE_LEVEL_MASK = 0xF;
constexpr uint32_t TIME_REFERENCE = 0xFFFFFFFF;

// Kinds: the array a reference names and how a host may reach it.
enum ReferenceKind : uint32_t {
    KIND_NONE = 0,
    KIND_PARAMETER = 1,               // DP
    KIND_STATE = 2,                   // X
    KIND_DERIVATIVE = 3,              // F
    KIND_OUTPUT = 4,                  // Y
    KIND_INPUT = 5,                   // U
    KIND_AUXILIARY = 6,               // W
    KIND_STRING_PARAMETER = 8,        // SP
    KIND_FIXED_INPUT = 10,            // U, may not be set
    KIND_EXTRA_REAL_A = 11,           // extraReals1
    KIND_EXTRA_REAL_B = 12,           // extraReals1
    KIND_FIXED_STRING_PARAMETER = 13, // SP, may not be set
    KIND_FIXED_PARAMETER = 14,        // DP, may not be set
    KIND_TIME = 15,                   // only as TIME_REFERENCE
};

// Levels the generated references carry: the evaluation level at which the
// model has computed the values of each array (parameters, states and inputs
// need no evaluation).
enum ReferenceLevel : uint32_t {
    LEVEL_PARAMETER = 0,
    LEVEL_STATE = 0,
    LEVEL_INPUT = 0,
    LEVEL_OUTPUT = 1,
    LEVEL_DERIVATIVE = 2,
    LEVEL_AUXILIARY = 3,
};
// END value-reference encoding

constexpr uint32_t referenceIndex(uint32_t vr) { return vr & REFERENCE_INDEX_MASK; }
constexpr uint32_t referenceKind(uint32_t vr) { return (vr >> REFERENCE_KIND_SHIFT) & REFERENCE_KIND_MASK; }
constexpr uint32_t referenceLevel(uint32_t vr) { return (vr >> REFERENCE_LEVEL_SHIFT) & REFERENCE_LEVEL_MASK; }

// The reference of `index` in the array of `kind`, needing `level`. The index
// must fit its 24 bits and kind and level their 4 bits each.
constexpr uint32_t encodeReference(uint32_t kind, uint32_t index, uint32_t level) {
    return (level & REFERENCE_LEVEL_MASK) << REFERENCE_LEVEL_SHIFT | (kind & REFERENCE_KIND_MASK) << REFERENCE_KIND_SHIFT |
           (index & REFERENCE_INDEX_MASK);
}

static_assert(referenceKind(TIME_REFERENCE) == KIND_TIME && referenceLevel(TIME_REFERENCE) == 15);
static_assert(encodeReference(KIND_AUXILIARY, 153, LEVEL_AUXILIARY) == 0x36000099u);
