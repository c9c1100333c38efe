/*
 * Tests time event registration and the time-based operators. registerTimeEvent keeps the earliest
 * proposal in DUSER. sample and sampleEvery count instants per slot, timeEventRelation and
 * timeEventInteger switch at fixed times, and roundingEvent flags changes of a rounded value. For
 * sample, the instant at start + (n - 1) * interval has count n. sample writes the count it
 * expects next to mdTimeEventNext, and the tests accept it by copying that count to
 * mdTimeEventCurrent. Several tests reset DUSER_NEXT_TIME_EVENT to 1e100 so that a new
 * registration becomes visible.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "event_fixture.h"
#include "solvers/time_events.h"

namespace {

TEST(RegisterTimeEvent, EarliestProposalWins) {
    TestModelData m;
    EXPECT_EQ(registerTimeEvent(5.0, m.md()), 5.0);
    EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 5.0);
    // 3.0 is earlier than the pending 5.0, so it replaces it.
    EXPECT_EQ(registerTimeEvent(3.0, m.md()), 3.0);
    EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 3.0);
    // A later proposal leaves the pending event in force.
    EXPECT_EQ(registerTimeEvent(7.0, m.md()), 3.0 + 1.3322676295501878e-15 * 7.0);
    EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 3.0);
}

TEST(RegisterTimeEvent, ProposalsCloserThanTheToleranceMergeIntoTheLaterOne) {
    {
        TestModelData m;
        registerTimeEvent(1.0, m.md());
        // One ulp after 1.0 lies within the tolerance, so the two proposals merge into the later
        // time, which replaces the pending 1.0. In the second block the earlier proposal merges
        // into the pending 1.0 instead.
        const double later = std::nextafter(1.0, 2.0);
        EXPECT_EQ(registerTimeEvent(later, m.md()), later);
        EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], later);
    }
    {
        TestModelData m;
        registerTimeEvent(1.0, m.md());
        const double earlier = std::nextafter(1.0, 0.0);
        registerTimeEvent(earlier, m.md());
        EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 1.0);
    }
}

TEST(Sample, InstantInFirstPassOnlyAndNextInstantRegistered) {
    TestModelData m;
    ModelData *md = m.md();
    md->eventIterationPass = 1;
    // Time 1.0 is count 3 at interval 0.5 and is reached in pass 1. The slot is marked active,
    // count 4 is kept as next, and its time 1.5 is registered.
    EXPECT_EQ(sample(md, 1.0, 0.0, 0.5, 0, 0, 1), 1);
    EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 1.5);
    EXPECT_EQ(mdTimeEventActive(md)[0], 1);
    EXPECT_EQ(mdTimeEventNext(md)[0], 4.0);

    m.duser[DUSER_NEXT_TIME_EVENT] = 1e100;
    md->eventIterationPass = 2;
    // In pass 2 the same instant no longer reports, yet 1.5 is registered again.
    EXPECT_EQ(sample(md, 1.0, 0.0, 0.5, 0, 0, 1), 0);
    EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 1.5);

    // Between instants nothing is reached; the next instant stays registered.
    mdTimeEventCurrent(md)[0] = mdTimeEventNext(md)[0];
    md->eventIterationPass = 1;
    m.duser[DUSER_NEXT_TIME_EVENT] = 1e100;
    EXPECT_EQ(sample(md, 1.2, 0.0, 0.5, 0, 0, 1), 0);
    EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 1.5);
}

TEST(Sample, InitialisationStartsTheCountAndTheTimeScale) {
    TestModelData m;
    ModelData *md = m.md();
    // Initialising at time 0 with start -2 reaches the third instant at once and registers the
    // fourth at 1.0.
    EXPECT_EQ(sample(md, 0.0, -2.0, 1.0, 1, 1, 1), 1);
    EXPECT_EQ(m.duser[DUSER_TIME_SCALE], 2.0);
    EXPECT_EQ(mdTimeEventCurrent(md)[1], 3.0);  // instants -2, -1, 0: the third
    EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 1.0);
    // Without an event evaluation nothing is reported.
    EXPECT_EQ(sample(md, 1.0, -2.0, 1.0, 1, 0, 0), 0);
}

TEST(Sample, InstantWithinRoundingCountsAsReached) {
    TestModelData m;
    ModelData *md = m.md();
    mdTimeEventCurrent(md)[0] = 3.0;  // next instant 0.1 * 2
    // t lies 2e-15 below 0.2, inside the rounding tolerance.
    const double t = 0.2 * (1.0 - 1e-14);
    EXPECT_EQ(sample(md, t, 0.0, 0.1, 0, 0, 1), 1);
}

TEST(Sample, SampleEventIsLoggedWithEventLogging) {
    TestModelData m;
    // Log flags 2 turn on the sample event line.
    m.iuser[IUSER_LOG_FLAGS] = 2;
    sample(m.md(), 1.0, 0.0, 0.5, 0, 0, 1);
    EXPECT_TRUE(logged("Sample event (sample(0,0.5)) at time: 1"));
}

TEST(Sample, NonPositiveIntervalIsAnError) {
    TestModelData m;
    // NaN fails the positivity check just as 0 and -1 do.
    for (double interval : {0.0, -1.0, (double)NAN})
        EXPECT_EQ(raisedError([&] { sample(m.md(), 0.0, 0.0, interval, 0, 1, 1); }),
                  "Sample did not have positive sample interval");
    EXPECT_EQ(raisedError([&] { sampleEvery(m.md(), 0.0, 0.0, 1.0, 0, 0, 0, 1, 1); }),
              "Sample did not have positive sample interval");
}

TEST(Sample, IntervalBelowTheCountResolutionDoesNotHang) {
    TestModelData m;
    // At interval 1e-20, time 1.0 lies 1e20 instants from the start. That is past the range where
    // a double count can still step by one, and the call must return both with and without
    // initialisation.
    EXPECT_EQ(sample(m.md(), 1.0, 0.0, 1e-20, 0, 1, 1), 0);
    EXPECT_EQ(sample(m.md(), 1.0, 0.0, 1e-20, 0, 0, 1), 0);
}

// A slot whose count lies far behind its time (an absurd time scale, or a
// start far in the past or not finite, as a damaged state could hold) is
// brought up to its time without counting every instant in between: the
// call returns, the instants count as reached and the next one lies ahead.
struct FarBehindCase {
    const char *name;
    double timeScale, start, current, time;
    double nextInstant;   // the registered next event; NaN: beyond 2^53 instants, not kept
};

class SampleFarBehind : public ::testing::TestWithParam<FarBehindCase> {};

// Each case sets an extreme time scale, start or current count and expects one call at interval 1
// to report. Finite cases land on the instant after the time, with a count one above it.
TEST_P(SampleFarBehind, IsBroughtUpToItsTimeAtOnce) {
    const FarBehindCase &k = GetParam();
    TestModelData m;
    ModelData *md = m.md();
    md->eventIterationPass = 1;
    m.duser[DUSER_TIME_SCALE] = k.timeScale;
    mdTimeEventCurrent(md)[0] = k.current;
    EXPECT_EQ(sample(md, k.time, k.start, 1.0, 0, 0, 1), 1);
    if (std::isnan(k.nextInstant)) {
        // 9007199254740992 is 2^53, beyond which the count cannot advance by one.
        EXPECT_GE(mdTimeEventNext(md)[0], 9007199254740992.0);
    } else {
        EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], k.nextInstant);
        EXPECT_EQ(mdTimeEventNext(md)[0], k.nextInstant + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SampleFarBehind,
    ::testing::Values(
        // Instants 0 .. 1e15 + 50 lie within the rounding tolerance 5e-14 * 1e15.
        FarBehindCase{"ManyInstantsBehind", 0.0, 0.0, 1.0, 1e15, 1e15 + 51},
        FarBehindCase{"HugeTimeScale", 1e300, 0.0, 1.0, 7200.0, NAN},
        FarBehindCase{"StartFarInThePast", 0.0, -1e300, 2.0, 7200.0, NAN},
        FarBehindCase{"StartMinusInfinity", 0.0, -INFINITY, 2.0, 7200.0, NAN}),
    [](const ::testing::TestParamInfo<FarBehindCase> &info) { return info.param.name; });

TEST(Sample, SlotOutsideTheModelIsAnError) {
    // Two relations, two time event slots and one delay: slot 2 lies outside, and so does slot -1.
    TestModelData m(2, 2, 1);
    EXPECT_NE(raisedError([&] { sample(m.md(), 0.0, 0.0, 1.0, 2, 1, 1); }), "");
    int32_t change = 0;
    EXPECT_NE(raisedError([&] { timeEventInteger(1, 1.0, m.md(), 0.0, &change, nullptr, -1, 0); }), "");
}

TEST(SampleEvery, EveryThirdInstant) {
    TestModelData m;
    ModelData *md = m.md();
    // Instants at 0, 1, 2, ...; every third one with shift 2: 0, 3, 6.
    int hits = 0;
    for (int i = 0; i <= 6; ++i) {
        // Only the first call initialises; each call's next count is then accepted.
        md->initializing = i == 0;
        const int r = sampleEvery(md, (double)i, 0.0, 1.0, 2, 3, 0, md->initializing, 1);
        mdTimeEventCurrent(md)[0] = mdTimeEventNext(md)[0];
        // Over instants 0 to 6 exactly three report, and each of them is a multiple of 3.
        if (r) {
            EXPECT_EQ(i % 3, 0) << i;
        }
        hits += r;
    }
    EXPECT_EQ(hits, 3);
}

TEST(TimeEventRelation, BeforeTheEventRegistersItAndAtTheEventSwitches) {
    TestModelData m;
    ModelData *md = m.md();
    int32_t change = 0, discrete = 0, memory = 0;
    // Time 5 is before t0 = 10, so memory and change stay 0 and 10 is registered as the next
    // event.
    timeEventRelation(10.0, 1, md, 5.0, 0.0, &change, &discrete, 0, 2, &memory);
    EXPECT_EQ(memory, 0);
    EXPECT_EQ(change, 0);
    EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 10.0);

    // Exactly at t0 within 4e-14 relative counts as reached.
    const double t = 10.0 - 1e-13;
    // 10 - 1e-13 lies 1e-14 below t0 relative to it, inside the 4e-14 tolerance.
    timeEventRelation(10.0, 1, md, t, 0.0, &change, &discrete, 1, 2, &memory);
    EXPECT_EQ(memory, 1);
    EXPECT_EQ(change, 1);
    EXPECT_EQ(discrete, 1);
    char line[100];
    std::snprintf(line, sizeof line, "Time event at time: %.16G", t);
    EXPECT_TRUE(logged(line));

    // Event phase 0 changes the memory but raises no change flag.
    int32_t change2 = 0, memory2 = 0;
    // Here discrete is null, and the call still sets the memory.
    timeEventRelation(10.0, 1, md, 11.0, 0.0, &change2, nullptr, 0, 0, &memory2);
    EXPECT_EQ(memory2, 1);
    EXPECT_EQ(change2, 0);

    // Null memory or change: nothing happens.
    EXPECT_EQ(timeEventRelation(10.0, 1, md, 11.0, 0.0, nullptr, nullptr, 0, 2, &memory2), 0);
    EXPECT_EQ(timeEventRelation(10.0, 1, md, 11.0, 0.0, &change2, nullptr, 0, 2, nullptr), 0);
}

TEST(TimeEventInteger, DayCounterRegistersTheNextDay) {
    TestModelData m;
    ModelData *md = m.md();
    int32_t change = 0, discrete = 0;
    // Mode 1 divides time by the unit, so 3 days over 86400 gives 3, with the next value 4
    // registered at 4 days.
    EXPECT_EQ(timeEventInteger(1, 86400.0, md, 86400.0 * 3, &change, &discrete, 1, 0), 3.0);
    EXPECT_EQ(change, 1);
    EXPECT_EQ(discrete, 1);
    EXPECT_EQ(mdTimeEventNext(md)[1], 4.0);
    EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 86400.0 * 4);

    // With the value accepted, a later call in the same day changes nothing.
    mdTimeEventCurrent(md)[1] = mdTimeEventNext(md)[1];
    change = discrete = 0;
    m.duser[DUSER_NEXT_TIME_EVENT] = 1e100;
    // 3.5 days still floors to 3, which the accepted current count already holds.
    EXPECT_EQ(timeEventInteger(1, 86400.0, md, 86400.0 * 3.5, &change, &discrete, 1, 0), 3.0);
    EXPECT_EQ(change, 0);
    EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 86400.0 * 4);
}

TEST(TimeEventInteger, SwitchingTimeIsNudgedUpWhenRoundingWouldMapItBack) {
    // 3 * 0.7 = 2.0999999999999996, and floor(2.0999999999999996 / 0.7) = 2.
    TestModelData m;
    int32_t change = 0;
    // 1.5 / 0.7 floors to 2, and the next value 3 starts at 3 * 0.7.
    EXPECT_EQ(timeEventInteger(1, 0.7, m.md(), 1.5, &change, nullptr, 0, 0), 2.0);
    const double s = m.duser[DUSER_NEXT_TIME_EVENT];
    EXPECT_GT(s, 3 * 0.7);
    EXPECT_EQ(std::floor(s / 0.7), 3.0);
}

TEST(TimeEventInteger, MultiplyModeAndNegativeTimes) {
    TestModelData m;
    int32_t change = 0;
    // Mode 0 multiplies: floor(1.3 * 2) = 2, and value 3 starts at 3 / 2 = 1.5. For negative time,
    // floor(-2.5) = -3 and value -2 starts at time -2.
    EXPECT_EQ(timeEventInteger(0, 2.0, m.md(), 1.3, &change, nullptr, 0, 0), 2.0);  // floor(2.6)
    EXPECT_EQ(m.duser[DUSER_NEXT_TIME_EVENT], 1.5);
    TestModelData n;
    EXPECT_EQ(timeEventInteger(1, 1.0, n.md(), -2.5, &change, nullptr, 0, 0), -3.0);
    EXPECT_EQ(mdTimeEventNext(n.md())[0], -3.0);
    EXPECT_EQ(n.duser[DUSER_NEXT_TIME_EVENT], -2.0);
}

TEST(RoundingEvent, ChangeOfTheRoundedValueRaisesBothFlags) {
    TestModelData m;
    double rounded = 2.0, aux = 0.0;
    int32_t iterate = 0, discrete = 0;
    // rounded already holds 2 = floor(2.7), so only aux takes the 1e-10 passed in and no flag
    // rises.
    roundingEvent("floor(x)", std::floor, 2.7, &rounded, &aux, 1e-10, 0, 1, 0, 0, 0, &iterate, &discrete, 0, 0.0,
                  0, 3);
    EXPECT_EQ(rounded, 2.0);
    EXPECT_EQ(aux, 1e-10);
    EXPECT_EQ(iterate, 0);
    // floor(3.2) = 3 differs from 2, so both flags rise and the change is logged with the
    // unrounded input.
    roundingEvent("floor(x)", std::floor, 3.2, &rounded, &aux, 1e-10, 0, 1, 0, 0, 2, &iterate, &discrete, 0, 0.0,
                  0, 3);
    EXPECT_EQ(rounded, 3.0);
    EXPECT_EQ(iterate, 1);
    EXPECT_EQ(discrete, 1);
    EXPECT_TRUE(logged("Expression floor(x) became 3 ( unrounded = 3.2 )"));
}

TEST(RoundingEvent, InitialisationAndNaN) {
    TestModelData m;
    double rounded = 0.0, aux = 0.0;
    int32_t iterate = 0, discrete = 0;
    // Truncation of -2.5 gives -2, which is stored without flags during initialisation.
    roundingEvent("t", truncateTowardZero, -2.5, &rounded, &aux, 0.0, 0, 0, 0, 1, 0, &iterate, &discrete, 0, 0.0, 0,
                  1);
    EXPECT_EQ(rounded, -2.0);
    EXPECT_EQ(iterate, 0);  // no flags during initialisation
    rounded = NAN;
    // A stored NaN differs from -2, so the same input now counts as a change and asks for another
    // pass.
    roundingEvent("t", truncateTowardZero, -2.5, &rounded, &aux, 0.0, 0, 0, 0, 0, 0, &iterate, &discrete, 0, 0.0, 0,
                  1);
    EXPECT_EQ(iterate, 1);
}

TEST(TruncateTowardZero, Values) {
    EXPECT_EQ(truncateTowardZero(2.7), 2.0);
    EXPECT_EQ(truncateTowardZero(-2.7), -2.0);
    EXPECT_EQ(truncateTowardZero(0.0), 0.0);
}

}  // namespace
