// Compiled into the sanitizer build only, which keeps the asserts: the
// invariants of saving and restoring a state that stand as asserts (a ring
// copied back into storage prepared for it, a record of the same states)
// are then checked on every run of the test script. The test fails where
// that build compiles them out.
#include <gtest/gtest.h>

#include "event_fixture.h"
#include "solvers/delay_buffers.h"

namespace {

#ifdef NDEBUG
TEST(Asserts, AreLiveInTheSanitizerBuild) {
    FAIL() << "the sanitizer build compiles with NDEBUG: its asserts check nothing";
}
#else
TEST(AssertsDeathTest, ACopyIntoALineNotPreparedForItStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestModelData m{1, 0, 1};
    DelayBuffer *source = mdDelayBuffers(m.md());
    ASSERT_TRUE(delayAllocate(source, 1));
    DelayBuffer unprepared[1] = {};
    EXPECT_DEATH(delayCopyInto(unprepared, source, 1), "Assertion.*delayLineFits");
}
#endif

}  // namespace
