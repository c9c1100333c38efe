/*
 * Defines the two host-style test units' paths and GUIDs, and loads a unit.
 */
#include "test_units.h"

#include <gtest/gtest.h>

const char *const kUnitA = TEST_UNIT_A;
const char *const kUnitB = TEST_UNIT_B;
const char *const kGuidA = "{test-model-A}";
const char *const kGuidB = "{test-model-B}";

FmiUnit loadUnit(const char *path) {
    FmiUnit unit;
    std::string error;
    // EXPECT rather than ASSERT, so the unit is still returned.
    EXPECT_TRUE(unit.load(path, error)) << path << ": " << error;
    return unit;
}
