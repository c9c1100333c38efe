// Every exported function in every phase of an instance, both interface
// types, against where FMI 2.0's state tables allow it. The expected answers
// are written here from those tables, not taken from the unit's table of
// allowed calls, so a wrong row there fails. A call refused answers
// fmi2Error with one message and changes nothing; a call allowed is carried
// out (with valid arguments it is no error). Where the unit's own rules
// differ from the tables, the exceptions below say so and why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/fmu_instance.h"
#include "fmi/fmi_calls.h"
#include "support/messages.h"
#include "test_model.h"

namespace {

// Counts logger lines of status fmi2Error or worse; it is reset before each call under test, so a
// refusal should raise it by exactly one.
int errorLines = 0;

// The message text is ignored, and only the severity is counted.
void countingLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status status, fmi2String, fmi2String, ...) {
    if (status >= fmi2Error) ++errorLines;
}
// Logger, calloc and free as the allocator, no stepFinished callback and a null component
// environment, in the order of fmi2CallbackFunctions.
const fmi2CallbackFunctions kCallbacks = {countingLogger, calloc, free, nullptr, nullptr};

// An instance brought into one phase, with a state saved right after it was
// made and that state's image, for the calls that need one.
struct Walker {
    // Null if instantiation failed; then the constructor stops and the destructor does nothing.
    FmuInstance *instance = nullptr;
    // Taken in the instantiated phase before any later step, so every Walker holds a state
    // whatever phase it reaches.
    fmi2FMUstate saved = nullptr;
    // The serialised bytes of saved, used to size the buffer for fmi2SerializeFMUstate and as the
    // input for fmi2DeSerializeFMUstate.
    std::vector<char> image;
    // Set by the fmi2FreeInstance caller so the destructor does not free the instance a second
    // time.
    bool freed = false;

    // Walks forward through the phases in their fixed order and returns as soon as the requested
    // one is reached; each step is expected to succeed, and the test checks HasFailure afterwards.
    Walker(fmi2Type type, uint16_t phase) {
        instance = static_cast<FmuInstance *>(
            fmi2Instantiate("walk", type, modelDescriptor.guid, nullptr, &kCallbacks, 0, 0));
        EXPECT_NE(instance, nullptr);
        if (instance == nullptr) return;
        // No tolerance, start time 0, stop time defined as 10; this must come first because
        // fmi2SetupExperiment is allowed only in the instantiated phase.
        EXPECT_EQ(fmi2SetupExperiment(instance, 0, 0, 0, 1, 10.0), fmi2OK);
        EXPECT_EQ(fmi2GetFMUstate(instance, &saved), fmi2OK);
        size_t size = 0;
        EXPECT_EQ(fmi2SerializedFMUstateSize(instance, saved, &size), fmi2OK);
        image.resize(size);
        EXPECT_EQ(fmi2SerializeFMUstate(instance, saved, reinterpret_cast<fmi2Byte *>(image.data()), size), fmi2OK);
        if (phase == PHASE_INSTANTIATED) return;
        EXPECT_EQ(fmi2EnterInitializationMode(instance), fmi2OK);
        if (phase == PHASE_INITIALIZATION) return;
        EXPECT_EQ(fmi2ExitInitializationMode(instance), fmi2OK);
        // Ending initialisation leaves Model Exchange in event mode and Co-Simulation in step
        // complete, so both of these phases stop here.
        if (phase == PHASE_EVENT || phase == PHASE_STEP_COMPLETE) return;
        if (type == fmi2ModelExchange) {
            fmi2EventInfo info{};
            // The event iteration repeats until no new discrete states are needed; a failed
            // expectation also ends it, so a run that never converges cannot loop forever.
            do {
                EXPECT_EQ(fmi2NewDiscreteStates(instance, &info), fmi2OK);
            } while (info.newDiscreteStatesNeeded && !::testing::Test::HasFailure());
            // PHASE_EVENT_DONE is still event mode, but after the iteration has converged.
            if (phase == PHASE_EVENT_DONE) return;
            EXPECT_EQ(fmi2EnterContinuousTimeMode(instance), fmi2OK);
            if (phase == PHASE_CONTINUOUS) return;
        }
        // Model Exchange reaches this point from continuous-time mode and Co-Simulation from step
        // complete, so termination and the error ending start from there.
        if (phase == PHASE_TERMINATED) {
            EXPECT_EQ(fmi2Terminate(instance), fmi2OK);
        } else if (phase == PHASE_ENDED_BY_ERROR) {
            terminateOnError(instance);
        } else if (phase == PHASE_FATAL) {
            instance->phase = InstancePhase::Fatal;   // nothing answers fmi2Fatal: the row is kept for hosts
        }
    }
    ~Walker() {
        // If the fmi2FreeInstance caller already ran, the instance is gone and must not be freed
        // again.
        if (instance != nullptr && !freed) fmi2FreeInstance(instance);
    }
};

using Caller = std::function<fmi2Status(Walker &)>;

// One caller per function, in the order of FmiCall, each with arguments that
// are valid wherever the call is allowed.
std::vector<std::pair<const char *, Caller>> callers() {
    // Built once and shared by every caller. The same parameter reference serves the Integer and
    // Boolean getters and setters, and the Real setter uses an input.
    static const fmi2ValueReference input = TM_VR_U(0), output = TM_VR_Y(0), state = TM_VR_X(0),
                                    parameter = TM_VR_DP(TM_FLIP_PASSES), text = TM_VR_SP(0);
    // The order must follow FmiCall; the test compares each name with callName for its index.
    return {
        {"fmi2GetTypesPlatform", [](Walker &) { return fmi2GetTypesPlatform() != nullptr ? fmi2OK : fmi2Error; }},
        {"fmi2GetVersion", [](Walker &) { return fmi2GetVersion() != nullptr ? fmi2OK : fmi2Error; }},
        {"fmi2SetDebugLogging", [](Walker &w) { return fmi2SetDebugLogging(w.instance, 0, 0, nullptr); }},
        {"fmi2Instantiate",
         [](Walker &) {
             // Makes and frees a second instance, so w is left untouched.
             fmi2Component other =
                 fmi2Instantiate("other", fmi2ModelExchange, modelDescriptor.guid, nullptr, &kCallbacks, 0, 0);
             fmi2FreeInstance(other);
             return other != nullptr ? fmi2OK : fmi2Error;
         }},
        {"fmi2FreeInstance",
         [](Walker &w) {
             // fmi2FreeInstance returns no status, so this caller always answers fmi2OK; whether
             // it is allowed is checked only through the allowedPhases row.
             fmi2FreeInstance(w.instance);
             w.freed = true;
             return fmi2OK;
         }},
        {"fmi2SetupExperiment", [](Walker &w) { return fmi2SetupExperiment(w.instance, 0, 0, 0, 1, 10.0); }},
        {"fmi2EnterInitializationMode", [](Walker &w) { return fmi2EnterInitializationMode(w.instance); }},
        {"fmi2ExitInitializationMode", [](Walker &w) { return fmi2ExitInitializationMode(w.instance); }},
        {"fmi2Terminate", [](Walker &w) { return fmi2Terminate(w.instance); }},
        {"fmi2Reset", [](Walker &w) { return fmi2Reset(w.instance); }},
        {"fmi2GetReal",
         [](Walker &w) {
             double v = 0;
             return fmi2GetReal(w.instance, &state, 1, &v);
         }},
        {"fmi2GetInteger",
         [](Walker &w) {
             fmi2Integer v = 0;
             return fmi2GetInteger(w.instance, &parameter, 1, &v);
         }},
        {"fmi2GetBoolean",
         [](Walker &w) {
             fmi2Boolean v = 0;
             return fmi2GetBoolean(w.instance, &parameter, 1, &v);
         }},
        {"fmi2GetString",
         [](Walker &w) {
             fmi2String v = nullptr;
             return fmi2GetString(w.instance, &text, 1, &v);
         }},
        {"fmi2SetReal",
         [](Walker &w) {
             const double v = 0.5;
             return fmi2SetReal(w.instance, &input, 1, &v);
         }},
        {"fmi2SetInteger",
         [](Walker &w) {
             const fmi2Integer v = 0;
             return fmi2SetInteger(w.instance, &parameter, 1, &v);
         }},
        {"fmi2SetBoolean",
         [](Walker &w) {
             const fmi2Boolean v = 0;
             return fmi2SetBoolean(w.instance, &parameter, 1, &v);
         }},
        {"fmi2SetString",
         [](Walker &w) {
             const fmi2String v = "walked";
             return fmi2SetString(w.instance, &text, 1, &v);
         }},
        {"fmi2GetFMUstate",
         [](Walker &w) {
             // The new state is freed at once, so only the Walker's own saved state remains.
             fmi2FMUstate s = nullptr;
             fmi2Status status = fmi2GetFMUstate(w.instance, &s);
             if (s != nullptr) fmi2FreeFMUstate(w.instance, &s);
             return status;
         }},
        {"fmi2SetFMUstate", [](Walker &w) { return fmi2SetFMUstate(w.instance, w.saved); }},
        {"fmi2FreeFMUstate", [](Walker &w) { return fmi2FreeFMUstate(w.instance, &w.saved); }},
        {"fmi2SerializedFMUstateSize",
         [](Walker &w) {
             size_t size = 0;
             return fmi2SerializedFMUstateSize(w.instance, w.saved, &size);
         }},
        {"fmi2SerializeFMUstate",
         [](Walker &w) {
             // The buffer is exactly the size of the image taken at construction, the serialised
             // size of saved.
             std::vector<fmi2Byte> bytes(w.image.size());
             return fmi2SerializeFMUstate(w.instance, w.saved, bytes.data(), bytes.size());
         }},
        {"fmi2DeSerializeFMUstate",
         [](Walker &w) {
             fmi2FMUstate s = nullptr;
             // Rebuilds a state from the construction image and frees it, leaving saved as it was.
             fmi2Status status = fmi2DeSerializeFMUstate(w.instance, reinterpret_cast<const fmi2Byte *>(w.image.data()),
                                                         w.image.size(), &s);
             if (s != nullptr) fmi2FreeFMUstate(w.instance, &s);
             return status;
         }},
        {"fmi2GetDirectionalDerivative",
         [](Walker &w) {
             // A seed of 1 on the input yields, in result, the derivative of the output with
             // respect to that input.
             const double seed = 1;
             double result = 0;
             return fmi2GetDirectionalDerivative(w.instance, &output, 1, &input, 1, &seed, &result);
         }},
        {"fmi2EnterEventMode", [](Walker &w) { return fmi2EnterEventMode(w.instance); }},
        {"fmi2NewDiscreteStates",
         [](Walker &w) {
             fmi2EventInfo info{};
             return fmi2NewDiscreteStates(w.instance, &info);
         }},
        {"fmi2EnterContinuousTimeMode", [](Walker &w) { return fmi2EnterContinuousTimeMode(w.instance); }},
        {"fmi2CompletedIntegratorStep",
         [](Walker &w) {
             fmi2Boolean enter = 0, terminate = 0;
             // The 1 says no FMU state was set before the current point, and the enter and
             // terminate flags are only read back.
             return fmi2CompletedIntegratorStep(w.instance, 1, &enter, &terminate);
         }},
        {"fmi2SetTime", [](Walker &w) { return fmi2SetTime(w.instance, w.instance->time + 0.01); }},
        {"fmi2SetContinuousStates",
         [](Walker &w) {
             const double x[TM_NX] = {0.25, 0.25};
             return fmi2SetContinuousStates(w.instance, x, TM_NX);
         }},
        {"fmi2GetDerivatives",
         [](Walker &w) {
             double f[TM_NX];
             return fmi2GetDerivatives(w.instance, f, TM_NX);
         }},
        {"fmi2GetEventIndicators",
         [](Walker &w) {
             double z[2 * TM_NRELATIONS];
             // The array length passed matches its declared size, 2 * TM_NRELATIONS.
             return fmi2GetEventIndicators(w.instance, z, 2 * TM_NRELATIONS);
         }},
        {"fmi2GetContinuousStates",
         [](Walker &w) {
             double x[TM_NX];
             return fmi2GetContinuousStates(w.instance, x, TM_NX);
         }},
        {"fmi2GetNominalsOfContinuousStates",
         [](Walker &w) {
             double x[TM_NX];
             return fmi2GetNominalsOfContinuousStates(w.instance, x, TM_NX);
         }},
        {"fmi2SetRealInputDerivatives",
         [](Walker &w) {
             // Order 1 sets the first derivative of the input, here to 0.
             const fmi2Integer order = 1;
             const double v = 0;
             return fmi2SetRealInputDerivatives(w.instance, &input, 1, &order, &v);
         }},
        {"fmi2GetRealOutputDerivatives",
         [](Walker &w) {
             const fmi2Integer order = 1;
             double v = 0;
             return fmi2GetRealOutputDerivatives(w.instance, &output, 1, &order, &v);
         }},
        {"fmi2DoStep", [](Walker &w) { return fmi2DoStep(w.instance, w.instance->time, 0.1, 1); }},
        {"fmi2CancelStep", [](Walker &w) { return fmi2CancelStep(w.instance); }},
        {"fmi2GetStatus",
         [](Walker &w) {
             fmi2Status v;
             // Each status query uses a kind valid for its function, so it is not refused for its
             // argument when the phase allows it.
             return fmi2GetStatus(w.instance, fmi2DoStepStatus, &v);
         }},
        {"fmi2GetRealStatus",
         [](Walker &w) {
             double v;
             return fmi2GetRealStatus(w.instance, fmi2LastSuccessfulTime, &v);
         }},
        {"fmi2GetIntegerStatus",
         [](Walker &w) {
             fmi2Integer v;
             return fmi2GetIntegerStatus(w.instance, fmi2LastSuccessfulTime, &v);
         }},
        {"fmi2GetBooleanStatus",
         [](Walker &w) {
             fmi2Boolean v;
             return fmi2GetBooleanStatus(w.instance, fmi2Terminated, &v);
         }},
        {"fmi2GetStringStatus",
         [](Walker &w) {
             fmi2String v;
             return fmi2GetStringStatus(w.instance, fmi2PendingStatus, &v);
         }},
    };
}

bool withoutInstance(FmiCall call) {
    // These three need no instance, so they are always expected to be allowed and have no
    // allowedPhases row to check.
    return call == FmiCall::GetTypesPlatform || call == FmiCall::GetVersion || call == FmiCall::Instantiate;
}

// BOTH is ME | CS, so row.types & type is nonzero exactly when the row covers that interface type.
enum Types { ME = 1, CS = 2, BOTH = 3 };

// FMI 2.0's state tables, one row per function, in the tables' own letters:
// I instantiated, IM initialisation mode, EM event mode, CT continuous-time
// mode, SC step complete, SP step in progress, SF step failed, SX step
// canceled, T terminated, E error. Fatal allows nothing.
struct StandardRow {
    FmiCall call;
    Types types;
    // Letters separated by spaces; an empty string names no state.
    const char *states;
};

// Indexed by the value of FmiCall: expectedAllowed checks that each row sits at its call's index,
// and the static_assert checks the count.
const StandardRow kStandard[] = {
    {FmiCall::GetTypesPlatform, BOTH, "I IM EM CT SC SP SF SX T E"},
    {FmiCall::GetVersion, BOTH, "I IM EM CT SC SP SF SX T E"},
    {FmiCall::SetDebugLogging, BOTH, "I IM EM CT SC SP SF SX T E"},
    {FmiCall::Instantiate, BOTH, ""},   // no instance yet: always
    {FmiCall::FreeInstance, BOTH, "I IM EM CT SC SF SX T E"},
    {FmiCall::SetupExperiment, BOTH, "I"},
    {FmiCall::EnterInitializationMode, BOTH, "I"},
    {FmiCall::ExitInitializationMode, BOTH, "IM"},
    {FmiCall::Terminate, BOTH, "EM CT SC SF"},
    {FmiCall::Reset, BOTH, "I IM EM CT SC SF SX T E"},
    {FmiCall::GetReal, BOTH, "IM EM CT SC SF SX T E"},
    {FmiCall::GetInteger, BOTH, "IM EM CT SC SF SX T E"},
    {FmiCall::GetBoolean, BOTH, "IM EM CT SC SF SX T E"},
    {FmiCall::GetString, BOTH, "IM EM CT SC SF SX T E"},
    {FmiCall::SetReal, BOTH, "I IM EM CT SC"},
    {FmiCall::SetInteger, BOTH, "I IM EM SC"},
    {FmiCall::SetBoolean, BOTH, "I IM EM SC"},
    {FmiCall::SetString, BOTH, "I IM EM SC"},
    {FmiCall::GetFMUstate, BOTH, "I IM EM CT SC SF SX T E"},
    {FmiCall::SetFMUstate, BOTH, "I IM EM CT SC SF SX T E"},
    {FmiCall::FreeFMUstate, BOTH, "I IM EM CT SC SF SX T E"},
    {FmiCall::SerializedFMUstateSize, BOTH, "I IM EM CT SC SF SX T E"},
    {FmiCall::SerializeFMUstate, BOTH, "I IM EM CT SC SF SX T E"},
    {FmiCall::DeSerializeFMUstate, BOTH, "I IM EM CT SC SF SX T E"},
    {FmiCall::GetDirectionalDerivative, BOTH, "IM EM CT SC SF SX T E"},
    {FmiCall::EnterEventMode, ME, "EM CT"},
    {FmiCall::NewDiscreteStates, ME, "EM"},
    {FmiCall::EnterContinuousTimeMode, ME, "EM"},
    {FmiCall::CompletedIntegratorStep, ME, "CT"},
    {FmiCall::SetTime, ME, "EM CT"},
    {FmiCall::SetContinuousStates, ME, "CT"},
    {FmiCall::GetDerivatives, ME, "EM CT T E"},
    {FmiCall::GetEventIndicators, ME, "IM EM CT T E"},
    {FmiCall::GetContinuousStates, ME, "IM EM CT T E"},
    {FmiCall::GetNominalsOfContinuousStates, ME, "I EM CT T E"},
    {FmiCall::SetRealInputDerivatives, CS, "I IM SC"},
    {FmiCall::GetRealOutputDerivatives, CS, "SC SF SX T E"},
    {FmiCall::DoStep, CS, "SC"},
    {FmiCall::CancelStep, CS, "SP"},
    {FmiCall::GetStatus, CS, "SC SP SF T"},
    {FmiCall::GetRealStatus, CS, "SC SP SF T"},
    {FmiCall::GetIntegerStatus, CS, "SC SP SF T"},
    {FmiCall::GetBooleanStatus, CS, "SC SP SF T"},
    {FmiCall::GetStringStatus, CS, "SC SP SF T"},
};
static_assert(sizeof kStandard / sizeof kStandard[0] == static_cast<size_t>(FmiCall::Count));

// The unit's phases a letter of the tables stands for; the step states of
// asynchronous Co-Simulation never occur in these units.
uint16_t phasesOf(const std::string &letters) {
    // SP, SF and SX add no phase. EM covers event mode both before and after the iteration
    // converges; for example, "I EM" gives PHASE_INSTANTIATED | PHASE_EVENT | PHASE_EVENT_DONE.
    static const std::pair<const char *, uint16_t> kLetters[] = {
        {"I", PHASE_INSTANTIATED},           {"IM", PHASE_INITIALIZATION}, {"EM", PHASE_EVENT | PHASE_EVENT_DONE},
        {"CT", PHASE_CONTINUOUS},            {"SC", PHASE_STEP_COMPLETE},  {"SP", 0},
        {"SF", 0},                           {"SX", 0},                    {"T", PHASE_TERMINATED},
        {"E", PHASE_ENDED_BY_ERROR},
    };
    uint16_t phases = 0;
    std::istringstream words(letters);
    for (std::string word; words >> word;) {
        bool known = false;
        for (const auto &[letter, bits] : kLetters)
            if (word == letter) {
                phases |= bits;
                known = true;
            }
        // An unknown letter fails the test, so a typo in kStandard cannot quietly drop a state.
        EXPECT_TRUE(known) << "no state " << word;
    }
    return phases;
}

// Where the unit answers otherwise than the tables, and why.
struct Exception {
    FmiCall call;
    Types types;
    // A mask of phases; the exception applies wherever it shares a bit with the phase being
    // tested.
    uint16_t phases;
    bool allowed;   // the unit's answer in these phases
    const char *why;
};

// Applied on top of kStandard for matching call, type and phase. Two entries for the same call
// never share a phase and type here, so their order does not matter.
const Exception kExceptions[] = {
    // The unit allows more.
    {FmiCall::FreeInstance, BOTH, PHASE_FATAL, true, "whatever happened, the host must be able to give the memory back"},
    {FmiCall::Terminate, BOTH, PHASE_INITIALIZATION | PHASE_ENDED_BY_ERROR, true,
     "a host that gives up during initialisation, or after an error, ends the run cleanly and releases what it held"},
    {FmiCall::SetInteger, ME, PHASE_CONTINUOUS, true,
     "a tunable parameter of any type may change in continuous-time mode as a Real one may; the model takes it at "
     "its next evaluation"},
    {FmiCall::SetBoolean, ME, PHASE_CONTINUOUS, true, "as fmi2SetInteger"},
    {FmiCall::SetString, ME, PHASE_CONTINUOUS, true, "as fmi2SetInteger"},
    {FmiCall::GetDerivatives, ME, PHASE_INITIALIZATION, true,
     "initialisation has computed the derivatives; reading them changes nothing"},
    {FmiCall::GetNominalsOfContinuousStates, ME, PHASE_INITIALIZATION, true, "the nominals are constants of the unit"},
    {FmiCall::GetRealOutputDerivatives, CS, PHASE_INITIALIZATION, true,
     "before the first step the estimate is 0, said with a warning"},
    {FmiCall::CancelStep, CS, PHASE_INSTANTIATED | PHASE_INITIALIZATION | PHASE_STEP_COMPLETE | PHASE_TERMINATED,
     true, "no step ever runs asynchronously: the call answers fmi2Discard, there is nothing to cancel"},
    {FmiCall::GetStatus, CS, PHASE_INSTANTIATED | PHASE_INITIALIZATION | PHASE_ENDED_BY_ERROR, true,
     "the status queries are answered in every state"},
    {FmiCall::GetRealStatus, CS, PHASE_INSTANTIATED | PHASE_INITIALIZATION | PHASE_ENDED_BY_ERROR, true,
     "the status queries are answered in every state"},
    {FmiCall::GetIntegerStatus, CS, PHASE_INSTANTIATED | PHASE_INITIALIZATION | PHASE_ENDED_BY_ERROR, true,
     "the status queries are answered in every state"},
    {FmiCall::GetBooleanStatus, CS, PHASE_INSTANTIATED | PHASE_INITIALIZATION | PHASE_ENDED_BY_ERROR, true,
     "the status queries are answered in every state"},
    {FmiCall::GetStringStatus, CS, PHASE_INSTANTIATED | PHASE_INITIALIZATION | PHASE_ENDED_BY_ERROR, true,
     "the status queries are answered in every state"},
    // The unit refuses what the tables allow.
    {FmiCall::EnterEventMode, ME, PHASE_EVENT | PHASE_EVENT_DONE, false,
     "event mode is entered from continuous-time mode only: a host already in it has lost track of its mode, and "
     "entering again would start the event iteration over"},
    {FmiCall::EnterContinuousTimeMode, ME, PHASE_EVENT, false,
     "the event iteration has not converged: integration must not start from discrete states still changing"},
    {FmiCall::GetDirectionalDerivative, BOTH, PHASE_TERMINATED | PHASE_ENDED_BY_ERROR, false,
     "the derivative perturbs the knowns through the setters, which an ended run refuses; Co-Simulation has "
     "released its model data at termination"},
};

// Starts from the standard row and then lets a matching exception decide. For example,
// fmi2SetInteger in Model Exchange continuous-time mode: the row "I IM EM SC" has no CT, giving
// false, and the exception then makes it true.
bool expectedAllowed(FmiCall call, int type, uint16_t phase) {
    const StandardRow &row = kStandard[static_cast<size_t>(call)];
    EXPECT_EQ(row.call, call) << "the rows of the standard are out of order";
    if (withoutInstance(call)) return true;
    bool allowed = (row.types & type) != 0 && (phasesOf(row.states) & phase) != 0;
    for (const Exception &e : kExceptions)
        if (e.call == call && (e.types & type) != 0 && (e.phases & phase) != 0) allowed = e.allowed;
    return allowed;
}

struct TypeCase {
    // Each type is walked only through the phases it can reach: event and continuous for Model
    // Exchange, step complete for Co-Simulation.
    fmi2Type type;
    std::vector<uint16_t> phases;
};

class AllowedCalls : public ::testing::TestWithParam<TypeCase> {};

TEST_P(AllowedCalls, EveryFunctionInEveryPhaseAsTheStateTablesSay) {
    const auto table = callers();
    // Every FmiCall needs a caller, or its row would go untested.
    ASSERT_EQ(table.size(), static_cast<size_t>(FmiCall::Count)) << "a function has no caller in this test";
    // Turns the fmi2Type into the ME or CS bit used by the tables.
    const int type = GetParam().type == fmi2ModelExchange ? ME : CS;
    for (uint16_t phase : GetParam().phases) {
        for (size_t k = 0; k < table.size(); ++k) {
            const auto call = static_cast<FmiCall>(k);
            ASSERT_STREQ(callName(call), table[k].first) << "the table's rows are out of order";
            SCOPED_TRACE(std::string(table[k].first) + " in phase " + std::to_string(phase));
            // A fresh Walker for each call, so every call meets an instance that no earlier call
            // has changed.
            Walker w(GetParam().type, phase);
            // If the walk to the phase failed, any answer from here on would be tested in the
            // wrong state.
            ASSERT_FALSE(::testing::Test::HasFailure());
            ASSERT_EQ(phaseOf(w.instance), phase);
            const bool allowed = expectedAllowed(call, type, phase);
            if (!withoutInstance(call)) {
                // The unit's own table must agree with the expected answer; calls without an
                // instance have no row there.
                EXPECT_EQ((allowedPhases(call, w.instance) & phase) != 0, allowed) << "the table's row is wrong";
            }
            // Time and the first state are snapshotted so that a refused call can be shown to have
            // changed nothing.
            const double time = w.instance->time;
            const double x0 = w.instance->X[0];
            errorLines = 0;
            const fmi2Status status = table[k].second(w);
            if (allowed) {
                // Any status below fmi2Error counts as carried out, including fmi2Warning and the
                // fmi2Discard that fmi2CancelStep answers.
                EXPECT_LT(status, fmi2Error);
                continue;
            }
            // A refusal must be exactly fmi2Error, logged once, with the phase, time and first
            // state unchanged.
            EXPECT_EQ(status, fmi2Error);
            EXPECT_EQ(errorLines, 1) << "a refusal says why, once";
            EXPECT_EQ(phaseOf(w.instance), phase);
            EXPECT_EQ(w.instance->time, time);
            EXPECT_EQ(w.instance->X[0], x0);
        }
    }
}

// Fatal is in both lists and is reached by setting the phase directly, so every refused call is
// also checked there.
INSTANTIATE_TEST_SUITE_P(
    Types, AllowedCalls,
    ::testing::Values(TypeCase{fmi2ModelExchange,
                               {PHASE_INSTANTIATED, PHASE_INITIALIZATION, PHASE_EVENT, PHASE_EVENT_DONE,
                                PHASE_CONTINUOUS, PHASE_TERMINATED, PHASE_ENDED_BY_ERROR, PHASE_FATAL}},
                      TypeCase{fmi2CoSimulation,
                               {PHASE_INSTANTIATED, PHASE_INITIALIZATION, PHASE_STEP_COMPLETE, PHASE_TERMINATED,
                                PHASE_ENDED_BY_ERROR, PHASE_FATAL}}),
    [](const auto &info) {
        // The suite names its instances after the interface type.
        return std::string(info.param.type == fmi2CoSimulation ? "CoSimulation" : "ModelExchange");
    });

}  // namespace
