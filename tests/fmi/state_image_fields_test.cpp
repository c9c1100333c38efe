// State images whose fields hold what no running instance can: each is
// refused with the field named, and the instance goes on as before. Images
// that used to make fmi2DoStep loop for ever are among them. A parameter
// change counter at its largest value counts on without overflowing.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "damaged_ring_image.h"
#include "driver/fmu_instance.h"
#include "fmi/fmu_state_fields.h"
#include "fmi/fmi_functions.h"
#include "fmi/phase_codes.h"
#include "solvers/delay_buffers.h"
#include "state_image_host.h"
#include "test_model.h"

namespace {

// A quiet NaN and an infinity are the two values most cases below plant. The expected texts tell
// them apart: fields checked only for NaN are refused as "not a number", while fields checked for
// finiteness also refuse the infinity.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Holds the message of the latest log call made with fmi2Error. Calls with other statuses leave it
// as it was, so a test clears it before the call whose refusal it checks; otherwise an earlier
// message could match.
std::string lastError;
// The variadic arguments are ignored and the message is kept as it is, unformatted. That is why
// the expected texts are compared whole.
void keepErrors(fmi2ComponentEnvironment, fmi2String, fmi2Status status, fmi2String, fmi2String message, ...) {
    if (status == fmi2Error) lastError = message;
}
// Every instance in these tests uses this: calloc and free as the allocators, with no
// step-finished callback and no environment.
const fmi2CallbackFunctions kCallbacks = {keepErrors, calloc, free, nullptr, nullptr};

using Damage = std::function<void(SavedState *)>;
// The image carries the phase as a state code and flags, which no record
// holds: they are damaged in the image itself.
using CodesDamage = std::function<void(PhaseCodes &)>;

// In the image the codes lie among the ints that follow the level: the state
// code right after it, then terminated, resultGeneration, valuesSet,
// newDiscreteStatesNeeded, jacobianStale, forceEvaluation, inputChanged,
// eventModeEntered and eventPassMade. The saved state's level is set to a
// marker to find them, and the marker is replaced by the level again; the
// image is then sealed again, as a host that edits an image would, so that
// the codes' own checks are reached rather than the digest's.
constexpr int32_t kLevelMarker = 0x5a3c6e71;
// The offsets run from the marker in steps of four bytes. The level is at 0, the state code at 4,
// then terminated 8, resultGeneration 12, valuesSet 16, newDiscreteStatesNeeded 20, jacobianStale
// 24, forceEvaluation 28, inputChanged 32, eventModeEntered 36 and eventPassMade 40. Only the four
// codes that no record field holds are listed.
constexpr size_t kCodeOffsets[] = {4, 20, 36, 40};   // state, newDiscreteStatesNeeded, eventModeEntered, eventPassMade

// Finds the marker, writes the saved level back over it, reads the four codes, lets `damage`
// change them, writes them back and reseals the image. A failed ASSERT returns from here early
// with the image only partly edited, so callers check HasFailure before using it.
void damageCodes(std::vector<char> &bytes, int32_t level, const CodesDamage &damage) {
    // The image's size serves as the "not found" position; the check after the scan refuses it.
    size_t at = bytes.size();
    // Every byte offset is tried, not only multiples of four, so the marker is found wherever the
    // layout puts it. The scan starts after the seal's header so that the seal's own bytes are
    // never taken for it.
    for (size_t k = image_seal::kHeaderSize; k + sizeof kLevelMarker <= bytes.size(); ++k)
        if (std::memcmp(&bytes[k], &kLevelMarker, sizeof kLevelMarker) == 0) {
            // A second match would leave it unclear which one is the level, so the edit is
            // abandoned.
            ASSERT_EQ(at, bytes.size()) << "the level marker is in the image twice";
            at = k;
        }
    // One check covers both a missing marker (at is still the image's size) and a marker too close
    // to the end for the run of codes through eventPassMade to fit.
    ASSERT_LT(at + kCodeOffsets[3] + sizeof(int32_t), bytes.size()) << "no level marker in the image";
    // The image must carry the true level again. Left as the marker, it would be refused as "level
    // is not an evaluation level" before any code was checked.
    std::memcpy(&bytes[at], &level, sizeof level);
    PhaseCodes codes;
    int32_t *fields[] = {&codes.state, &codes.newDiscreteStatesNeeded, &codes.eventModeEntered, &codes.eventPassMade};
    // memcpy is used because the ints sit at arbitrary offsets in a char buffer and may be
    // unaligned.
    for (size_t i = 0; i < 4; ++i) std::memcpy(fields[i], &bytes[at + kCodeOffsets[i]], sizeof(int32_t));
    damage(codes);
    for (size_t i = 0; i < 4; ++i) std::memcpy(&bytes[at + kCodeOffsets[i]], fields[i], sizeof(int32_t));
    // Resealed with the test model's guid, the one every instance here is instantiated with.
    resealImage(bytes, modelDescriptor.guid);
}

// An initialised instance at t = 0.5 (Co-Simulation: after a step from 0)
// and its saved state, damaged, as an image.
class DamagedImage {
public:
    // Builds the instance that every damaged image is taken from. Failures are recorded with
    // EXPECT and the instance is left null when instantiation fails; the tests stop on that null.
    explicit DamagedImage(fmi2Type type) {
        instance = static_cast<FmuInstance *>(
            fmi2Instantiate("fields", type, modelDescriptor.guid, nullptr, &kCallbacks, 0, 0));
        EXPECT_NE(instance, nullptr);
        if (instance == nullptr) return;
        // The delay time is set before setup, so the run to t = 0.5 goes through a delay line; the
        // delay cases below edit that line's first two points.
        const fmi2ValueReference delay = TM_VR_DP(TM_DELAY_TIME);
        const double delayTime = 0.1;
        EXPECT_EQ(fmi2SetReal(instance, &delay, 1, &delayTime), fmi2OK);
        EXPECT_EQ(fmi2SetupExperiment(instance, 0, 0, 0, 0, 0), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(instance), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(instance), fmi2OK);
        // Co-Simulation reaches t = 0.5 with one step from 0.
        if (type == fmi2CoSimulation) {
            EXPECT_EQ(fmi2DoStep(instance, 0, 0.5, fmi2True), fmi2OK) << lastError;
        } else {
            // info starts zeroed. The do-while makes at least one event pass and repeats while the
            // model asks for another, so continuous time mode is entered only after the event
            // iteration has converged.
            fmi2EventInfo info{};
            do EXPECT_EQ(fmi2NewDiscreteStates(instance, &info), fmi2OK);
            while (info.newDiscreteStatesNeeded);
            EXPECT_EQ(fmi2EnterContinuousTimeMode(instance), fmi2OK);
            EXPECT_EQ(fmi2SetTime(instance, 0.5), fmi2OK);
            // Derivatives are evaluated at t = 0.5, so the saved state holds values computed at
            // the new time and not at the start.
            double f[TM_NX];
            EXPECT_EQ(fmi2GetDerivatives(instance, f, TM_NX), fmi2OK);
        }
    }
    // Each test makes its own DamagedImage, so every case starts from a freshly instantiated unit.
    ~DamagedImage() {
        if (instance != nullptr) fmi2FreeInstance(instance);
    }
    // The image of the instance's state after `damage` changed the saved
    // copy, and `codes` the phase codes in the image.
    std::vector<char> image(const Damage &damage, const CodesDamage &codes = nullptr) {
        // A new saved state is taken for each image, so damage done for one image never reaches
        // the next.
        fmi2FMUstate saved = nullptr;
        EXPECT_EQ(fmi2GetFMUstate(instance, &saved), fmi2OK);
        // An empty image tells the caller that no state could be taken; the tests assert that the
        // bytes are not empty.
        if (saved == nullptr) return {};
        auto *state = static_cast<SavedState *>(saved);
        int32_t level = 0;
        // The level is read after the damage has run, so the marker is later replaced by whatever
        // level the damage left (99 in the "level" case, where no codes are edited and no marker
        // is set).
        std::vector<char> bytes = damagedStateImage(instance, saved, [&](SavedState *s) {
            if (damage) damage(s);
            level = state->level;
            if (codes) state->level = kLevelMarker;
        });
        // The image is an independent byte copy, so the saved state can be freed before the image
        // is edited.
        EXPECT_EQ(fmi2FreeFMUstate(instance, &saved), fmi2OK);
        // The codes exist only in the image, so they are edited after serialisation.
        if (codes) damageCodes(bytes, level, codes);
        return bytes;
    }

    // Public, so that tests read the instance's fields directly; it is null when instantiation
    // failed.
    FmuInstance *instance = nullptr;
};

// A single case of a damaged field. Either damage may be null: the cases that only edit phase
// codes have no record damage, and image() skips a null function.
struct FieldCase {
    const char *name;
    fmi2Type type;
    Damage damage;
    // The refusal text expected after the "fmi2DeSerializeFMUstate: image refused: " prefix.
    const char *fault;
    CodesDamage codes = nullptr;
};

// Names the case in gtest's output; without this, gtest would print the struct's raw bytes.
void PrintTo(const FieldCase &k, std::ostream *os) { *os << k.name; }

// Returns the first delay buffer of the saved state's model block by reference, so an edit changes
// the copy the image is written from. The count is read but not used.
DelayBuffer &delayOf(SavedState *state) {
    DelayBuffer *buffers = nullptr;
    int32_t count = 0;
    getDelayStateBlock(state->modelData, &buffers, &count);
    return buffers[0];
}

// Short names that keep the case table readable.
const fmi2Type ME = fmi2ModelExchange;
const fmi2Type CS = fmi2CoSimulation;

// Each case damages one field of an otherwise valid state, and the cases alternate between the two
// interface types so that the checks are exercised through both. The texts name the array index of
// the damaged element: for example, "state[1]" for X[1] and "event indicator[0]" for Z[0].
const FieldCase kCases[] = {
    {"toleranceDefined", CS, [](SavedState *s) { s->toleranceDefined = 2; }, "toleranceDefined is not 0 or 1"},
    {"tolerance", CS, [](SavedState *s) { s->tolerance = kNaN; }, "tolerance is not a finite number >= 0"},
    {"state", ME, [](SavedState *s) { s->X[1] = kInf; }, "state[1] is not a finite number"},
    {"parameter", CS, [](SavedState *s) { s->DP[TM_RATE] = kNaN; }, "parameter[0] is not a number"},
    {"buildParameter", ME, [](SavedState *s) { s->builtDP[TM_DELAY_TIME] = kNaN; },
     "build parameter[14] is not a number"},
    {"input", ME, [](SavedState *s) { s->U[0] = kNaN; }, "input[0] is not a finite number"},
    {"inputInfinite", CS, [](SavedState *s) { s->U[0] = kInf; }, "input[0] is not a finite number"},
    {"inputMinusInfinite", ME, [](SavedState *s) { s->U[0] = -kInf; }, "input[0] is not a finite number"},
    {"auxiliary", CS, [](SavedState *s) { s->W[TM_W_TWICE_Y0] = kNaN; },
     "auxiliary[1] is not a number"},
    {"eventIndicator", ME, [](SavedState *s) { s->Z[1] = kNaN; }, "event indicator[1] is not a finite number"},
    {"eventIndicatorInfinite", CS, [](SavedState *s) { s->Z[0] = -kInf; }, "event indicator[0] is not a finite number"},
    {"outputNaN", CS, [](SavedState *s) { s->Y[0] = kNaN; }, "output[0] is not a number"},
    {"nominal", ME, [](SavedState *s) { s->nominals[0] = -kInf; }, "nominal[0] is not a finite number"},
    {"timeNaN", ME, [](SavedState *s) { s->time = kNaN; }, "time is not a finite number"},
    {"timeInfinite", CS, [](SavedState *s) { s->time = kInf; }, "time is not a finite number"},
    {"level", ME, [](SavedState *s) { s->level = 99; }, "level is not an evaluation level"},
    {"stateCodeUnassigned", ME, nullptr, "the FMI state code is invalid",
     [](PhaseCodes &c) { c.state = FMI_STATE_UNASSIGNED; }},
    {"stateCodeBeyond", ME, nullptr, "the FMI state code is invalid", [](PhaseCodes &c) { c.state = 8; }},
    {"stateCodeNegative", CS, nullptr, "the FMI state code is invalid", [](PhaseCodes &c) { c.state = -1; }},
    // Co-Simulation has no event mode; the record's phase is written as its code.
    {"stateCodeEventInCoSimulation", CS, [](SavedState *s) { s->phase = InstancePhase::EventIterating; },
     "the FMI state code is invalid"},
    {"terminatedValue", CS, [](SavedState *s) { s->terminated = 5; }, "terminated is not 0 or 1"},
    {"terminatedBeforeRun", ME,
     [](SavedState *s) {
         // terminated = 1 is a valid flag value on its own. The case is refused only because it is
         // paired with the Initialization phase.
         s->terminated = 1;
         s->phase = InstancePhase::Initialization;
     },
     "terminated is set before the run started"},
    {"resultGeneration", CS, [](SavedState *s) { s->resultGeneration = 1; },
     "resultGeneration differs from this instance's"},
    {"valuesSet", ME, [](SavedState *s) { s->valuesSet = -1; }, "valuesSet is not 0 or 1"},
    {"newDiscreteStatesNeeded", ME, nullptr, "newDiscreteStatesNeeded is not 0 or 1",
     [](PhaseCodes &c) { c.newDiscreteStatesNeeded = 3; }},
    {"jacobianStale", CS, [](SavedState *s) { s->jacobianStale = 9; }, "jacobianStale is not 0 or 1"},
    {"inputChanged", CS, [](SavedState *s) { s->inputChanged = 2; }, "inputChanged is not 0 or 1"},
    {"eventModeEntered", ME, nullptr, "eventModeEntered is not 0 or 1", [](PhaseCodes &c) { c.eventModeEntered = 2; }},
    {"eventPassMade", CS, nullptr, "eventPassMade is not 0 or 1", [](PhaseCodes &c) { c.eventPassMade = 2; }},
    // Each flag goes with one code only.
    {"neededBesideContinuous", ME, nullptr, "newDiscreteStatesNeeded is set with another FMI state code than 4",
     [](PhaseCodes &c) { c.newDiscreteStatesNeeded = 1; }},
    {"enteredBesideNeedsPass", ME, [](SavedState *s) { s->phase = InstancePhase::EventIterating; },
     "eventModeEntered is set with another FMI state code than 3", [](PhaseCodes &c) { c.eventModeEntered = 1; }},
    {"errorBesideContinuous", CS, nullptr, "eventPassMade is set with another FMI state code than 7",
     [](PhaseCodes &c) { c.eventPassMade = 1; }},
    {"jacobianByStateCopy", ME, [](SavedState *s) { s->jacobianByStateCopy = 2; },
     "jacobianByStateCopy is not 0 or 1"},
    {"forceEvaluation", ME, [](SavedState *s) { s->forceEvaluation = 1; }, "forceEvaluation is set"},
    {"nextOutputTimeBehind", CS, [](SavedState *s) { s->nextOutputTime = s->time - 0.25; },
     "nextOutputTime lies before time"},
    {"nextOutputTimeNaN", CS, [](SavedState *s) { s->nextOutputTime = kNaN; }, "nextOutputTime lies before time"},
    {"inlineRequest", CS, [](SavedState *s) { s->IUSER[IUSER_INLINE_REQUEST] = 1; },
     "IUSER[INLINE_REQUEST] is set (inline integration is never used)"},
    {"inlineStep", CS, [](SavedState *s) { s->DUSER[DUSER_INLINE_STEP] = 1e-3; },
     "DUSER[INLINE_STEP] is not 0 (inline integration is never used)"},
    {"inlineStepCount", CS, [](SavedState *s) { s->inlineStepCount = 7; },
     "inlineStepCount is not 0 (inline integration is never used)"},
    {"stepFactor", CS, [](SavedState *s) { s->DUSER[DUSER_STEP_FACTOR] = -1; },
     "DUSER[STEP_FACTOR] is not a finite number >= 0"},
    {"nextTimeEvent", ME, [](SavedState *s) { s->DUSER[DUSER_NEXT_TIME_EVENT] = kNaN; },
     "DUSER[NEXT_TIME_EVENT] is not a number"},
    {"timeScale", ME, [](SavedState *s) { s->DUSER[DUSER_TIME_SCALE] = kInf; },
     "DUSER[TIME_SCALE] lies outside 0..1e12"},
    {"timeScaleAbsurd", CS, [](SavedState *s) { s->DUSER[DUSER_TIME_SCALE] = 1e300; },
     "DUSER[TIME_SCALE] lies outside 0..1e12"},
    {"timeScaleNegative", ME, [](SavedState *s) { s->DUSER[DUSER_TIME_SCALE] = -1; },
     "DUSER[TIME_SCALE] lies outside 0..1e12"},
    {"nextTimeEventBehind", CS, [](SavedState *s) { s->DUSER[DUSER_NEXT_TIME_EVENT] = 0; },
     "DUSER[NEXT_TIME_EVENT] lies before time"},
    {"nextTimeEventNegative", CS, [](SavedState *s) { s->DUSER[DUSER_NEXT_TIME_EVENT] = -1e300; },
     "DUSER[NEXT_TIME_EVENT] lies before time"},
    {"outputInterval", CS, [](SavedState *s) { s->DUSER[DUSER_OUTPUT_INTERVAL] = -0.5; },
     "DUSER[OUTPUT_INTERVAL] is not a finite number >= 0"},
    {"crossingControl", CS, [](SavedState *s) { s->IUSER[IUSER_CROSSING_CONTROL] = 4; },
     "IUSER[CROSSING_CONTROL] is set (inline integration is never used)"},
    {"logFlags", ME, [](SavedState *s) { s->IUSER[IUSER_LOG_FLAGS] = -1; },
     "IUSER[LOG_FLAGS] has flags other than the event log's"},
    {"linearization", ME, [](SavedState *s) { s->IUSER[IUSER_LINEARIZATION] = 1; },
     "IUSER[LINEARIZATION] is set (set only for the duration of a linearisation)"},
    {"stepEvent", ME, [](SavedState *s) { s->IUSER[IUSER_STEP_EVENT] = 2; }, "IUSER[STEP_EVENT] is not 0 or 1"},
    {"parameterChanges", CS, [](SavedState *s) { s->IUSER[IUSER_PARAMETER_CHANGES] = INT_MIN; },
     "IUSER[PARAMETER_CHANGES] is negative"},
    {"eventEvaluation", ME, [](SavedState *s) { s->IUSER[IUSER_EVENT_EVALUATION] = 3; },
     "IUSER[EVENT_EVALUATION] is not 0 or 1"},
    {"delayTime", CS, [](SavedState *s) { setDelayPoint(delayOf(s), 1, kNaN, delayValuesOf(delayOf(s))[1]); },
     "a delay buffer time is not a finite number"},
    {"delayValue", ME, [](SavedState *s) { setDelayPoint(delayOf(s), 1, delayTimesOf(delayOf(s))[1], kNaN); },
     "a delay buffer value is not a number between -1e60 and 1e60"},
    {"delayValueInfinite", CS, [](SavedState *s) { setDelayPoint(delayOf(s), 0, delayTimesOf(delayOf(s))[0], kInf); },
     "a delay buffer value is not a number between -1e60 and 1e60"},
    {"delayValueAbsurd", ME, [](SavedState *s) { setDelayPoint(delayOf(s), 1, delayTimesOf(delayOf(s))[1], 1e300); },
     "a delay buffer value is not a number between -1e60 and 1e60"},
    {"blockMaxDelay", CS, [](SavedState *s) { delayOf(s).maxDelay = kNaN; },
     "a delay buffer's maxDelay is not a finite number >= 0"},
    {"blockEventPhase", ME, [](SavedState *s) { s->modelData->eventPhase = 1; },
     "the model block's eventPhase is not an event phase"},
    {"blockBusy", CS, [](SavedState *s) { s->modelData->busy = 1; },
     "the model block's busy flag is set (a state is never saved inside a model call)"},
    {"blockTime", ME, [](SavedState *s) { s->modelData->time = kNaN; },
     "the model block's time is not a finite number"},
    {"blockStartTime", CS, [](SavedState *s) { s->modelData->startTime = -kInf; },
     "the model block's startTime is not a finite number"},
    {"blockEventIterationLimit", ME, [](SavedState *s) { s->modelData->eventIterationLimit = INT_MAX; },
     "the model block's eventIterationLimit lies outside 0..25 (the pass count is compared with it)"},
    {"blockEventIterationPass", ME, [](SavedState *s) { s->modelData->eventIterationPass = -1; },
     "the model block's eventIterationPass lies outside 0..1000 (counted at every pass and taken modulo 11; a run "
     "stops at the iteration limit)"},
    {"blockEventIterationPassHuge", ME, [](SavedState *s) { s->modelData->eventIterationPass = INT_MAX; },
     "the model block's eventIterationPass lies outside 0..1000 (counted at every pass and taken modulo 11; a run "
     "stops at the iteration limit)"},
    {"blockEventEpsilon", CS, [](SavedState *s) { s->modelData->eventEpsilon = kNaN; },
     "the model block's eventEpsilon is not a finite number >= 0"},
    {"blockNonlinearTolerance", ME, [](SavedState *s) { s->modelData->nonlinearTolerance = -1e-4; },
     "the model block's nonlinearTolerance is not a finite number >= 0"},
    {"blockHomotopyLambda", ME, [](SavedState *s) { s->modelData->homotopyLambda = 1.5; },
     "the model block's homotopyLambda lies outside 0..1 (the homotopy's parameter, the step added to it)"},
    {"blockPreviousLambda", CS, [](SavedState *s) { s->modelData->previousLambda = kNaN; },
     "the model block's previousLambda lies outside 0..1 (the homotopy's last good parameter)"},
    {"blockHomotopyStep", ME, [](SavedState *s) { s->modelData->homotopyStep = kInf; },
     "the model block's homotopyStep lies outside 0..1 (added to the parameter, halved and doubled)"},
    {"blockHomotopyActive", ME, [](SavedState *s) { s->modelData->homotopyActive = 2; },
     "the model block's homotopyActive is not 0 or 1"},
    {"blockInitializing", CS, [](SavedState *s) { s->modelData->initializing = -1; },
     "the model block's initializing is not 0 or 1"},
    {"blockEventEvaluation", ME, [](SavedState *s) { s->modelData->eventEvaluation = 2; },
     "the model block's eventEvaluation is not 0 or 1"},
    {"blockBlockActive", CS, [](SavedState *s) { s->modelData->blockActive = 2; },
     "the model block's blockActive is not 0 or 1"},
    {"blockRestoreValid", ME, [](SavedState *s) { s->modelData->restoreValid = 2; },
     "the model block's restoreValid is not 0 or 1"},
    {"blockInlineIntegrationValue", CS, [](SavedState *s) { s->modelData->inlineIntegration = 2; },
     "the model block's inlineIntegration is not 0 or 1"},
    {"blockInlineIntegrationSet", CS, [](SavedState *s) { s->modelData->inlineIntegration = 1; },
     "the model block's inlineIntegration is set (inline integration is never used)"},
    {"blockLastParameterChangeCount", ME, [](SavedState *s) { s->modelData->lastParameterChangeCount = -3; },
     "the model block's lastParameterChangeCount lies outside 0..2147483647 (compared with "
     "IUSER[PARAMETER_CHANGES], which is never negative)"},
    {"blockLastDelay", CS, [](SavedState *s) { delayOf(s).lastDelay = kInf; },
     "a delay buffer's lastDelay is not a finite number"},
};

// Parameterised over kCases; each case is one test with its own name.
class ImageField : public ::testing::TestWithParam<FieldCase> {};

// A good image is first restored into a held state. The damaged image must then be refused twice:
// once into a new state and once into the held one. Afterwards the held state must still be
// usable.
TEST_P(ImageField, IsRefusedNamingTheFieldAndNothingChanges) {
    const FieldCase &k = GetParam();
    DamagedImage d(k.type);
    ASSERT_NE(d.instance, nullptr);
    // The undamaged image is taken: the fault is the damage's.
    std::vector<char> good = d.image([](SavedState *) {});
    fmi2FMUstate state = nullptr;
    // The undamaged image restoring shows that the refusal below comes from the damage and not
    // from the instance or the host.
    ASSERT_EQ(fmi2DeSerializeFMUstate(d.instance, good.data(), good.size(), &state), fmi2OK) << lastError;

    std::vector<char> bytes = d.image(k.damage, k.codes);
    ASSERT_FALSE(bytes.empty());
    // Stops here when damageCodes returned early from a failed ASSERT; a half-edited image would
    // otherwise be tested.
    ASSERT_FALSE(::testing::Test::HasFailure());
    fmi2FMUstate fresh = nullptr;
    // Cleared so that only a message logged by this call can match.
    lastError.clear();
    EXPECT_EQ(fmi2DeSerializeFMUstate(d.instance, bytes.data(), bytes.size(), &fresh), fmi2Error);
    EXPECT_EQ(lastError, std::string("fmi2DeSerializeFMUstate: image refused: ") + k.fault);
    // On refusal no state is allocated for the host.
    EXPECT_EQ(fresh, nullptr);
    // Into a state the host holds already: refused, the state keeps its contents.
    SavedState *held = static_cast<SavedState *>(state);
    // The time stands as a sample of the held state's contents: a refused image must not have been
    // copied into it.
    const double heldTime = held->time;
    EXPECT_EQ(fmi2DeSerializeFMUstate(d.instance, bytes.data(), bytes.size(), &state), fmi2Error);
    EXPECT_EQ(state, held);
    EXPECT_EQ(held->time, heldTime);
    // The held state still sets the instance after two refusals.
    EXPECT_EQ(fmi2SetFMUstate(d.instance, state), fmi2OK) << lastError;
    EXPECT_EQ(fmi2FreeFMUstate(d.instance, &state), fmi2OK);
}

// Test names come from the case names, which are plain letters so that gtest accepts them.
INSTANTIATE_TEST_SUITE_P(EveryField, ImageField, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The image carries every field of the tables that the copy and the check
// walk: changing any one of them in a saved state changes its image. A field
// added to the tables but not to the image fails here.
TEST(ImageField, CarriesEveryFieldOfTheStateTables) {
    // Both interface types, since the fields in use can differ between them.
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        DamagedImage d(type);
        ASSERT_NE(d.instance, nullptr);
        // The reference image; the undamaged images of one instance compare equal, so any
        // difference comes from the flipped field.
        const std::vector<char> plain = d.image([](SavedState *) {});
        auto changes = [&](const char *name, const Damage &damage) {
            EXPECT_TRUE(d.image(damage) != plain) << name << " is not in the image";
        };
        // XOR with 0x40 on the field's last byte changes the value whatever it was. A field the
        // serialisation skipped would leave the image equal to the plain one.
        auto flip = [](void *at, size_t size) { static_cast<unsigned char *>(at)[size - 1] ^= 0x40; };
        for (const ScalarField &s : kStateScalars) {
            const size_t size = s.type == FieldType::Int32 ? sizeof(int32_t) : sizeof(double);
            changes(s.name, [&](SavedState *state) {
                // The table offsets are taken from the RunRecord part of the saved state, hence
                // the cast before the offset is added.
                flip(reinterpret_cast<char *>(static_cast<RunRecord *>(state)) + s.offset, size);
            });
        }
        // The phase is an enum outside the tables. It is swapped between two values so that it
        // changes from any starting phase.
        changes("phase", [&](SavedState *state) {
            state->phase = state->phase == InstancePhase::Terminated ? InstancePhase::Instantiated
                                                                     : InstancePhase::Terminated;
        });
        // Only each array's first element is changed; one changed element is enough to show the
        // array is carried.
        for (const ArrayField &a : kStateArrays)
            changes(a.name, [&](SavedState *state) { flip(&(state->*a.values)[0], sizeof(double)); });
        for (const ScalarField &w : kDuserWords)
            changes(w.name, [&](SavedState *state) { flip(&state->DUSER[w.offset], sizeof(double)); });
        for (const ScalarField &w : kIuserWords)
            changes(w.name, [&](SavedState *state) { flip(&state->IUSER[w.offset], sizeof(int32_t)); });
    }
}

// Every phase a host brings an instance into travels in an image as the
// state code and flags that images have always carried for it, and comes
// back as the same phase; an error's as terminated (an image carries no
// error condition).
struct PhaseCase {
    // One phase case: the route taken, the phase it must reach, the codes the image must carry for
    // it, and the phase it must come back as.
    const char *name;
    fmi2Type type;
    int steps;   // how far along the way below the instance goes
    InstancePhase reached;
    // What the image must hold for the phase: the state code and the three flags, in the order
    // codesOf takes them.
    PhaseCodes codes;
    // Differs from `reached` only where an image cannot carry the phase; every case listed here
    // restores to the phase it reached.
    InstancePhase restored;
};

void PrintTo(const PhaseCase &k, std::ostream *os) { *os << k.name; }

// Instantiated, initialising, just out of initialisation, an event update
// that needs another pass (Model Exchange), converged, continuous time /
// between steps, terminated, ended by an error.
void bringAlong(FmuInstance *instance, fmi2Type type, int steps) {
    // Three flip passes make the first event pass ask for another, which is what the Model
    // Exchange route needs in order to stop in EventIterating.
    const fmi2ValueReference flips = TM_VR_DP(TM_FLIP_PASSES);
    const double threeFlips = 3;
    ASSERT_EQ(fmi2SetReal(instance, &flips, 1, &threeFlips), fmi2OK);
    ASSERT_EQ(fmi2SetupExperiment(instance, 0, 0, 0, 0, 0), fmi2OK);
    int step = 0;
    // Each `++step > steps` stops the route before its next call. For example, with steps = 0 the
    // route returns here, right after setup (Instantiated); with steps = 1 it returns after
    // fmi2EnterInitializationMode.
    if (++step > steps) return;
    ASSERT_EQ(fmi2EnterInitializationMode(instance), fmi2OK);
    if (++step > steps) return;
    ASSERT_EQ(fmi2ExitInitializationMode(instance), fmi2OK);
    // Model Exchange with steps = 2 stops just out of initialisation (EventEntered), 3 after one
    // event pass (EventIterating), 4 after convergence (EventDone) and 5 in continuous time.
    if (type == fmi2ModelExchange) {
        fmi2EventInfo info{};
        if (++step > steps) return;
        ASSERT_EQ(fmi2NewDiscreteStates(instance, &info), fmi2OK);
        // The assertion ensures the flip-pass parameter took effect; without it, steps = 3 would
        // not reach EventIterating.
        ASSERT_EQ(info.newDiscreteStatesNeeded, fmi2True);
        if (++step > steps) return;
        while (info.newDiscreteStatesNeeded) ASSERT_EQ(fmi2NewDiscreteStates(instance, &info), fmi2OK);
        if (++step > steps) return;
        ASSERT_EQ(fmi2EnterContinuousTimeMode(instance), fmi2OK);
    } else {
        // Co-Simulation counts one step fewer: with steps = 3, step reaches 3 here and the
        // instance makes its step to 0.5 (StepComplete). With 4 it also terminates, and with 5 it
        // is ended by an error.
        if (++step > steps) return;
        ASSERT_EQ(fmi2DoStep(instance, 0, 0.5, fmi2True), fmi2OK) << lastError;
    }
    if (++step > steps) return;
    // When steps equals the count, the run ends with fmi2Terminate; one step further, it ends by
    // an error instead.
    if (steps == step) {
        ASSERT_EQ(fmi2Terminate(instance), fmi2OK);
    } else {
        terminateOnError(instance);
    }
}

// Unnamed flags default to 0, which is what every phase except the listed ones carries.
PhaseCodes codesOf(int32_t state, int32_t needed = 0, int32_t entered = 0, int32_t error = 0) {
    PhaseCodes codes;
    codes.state = state;
    codes.newDiscreteStatesNeeded = needed;
    codes.eventModeEntered = entered;
    codes.eventPassMade = error;
    return codes;
}

using IP = InstancePhase;

// Each `steps` count is the one bringAlong needs to stop in `reached`. For example, "terminatedME"
// with 6 runs setup, initialisation, two event passes and continuous time, then takes the
// fmi2Terminate branch, because steps equals the count there.
const PhaseCase kPhaseCases[] = {
    {"instantiatedME", ME, 0, IP::Instantiated, codesOf(FMI_STATE_INSTANTIATED), IP::Instantiated},
    {"initializationME", ME, 1, IP::Initialization, codesOf(FMI_STATE_INITIALIZATION), IP::Initialization},
    {"eventEntered", ME, 2, IP::EventEntered, codesOf(FMI_STATE_EVENT, 0, 1), IP::EventEntered},
    {"eventNeedsPass", ME, 3, IP::EventIterating, codesOf(FMI_STATE_EVENT_NEEDS_PASS, 1), IP::EventIterating},
    {"eventDone", ME, 4, IP::EventDone, codesOf(FMI_STATE_EVENT_DONE), IP::EventDone},
    {"continuous", ME, 5, IP::Continuous, codesOf(FMI_STATE_CONTINUOUS), IP::Continuous},
    {"terminatedME", ME, 6, IP::Terminated, codesOf(FMI_STATE_TERMINATED), IP::Terminated},
    // An error ended the run: the same phase from the image as from memory.
    {"endedByErrorME", ME, 7, IP::EndedByError, codesOf(FMI_STATE_TERMINATED, 0, 0, 1), IP::EndedByError},
    {"instantiatedCS", CS, 0, IP::Instantiated, codesOf(FMI_STATE_INSTANTIATED), IP::Instantiated},
    {"initializationCS", CS, 1, IP::Initialization, codesOf(FMI_STATE_INITIALIZATION), IP::Initialization},
    {"stepComplete", CS, 3, IP::StepComplete, codesOf(FMI_STATE_CONTINUOUS), IP::StepComplete},
    {"terminatedCS", CS, 4, IP::Terminated, codesOf(FMI_STATE_TERMINATED), IP::Terminated},
    {"endedByErrorCS", CS, 5, IP::EndedByError, codesOf(FMI_STATE_TERMINATED, 0, 0, 1), IP::EndedByError},
};

class ImagePhase : public ::testing::TestWithParam<PhaseCase> {};

// Reads the codes the unit wrote for the phase by way of the level marker, leaves them unchanged,
// and checks that the resealed image restores the phase.
TEST_P(ImagePhase, TravelsAsItsCodesAndComesBack) {
    const PhaseCase &k = GetParam();
    auto *instance = static_cast<FmuInstance *>(
        fmi2Instantiate("phase", k.type, modelDescriptor.guid, nullptr, &kCallbacks, 0, 0));
    ASSERT_NE(instance, nullptr);
    bringAlong(instance, k.type, k.steps);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(instance->phase, k.reached);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(fmi2GetFMUstate(instance, &saved), fmi2OK);
    auto *state = static_cast<SavedState *>(saved);
    // Here the marker is set on the saved state before serialisation, since no record damage is
    // wanted; damageCodes puts the true level back.
    const int32_t level = state->level;
    state->level = kLevelMarker;
    size_t size = 0;
    ASSERT_EQ(fmi2SerializedFMUstateSize(instance, saved, &size), fmi2OK);
    std::vector<char> bytes(size);
    ASSERT_EQ(fmi2SerializeFMUstate(instance, saved, bytes.data(), size), fmi2OK);
    PhaseCodes written;
    // The lambda only copies the codes out. The image keeps the unit's own codes and differs from
    // the written one only in its restored level and new seal.
    damageCodes(bytes, level, [&written](PhaseCodes &codes) { written = codes; });
    EXPECT_EQ(written.state, k.codes.state);
    EXPECT_EQ(written.newDiscreteStatesNeeded, k.codes.newDiscreteStatesNeeded);
    EXPECT_EQ(written.eventModeEntered, k.codes.eventModeEntered);
    EXPECT_EQ(written.eventPassMade, k.codes.eventPassMade);
    fmi2FMUstate loaded = nullptr;
    ASSERT_EQ(fmi2DeSerializeFMUstate(instance, bytes.data(), bytes.size(), &loaded), fmi2OK) << lastError;
    // The phase is read from the deserialised state itself; no fmi2SetFMUstate is needed for the
    // comparison.
    EXPECT_EQ(static_cast<SavedState *>(loaded)->phase, k.restored);
    fmi2FreeInstance(instance);
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, ImagePhase, ::testing::ValuesIn(kPhaseCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- values the model computes from the states -----------------------------------

struct ComputedCase {
    // There is no fault text: images with such values are accepted, and the values are computed
    // again instead.
    const char *name;
    fmi2Type type;
    Damage damage;
};

void PrintTo(const ComputedCase &k, std::ostream *os) { *os << k.name; }

// What the getters hand out after the image is restored: Model Exchange the
// derivatives, event indicators, outputs and an auxiliary through their own
// functions; Co-Simulation the same through fmi2GetReal.
std::vector<double> restoredValues(DamagedImage &d, fmi2Type type, const std::vector<char> &bytes) {
    // Restores the image into the instance and frees the state; what follows is read from the
    // instance alone.
    fmi2FMUstate state = nullptr;
    EXPECT_EQ(fmi2DeSerializeFMUstate(d.instance, bytes.data(), bytes.size(), &state), fmi2OK) << lastError;
    EXPECT_EQ(fmi2SetFMUstate(d.instance, state), fmi2OK) << lastError;
    EXPECT_EQ(fmi2FreeFMUstate(d.instance, &state), fmi2OK);
    // The filler value stays in every slot the type does not read, equally in both runs, so it
    // never causes a mismatch.
    std::vector<double> values(2 * TM_NX + 2 * TM_NRELATIONS + 3, -12345);
    // The first three slots hold two outputs and one auxiliary, read alike for both interface
    // types.
    const fmi2ValueReference computed[] = {TM_VR_Y(0), TM_VR_Y(1), TM_VR_W(TM_W_TWICE_Y0)};
    EXPECT_EQ(fmi2GetReal(d.instance, computed, 3, values.data()), fmi2OK) << lastError;
    if (type == fmi2ModelExchange) {
        EXPECT_EQ(fmi2GetDerivatives(d.instance, values.data() + 3, TM_NX), fmi2OK) << lastError;
        // The indicators follow the derivatives, at slot 3 + TM_NX.
        EXPECT_EQ(fmi2GetEventIndicators(d.instance, values.data() + 3 + TM_NX, 2 * TM_NRELATIONS), fmi2OK);
    } else {
        // Co-Simulation has no fmi2GetDerivatives, so the derivatives are read through their value
        // references.
        const fmi2ValueReference derivatives[] = {TM_VR_F(0), TM_VR_F(1)};
        EXPECT_EQ(fmi2GetReal(d.instance, derivatives, TM_NX, values.data() + 3), fmi2OK) << lastError;
    }
    return values;
}

// Each case forges a value the model computes from the states. Unlike the refused NaN indicator in
// kCases, these images restore, and the forged value must be replaced.
const ComputedCase kComputedCases[] = {
    {"derivativeNaN", ME, [](SavedState *s) { s->F[1] = kNaN; }},
    {"derivativeInfinite", ME, [](SavedState *s) { s->F[0] = kInf; }},
    {"derivativeForged", CS, [](SavedState *s) { s->F[0] = 42; }},
    {"indicatorForged", ME, [](SavedState *s) { s->Z[1] = -5; }},
    {"outputForgedCS", CS, [](SavedState *s) { s->Y[0] = -7; }},
    {"outputForged", ME, [](SavedState *s) { s->Y[1] = 1e9; }},
    {"auxiliaryForged", CS, [](SavedState *s) { s->W[TM_W_TWICE_Y0] = 7; }},
};

class ComputedValue : public ::testing::TestWithParam<ComputedCase> {};

// Forged in an image, such a value is never handed out: the getters give what
// the restored states give, bit for bit as after a restore of the true image.
TEST_P(ComputedValue, IsComputedAgainAfterARestore) {
    // Both images are taken before any restore, because restoring changes the instance they are
    // taken from.
    const ComputedCase &k = GetParam();
    DamagedImage d(k.type);
    ASSERT_NE(d.instance, nullptr);
    // Saved with every value computed (Model Exchange up to the event
    // indicators, Co-Simulation up to the auxiliaries), so that a getter
    // that trusted the state's level would not evaluate.
    if (k.type == fmi2ModelExchange) {
        double z[2 * TM_NRELATIONS];
        ASSERT_EQ(fmi2GetEventIndicators(d.instance, z, 2 * TM_NRELATIONS), fmi2OK);
    } else {
        const fmi2ValueReference auxiliary = TM_VR_W(TM_W_TWICE_Y0);
        double w = 0;
        ASSERT_EQ(fmi2GetReal(d.instance, &auxiliary, 1, &w), fmi2OK);
    }
    // The assertion confirms that the level reached before saving covers every value compared
    // below.
    ASSERT_GE(d.instance->level, k.type == fmi2ModelExchange ? DEMAND_CROSSINGS : DEMAND_AUXILIARIES);
    const std::vector<char> good = d.image([](SavedState *) {});
    const std::vector<char> forged = d.image(k.damage);
    // The true image sets the reference values: the getters' answers after an unforged restore.
    const std::vector<double> expected = restoredValues(d, k.type, good);
    const std::vector<double> given = restoredValues(d, k.type, forged);
    ASSERT_EQ(given.size(), expected.size());
    // Compared with ==, so the forged image must give the same bits, not merely close values.
    for (size_t i = 0; i < given.size(); ++i) EXPECT_EQ(given[i], expected[i]) << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(Forged, ComputedValue, ::testing::ValuesIn(kComputedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// In initialisation mode the getters evaluate only after values were set: a
// state restored there counts as set, so a forged output is computed again.
TEST(ComputedValue, IsComputedAgainInInitialisationMode) {
    // Runs for both interface types, each with its own instance.
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        auto *instance = static_cast<FmuInstance *>(
            fmi2Instantiate("init", type, modelDescriptor.guid, nullptr, &kCallbacks, 0, 0));
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(fmi2SetupExperiment(instance, 0, 0, 0, 0, 0), fmi2OK);
        ASSERT_EQ(fmi2EnterInitializationMode(instance), fmi2OK) << lastError;
        const fmi2ValueReference output = TM_VR_Y(1);
        double before = 0, after = 0;
        // The true output in initialisation mode, read before the state is saved.
        ASSERT_EQ(fmi2GetReal(instance, &output, 1, &before), fmi2OK);
        fmi2FMUstate saved = nullptr;
        ASSERT_EQ(fmi2GetFMUstate(instance, &saved), fmi2OK);
        // The forged output lies 1000 above the true one, in the saved copy only.
        static_cast<SavedState *>(saved)->Y[1] = before + 1000;
        size_t size = 0;
        ASSERT_EQ(fmi2SerializedFMUstateSize(instance, saved, &size), fmi2OK);
        std::vector<char> bytes(size);
        ASSERT_EQ(fmi2SerializeFMUstate(instance, saved, bytes.data(), size), fmi2OK);
        fmi2FMUstate restored = nullptr;
        ASSERT_EQ(fmi2DeSerializeFMUstate(instance, bytes.data(), size, &restored), fmi2OK) << lastError;
        ASSERT_EQ(fmi2SetFMUstate(instance, restored), fmi2OK) << lastError;
        ASSERT_EQ(fmi2GetReal(instance, &output, 1, &after), fmi2OK);
        // The getter computed the output again instead of handing out the forged one.
        EXPECT_EQ(after, before);
        // Leaving initialisation still works after the restore.
        EXPECT_EQ(fmi2ExitInitializationMode(instance), fmi2OK) << lastError;
        fmi2FreeInstance(instance);
    }
}

// After fmi2Terminate of Model Exchange the model block stays, and a forged
// derivative in the image of a terminated state is computed again, by
// fmi2GetReal as by fmi2GetDerivatives: what the instance that saved it
// answers.
TEST(ComputedValue, IsComputedAgainAfterTermination) {
    // Runs Model Exchange through to continuous time at t = 0.5 and then terminates, so the saved
    // state is a terminated one.
    auto *instance = static_cast<FmuInstance *>(
        fmi2Instantiate("terminated", fmi2ModelExchange, modelDescriptor.guid, nullptr, &kCallbacks, 0, 0));
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(fmi2SetupExperiment(instance, 0, 0, 0, 0, 0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(instance), fmi2OK) << lastError;
    ASSERT_EQ(fmi2ExitInitializationMode(instance), fmi2OK) << lastError;
    fmi2EventInfo info{};
    do ASSERT_EQ(fmi2NewDiscreteStates(instance, &info), fmi2OK);
    while (info.newDiscreteStatesNeeded);
    ASSERT_EQ(fmi2EnterContinuousTimeMode(instance), fmi2OK);
    ASSERT_EQ(fmi2SetTime(instance, 0.5), fmi2OK);
    ASSERT_EQ(fmi2Terminate(instance), fmi2OK) << lastError;
    const fmi2ValueReference derivative = TM_VR_F(0);
    double truth = 0;
    // The answer of the instance that saves the state; the restored one must match it.
    ASSERT_EQ(fmi2GetReal(instance, &derivative, 1, &truth), fmi2OK);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(fmi2GetFMUstate(instance, &saved), fmi2OK);
    // The forged value in the saved copy, written into the image below.
    static_cast<SavedState *>(saved)->F[0] = 12345;
    size_t size = 0;
    ASSERT_EQ(fmi2SerializedFMUstateSize(instance, saved, &size), fmi2OK);
    std::vector<char> bytes(size);
    ASSERT_EQ(fmi2SerializeFMUstate(instance, saved, bytes.data(), size), fmi2OK);
    fmi2FMUstate restored = nullptr;
    ASSERT_EQ(fmi2DeSerializeFMUstate(instance, bytes.data(), size, &restored), fmi2OK) << lastError;
    ASSERT_EQ(fmi2SetFMUstate(instance, restored), fmi2OK) << lastError;
    double given = 0;
    ASSERT_EQ(fmi2GetReal(instance, &derivative, 1, &given), fmi2OK);
    // Checked both through fmi2GetReal and through fmi2GetDerivatives, since each getter must
    // compute the value again.
    EXPECT_EQ(given, truth);
    double derivatives[TM_NX];
    ASSERT_EQ(fmi2GetDerivatives(instance, derivatives, TM_NX), fmi2OK);
    EXPECT_EQ(derivatives[0], truth);
    fmi2FreeInstance(instance);
}

// ---- texts ----------------------------------------------------------------------------

// A string parameter (or one the table objects were built from) longer than
// its 500-byte buffer is refused naming it; one of 500 bytes restores whole.
TEST(ImageText, LongerThanItsBufferIsRefusedNamingTheField) {
    // One text case: a member pointer to one of the state's string arrays, the length of text lent
    // to element 1, and the expected fault (null where the image must restore).
    struct TextCase {
        char **SavedState::*texts;
        size_t length;
        const char *fault;
    } cases[] = {
        {&SavedState::SP, 501, "string parameter[1] is longer than 500 bytes"},
        {&SavedState::builtSP, 501, "build string parameter[1] is longer than 500 bytes"},
        {&SavedState::SP, 4000, "string parameter[1] is longer than 500 bytes"},
        {&SavedState::SP, 500, nullptr},
        {&SavedState::builtSP, 500, nullptr},
    };
    // Each case uses a new instance and saved state, so a lent pointer never outlives its case.
    for (const TextCase &k : cases) {
        SCOPED_TRACE(std::to_string(k.length) + (k.texts == &SavedState::SP ? " SP" : " builtSP"));
        DamagedImage d(fmi2ModelExchange);
        ASSERT_NE(d.instance, nullptr);
        fmi2FMUstate saved = nullptr;
        ASSERT_EQ(fmi2GetFMUstate(d.instance, &saved), fmi2OK);
        auto *state = static_cast<SavedState *>(saved);
        // The state's own buffer holds at most 500 bytes: the long text is
        // lent to it for the serialisation only.
        std::string text(k.length, 'x');
        // The state's own buffer is kept so that it can be put back before the state is freed;
        // otherwise the free would reach the std::string's storage.
        char *own = (state->*k.texts)[1];
        (state->*k.texts)[1] = text.data();
        size_t size = 0;
        // Size and bytes are both taken while the long text is lent, so the image carries all of
        // its length.
        EXPECT_EQ(fmi2SerializedFMUstateSize(d.instance, saved, &size), fmi2OK);
        std::vector<char> bytes(size);
        EXPECT_EQ(fmi2SerializeFMUstate(d.instance, saved, bytes.data(), size), fmi2OK);
        (state->*k.texts)[1] = own;
        fmi2FMUstate loaded = nullptr;
        lastError.clear();
        // A fault text means the case expects a refusal; the 500-byte cases expect a restore.
        if (k.fault != nullptr) {
            EXPECT_EQ(fmi2DeSerializeFMUstate(d.instance, bytes.data(), size, &loaded), fmi2Error);
            EXPECT_EQ(lastError, std::string("fmi2DeSerializeFMUstate: image refused: ") + k.fault);
            EXPECT_EQ(loaded, nullptr);
        } else {
            ASSERT_EQ(fmi2DeSerializeFMUstate(d.instance, bytes.data(), size, &loaded), fmi2OK) << lastError;
            // Exactly 500 bytes is within the limit and comes back whole.
            EXPECT_EQ(std::string((static_cast<SavedState *>(loaded)->*k.texts)[1]), text);
            EXPECT_EQ(fmi2FreeFMUstate(d.instance, &loaded), fmi2OK);
        }
        EXPECT_EQ(fmi2FreeFMUstate(d.instance, &saved), fmi2OK);
    }
}

// Images that made fmi2DoStep loop for ever when they were restored: refused,
// and the step from the instance's own state returns. (Without the checks
// this test does not fail; it hangs until the test's time limit.)
TEST(ImageThatHung, IsRefusedAndTheStepReturns) {
    // Each damage is one that made a restored step loop without end.
    const std::vector<std::pair<const char *, Damage>> hangs = {
        {"an output time behind the time", [](SavedState *s) { s->nextOutputTime = 0.1; }},
        {"an inline step of 1e-300",
         [](SavedState *s) {
             s->IUSER[IUSER_INLINE_REQUEST] = 1;
             s->DUSER[DUSER_INLINE_STEP] = 1e-300;
         }},
        {"an inline step of 1e-9",
         [](SavedState *s) {
             s->IUSER[IUSER_INLINE_REQUEST] = 1;
             s->DUSER[DUSER_INLINE_STEP] = 1e-9;
         }},
    };
    // A fresh instance for each case, so a case that were accepted could not leave state for the
    // next.
    for (const auto &[name, damage] : hangs) {
        SCOPED_TRACE(name);
        DamagedImage d(fmi2CoSimulation);
        ASSERT_NE(d.instance, nullptr);
        std::vector<char> bytes = d.image(damage);
        fmi2FMUstate state = nullptr;
        EXPECT_EQ(fmi2DeSerializeFMUstate(d.instance, bytes.data(), bytes.size(), &state), fmi2Error);
        // Were the image accepted, it is applied so that the step below would run from it and
        // hang.
        if (state != nullptr) {
            fmi2SetFMUstate(d.instance, state);
            fmi2FreeFMUstate(d.instance, &state);
        }
        // The step from 0.5 to 1.0 runs from the instance's own state.
        EXPECT_EQ(fmi2DoStep(d.instance, 0.5, 0.5, fmi2True), fmi2OK) << lastError;
        // Returning at t = 1.0 shows that the step finished.
        EXPECT_EQ(d.instance->time, 1.0);
    }
}

// A counter at the largest int (a long run, or an image of one, whose model
// took the count at its last evaluation) counts on: the next parameter change
// is seen by the model, without a signed overflow.
TEST(ParameterChangeCounter, CountsOnFromTheLargestInt) {
    // Both interface types, each with its own instance.
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        DamagedImage d(type);
        ASSERT_NE(d.instance, nullptr);
        // Both counters at INT_MAX lie inside the accepted range, so the image restores.
        std::vector<char> bytes = d.image([](SavedState *s) {
            s->IUSER[IUSER_PARAMETER_CHANGES] = INT_MAX;
            s->modelData->lastParameterChangeCount = INT_MAX;
        });
        fmi2FMUstate state = nullptr;
        ASSERT_EQ(fmi2DeSerializeFMUstate(d.instance, bytes.data(), bytes.size(), &state), fmi2OK) << lastError;
        ASSERT_EQ(fmi2SetFMUstate(d.instance, state), fmi2OK) << lastError;
        EXPECT_EQ(fmi2FreeFMUstate(d.instance, &state), fmi2OK);
        // The counter comes back as it was saved.
        EXPECT_EQ(d.instance->IUSER[IUSER_PARAMETER_CHANGES], INT_MAX);
        const fmi2ValueReference rate = TM_VR_DP(TM_RATE);
        const double two = 2;
        ASSERT_EQ(fmi2SetReal(d.instance, &rate, 1, &two), fmi2OK);
        // One more parameter change takes the counter from INT_MAX to 1: it restarts instead of
        // overflowing. Since 1 differs from the model's saved INT_MAX, the model sees a change.
        EXPECT_EQ(d.instance->IUSER[IUSER_PARAMETER_CHANGES], 1);
        const fmi2ValueReference derivative = TM_VR_F(0);
        double f0 = 0;
        ASSERT_EQ(fmi2GetReal(d.instance, &derivative, 1, &f0), fmi2OK) << lastError;
        // The value 2.0 is the new rate, so the model's next evaluation shows that it took up the
        // parameter change.
        EXPECT_EQ(f0, 2.0);
    }
}

}  // namespace
