// The transitions of an instance's phase, each tried from every phase: it
// moves the instance only from its legal sources, to where it leads, and
// leaves it where it is from any other phase.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driver/fmu_instance.h"

namespace {

using P = InstancePhase;

const P kAll[] = {P::Instantiated, P::Initialization, P::EventEntered, P::EventIterating, P::EventDone,
                  P::Continuous,   P::StepComplete,   P::Terminated,   P::EndedByError,   P::Fatal};
const std::vector<P> kAnyButFatal(kAll, kAll + 9);
const std::vector<P> kUnderWay = {P::Initialization, P::EventEntered, P::EventIterating,
                                  P::EventDone,      P::Continuous,   P::StepComplete};

using Moves = std::vector<std::pair<P, P>>;   // legal source -> where it leads

Moves allTo(const std::vector<P> &sources, P to) {
    Moves moves;
    for (P source : sources) moves.push_back({source, to});
    return moves;
}

struct Row {
    const char *name;
    std::function<bool(FmuInstance *)> transition;
    int32_t fmuType;
    uint64_t nX;
    Moves moves;   // from any other phase it answers false and the instance stays
};

const Row kRows[] = {
    {"enterInitialization", phaseEnterInitialization, fmi2ModelExchange, 2, {{P::Instantiated, P::Initialization}}},
    {"exitInitializationME", phaseExitInitialization, fmi2ModelExchange, 2, {{P::Initialization, P::EventEntered}}},
    {"exitInitializationCS", phaseExitInitialization, fmi2CoSimulation, 2, {{P::Initialization, P::StepComplete}}},
    {"enterEventMode", phaseEnterEventMode, fmi2ModelExchange, 2, {{P::Continuous, P::EventEntered}}},
    {"firstEventPass", phaseFirstEventPass, fmi2ModelExchange, 2, {{P::EventEntered, P::EventIterating}}},
    // An iteration under way goes on as it is; a converged one starts over;
    // from continuous time only without states.
    {"eventUpdate", phaseEventUpdate, fmi2ModelExchange, 2,
     {{P::EventEntered, P::EventEntered}, {P::EventIterating, P::EventIterating}, {P::EventDone, P::EventIterating}}},
    {"eventUpdateWithoutStates", phaseEventUpdate, fmi2ModelExchange, 0,
     {{P::EventEntered, P::EventEntered},
      {P::EventIterating, P::EventIterating},
      {P::EventDone, P::EventIterating},
      {P::Continuous, P::EventIterating}}},
    {"eventUpdatedConverged", [](FmuInstance *i) { return phaseEventUpdated(i, true); }, fmi2ModelExchange, 2,
     allTo({P::EventEntered, P::EventIterating}, P::EventDone)},
    {"eventUpdatedNotConverged", [](FmuInstance *i) { return phaseEventUpdated(i, false); }, fmi2ModelExchange, 2,
     allTo({P::EventEntered, P::EventIterating}, P::EventIterating)},
    {"enterContinuousTime", phaseEnterContinuousTime, fmi2ModelExchange, 2, {{P::EventDone, P::Continuous}}},
    {"error", phaseError, fmi2CoSimulation, 2, allTo(kAnyButFatal, P::EndedByError)},
    {"terminate", phaseTerminate, fmi2ModelExchange, 2, allTo(kUnderWay, P::Terminated)},
    {"reset", phaseReset, fmi2CoSimulation, 2, allTo(kAnyButFatal, P::Instantiated)},
    {"restore", [](FmuInstance *i) { return phaseRestore(i, P::EventDone); }, fmi2ModelExchange, 2,
     allTo(kAnyButFatal, P::EventDone)},
    // No state is saved in Fatal: restoring one is no transition.
    {"restoreFatal", [](FmuInstance *i) { return phaseRestore(i, P::Fatal); }, fmi2ModelExchange, 2, {}},
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class PhaseTransition : public ::testing::TestWithParam<Row> {};

TEST_P(PhaseTransition, MovesOnlyFromItsSources) {
    const Row &row = GetParam();
    for (P source : kAll) {
        SCOPED_TRACE("from phase " + std::to_string(static_cast<int>(source)));
        FmuInstance record{};
        record.fmuType = row.fmuType;
        record.nX = row.nX;
        record.phase = source;
        P expected = source;
        bool legal = false;
        for (const auto &[from, to] : row.moves)
            if (from == source) {
                legal = true;
                expected = to;
            }
        EXPECT_EQ(row.transition(&record), legal);
        EXPECT_EQ(record.phase, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Every, PhaseTransition, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// The table of allowed calls sees the two event phases of an iteration under
// way as one; every other phase has a set of its own.
TEST(PhaseBits, EventPhasesUnderWayShareOneBit) {
    uint16_t seen = 0;
    for (P p : kAll) {
        const uint16_t bit = phaseBit(p);
        EXPECT_EQ(bit & (bit - 1), 0) << static_cast<int>(p);
        if (p != P::EventIterating) {
            EXPECT_EQ(seen & bit, 0) << static_cast<int>(p);
        }
        seen |= bit;
    }
    EXPECT_EQ(phaseBit(P::EventEntered), PHASE_EVENT);
    EXPECT_EQ(phaseBit(P::EventIterating), PHASE_EVENT);
    EXPECT_EQ(seen, PHASE_ALL);
}

}  // namespace
