// The table of allowed calls and the entry check every export makes.
#include "fmi/fmi_calls.h"

#include "fmi/phase_codes.h"

namespace {

enum Types : uint8_t { NO_INSTANCE = 0, ME = 1, CS = 2, BOTH = ME | CS };

// How a refusal's message is formed: with the name it reports under, with
// that and a second text, or with the state code of the instance's phase.
enum class Form : uint8_t { Name, NameExtra, NameExtraName, NameName, State };

struct Refusal {
    uint16_t phases;   // the refused phases this text is for
    Form form;
    const char *format;
    const char *extra;
};

struct Row {
    FmiCall call;
    const char *name;
    const char *reportsAs;   // the name its refusals report under, where it is not `name`
    uint8_t types;
    uint16_t allowed;
    uint16_t withoutStates;   // phases allowed besides when the model has no continuous states
    Refusal refusals[2];
};

constexpr uint16_t kAnyButFatal = PHASE_ALL & ~PHASE_FATAL;
constexpr uint16_t kEvent = PHASE_EVENT | PHASE_EVENT_DONE;
constexpr uint16_t kRunning = PHASE_INITIALIZATION | kEvent | PHASE_CONTINUOUS | PHASE_STEP_COMPLETE;
// Reading: from initialisation on, also once the run is over.
constexpr uint16_t kReadable = kRunning | PHASE_TERMINATED | PHASE_ENDED_BY_ERROR;
constexpr uint16_t kSettable = PHASE_INSTANTIATED | kRunning;

constexpr const char *kBefore = "%s: Not allowed before call of %s";
constexpr const char *kMustBeCalled = "%s: %s must be called before calling %s";
constexpr const char *kEnter = "fmi2EnterInitializationMode";

constexpr Refusal kNone{0, Form::Name, nullptr, nullptr};
constexpr Refusal kBeforeInit{PHASE_INSTANTIATED, Form::NameExtra, kBefore, kEnter};
constexpr Refusal kAfterTerminate{PHASE_TERMINATED, Form::Name, "%s: not allowed after fmi2Terminate", nullptr};

constexpr Refusal otherwise(const char *format) { return {PHASE_ALL, Form::Name, format, nullptr}; }

// One row per function, in the order of FmiCall. Ended-by-error and fatal
// have their own texts (below); a refused phase without a text here gets
// "<name>: not allowed in this state".
const Row kRows[] = {
    {FmiCall::GetTypesPlatform, "fmi2GetTypesPlatform", nullptr, NO_INSTANCE, PHASE_ALL, 0, {kNone, kNone}},
    {FmiCall::GetVersion, "fmi2GetVersion", nullptr, NO_INSTANCE, PHASE_ALL, 0, {kNone, kNone}},
    {FmiCall::SetDebugLogging, "fmi2SetDebugLogging", nullptr, BOTH, kAnyButFatal, 0, {kNone, kNone}},
    {FmiCall::Instantiate, "fmi2Instantiate", nullptr, NO_INSTANCE, PHASE_ALL, 0, {kNone, kNone}},
    {FmiCall::FreeInstance, "fmi2FreeInstance", nullptr, BOTH, PHASE_ALL, 0, {kNone, kNone}},
    {FmiCall::SetupExperiment, "fmi2SetupExperiment", nullptr, BOTH, PHASE_INSTANTIATED, 0,
     {otherwise("%s: only allowed before fmi2EnterInitializationMode"), kNone}},
    {FmiCall::EnterInitializationMode, "fmi2EnterInitializationMode", nullptr, BOTH, PHASE_INSTANTIATED, 0,
     {{PHASE_ALL, Form::State, "model cannot be initialized in current state(%d)", nullptr}, kNone}},
    {FmiCall::ExitInitializationMode, "fmi2ExitInitializationMode", nullptr, BOTH, PHASE_INITIALIZATION, 0,
     {otherwise("%s: may only called in initialization mode"), kNone}},
    // After an error the run is already over: terminating it is allowed.
    {FmiCall::Terminate, "fmi2Terminate", nullptr, BOTH, kRunning | PHASE_ENDED_BY_ERROR, 0,
     {kBeforeInit, {PHASE_TERMINATED, Form::Name, "%s: already terminated, ignoring call", nullptr}}},
    {FmiCall::Reset, "fmi2Reset", nullptr, BOTH, kAnyButFatal, 0, {kNone, kNone}},
    {FmiCall::GetReal, "fmi2GetReal", "fmiGetReal", BOTH, kReadable, 0, {kBeforeInit, kNone}},
    {FmiCall::GetInteger, "fmi2GetInteger", "fmiGetInteger", BOTH, kReadable, 0, {kBeforeInit, kNone}},
    {FmiCall::GetBoolean, "fmi2GetBoolean", "fmiGetBoolean", BOTH, kReadable, 0, {kBeforeInit, kNone}},
    {FmiCall::GetString, "fmi2GetString", nullptr, BOTH, kReadable, 0, {kBeforeInit, kNone}},
    {FmiCall::SetReal, "fmi2SetReal", "fmiSetReal", BOTH, kSettable, 0, {kAfterTerminate, kNone}},
    {FmiCall::SetInteger, "fmi2SetInteger", "fmiSetInteger", BOTH, kSettable, 0, {kAfterTerminate, kNone}},
    {FmiCall::SetBoolean, "fmi2SetBoolean", "fmiSetBoolean", BOTH, kSettable, 0, {kAfterTerminate, kNone}},
    {FmiCall::SetString, "fmi2SetString", nullptr, BOTH, kSettable, 0, {kAfterTerminate, kNone}},
    {FmiCall::GetFMUstate, "fmi2GetFMUstate", nullptr, BOTH, kAnyButFatal, 0, {kNone, kNone}},
    {FmiCall::SetFMUstate, "fmi2SetFMUstate", nullptr, BOTH, kAnyButFatal, 0, {kNone, kNone}},
    {FmiCall::FreeFMUstate, "fmi2FreeFMUstate", nullptr, BOTH, kAnyButFatal, 0, {kNone, kNone}},
    {FmiCall::SerializedFMUstateSize, "fmi2SerializedFMUstateSize", nullptr, BOTH, kAnyButFatal, 0, {kNone, kNone}},
    {FmiCall::SerializeFMUstate, "fmi2SerializeFMUstate", nullptr, BOTH, kAnyButFatal, 0, {kNone, kNone}},
    {FmiCall::DeSerializeFMUstate, "fmi2DeSerializeFMUstate", nullptr, BOTH, kAnyButFatal, 0, {kNone, kNone}},
    // The derivative sets its seeds into the instance: a run must be under way.
    {FmiCall::GetDirectionalDerivative, "fmi2GetDirectionalDerivative", nullptr, BOTH, kRunning, 0,
     {kBeforeInit, {PHASE_TERMINATED, Form::Name, "%s: not allowed after the instance terminated", nullptr}}},
    {FmiCall::EnterEventMode, "fmi2EnterEventMode", nullptr, ME, PHASE_CONTINUOUS, 0,
     {otherwise("%s: may only be called in continuous time mode"), kNone}},
    // A model without states has no continuous-time phase of its own: its
    // host may update events straight from there.
    {FmiCall::NewDiscreteStates, "fmi2NewDiscreteStates", nullptr, ME, kEvent, PHASE_CONTINUOUS,
     {otherwise("%s: may only be called in event mode"), kNone}},
    {FmiCall::EnterContinuousTimeMode, "fmi2EnterContinuousTimeMode", nullptr, ME, PHASE_EVENT_DONE, 0,
     {otherwise("%s: may only be called when exited event mode"), kNone}},
    {FmiCall::CompletedIntegratorStep, "fmi2CompletedIntegratorStep", nullptr, ME, PHASE_CONTINUOUS, 0,
     {otherwise("%s: may only be called in continuous time mode"), kNone}},
    // Before initialisation the start time belongs to fmi2SetupExperiment;
    // after termination the run is over.
    {FmiCall::SetTime, "fmi2SetTime", nullptr, ME, kEvent | PHASE_CONTINUOUS, 0, {kNone, kNone}},
    {FmiCall::SetContinuousStates, "fmi2SetContinuousStates", nullptr, ME, PHASE_CONTINUOUS, 0,
     {kAfterTerminate, otherwise("%s: may only be called in continuous time mode")}},
    {FmiCall::GetDerivatives, "fmi2GetDerivatives", nullptr, ME, kReadable, 0,
     {{PHASE_INSTANTIATED, Form::NameExtraName, kMustBeCalled, kEnter}, kNone}},
    // In initialisation mode the indicators are evaluated from the values
    // as they stand, as the getters evaluate there.
    {FmiCall::GetEventIndicators, "fmi2GetEventIndicators", nullptr, ME, kReadable, 0,
     {{PHASE_INSTANTIATED, Form::NameExtraName, kMustBeCalled, kEnter}, kNone}},
    {FmiCall::GetContinuousStates, "fmi2GetContinuousStates", nullptr, ME, kReadable, 0,
     {{PHASE_INSTANTIATED, Form::NameExtraName, kMustBeCalled, "fmiEnterInitializationMode"}, kNone}},
    {FmiCall::GetNominalsOfContinuousStates, "fmi2GetNominalsOfContinuousStates", nullptr, ME, kAnyButFatal, 0,
     {kNone, kNone}},
    // Set before initialisation, the derivatives wait for the integrator it
    // creates; after the run there is nothing left for them to move.
    {FmiCall::SetRealInputDerivatives, "fmi2SetRealInputDerivatives", nullptr, CS,
     PHASE_INSTANTIATED | PHASE_INITIALIZATION | PHASE_STEP_COMPLETE, 0, {kAfterTerminate, kNone}},
    // After the run the estimate is made from its last values.
    {FmiCall::GetRealOutputDerivatives, "fmi2GetRealOutputDerivatives", nullptr, CS, kReadable, 0,
     {{PHASE_INSTANTIATED, Form::NameName, "%s: fmi2EnterInitializationMode must be called before calling %s",
       nullptr},
      kNone}},
    {FmiCall::DoStep, "fmi2DoStep", nullptr, CS, PHASE_STEP_COMPLETE, 0,
     {{PHASE_INSTANTIATED | PHASE_INITIALIZATION, Form::Name,
       "%s: Initialization must be finished before calling fmiDoStep", nullptr},
      {PHASE_TERMINATED, Form::Name, "%s: model is terminated", nullptr}}},
    {FmiCall::CancelStep, "fmi2CancelStep", nullptr, CS, kAnyButFatal & ~PHASE_ENDED_BY_ERROR, 0, {kNone, kNone}},
    {FmiCall::GetStatus, "fmi2GetStatus", nullptr, CS, kAnyButFatal, 0, {kNone, kNone}},
    {FmiCall::GetRealStatus, "fmi2GetRealStatus", nullptr, CS, kAnyButFatal, 0, {kNone, kNone}},
    {FmiCall::GetIntegerStatus, "fmi2GetIntegerStatus", nullptr, CS, kAnyButFatal, 0, {kNone, kNone}},
    {FmiCall::GetBooleanStatus, "fmi2GetBooleanStatus", nullptr, CS, kAnyButFatal, 0, {kNone, kNone}},
    {FmiCall::GetStringStatus, "fmi2GetStringStatus", nullptr, CS, kAnyButFatal, 0, {kNone, kNone}},
};
static_assert(sizeof kRows / sizeof kRows[0] == static_cast<size_t>(FmiCall::Count), "one row per function");

const Row &rowOf(FmiCall call) { return kRows[static_cast<size_t>(call)]; }

uint8_t typeOf(const FmuInstance *instance) { return instance->fmuType == fmi2CoSimulation ? CS : ME; }

void logRefusal(FmuInstance *instance, const Row &row, uint16_t phase) {
    const char *who = instance->instanceName;
    const char *name = row.reportsAs != nullptr ? row.reportsAs : row.name;
    if (phase == PHASE_FATAL) {
        instanceLog(instance, who, fmi2Error, "",
                    "%s: not allowed after fmi2Fatal; only fmi2FreeInstance may be called", row.name);
        return;
    }
    if (phase == PHASE_ENDED_BY_ERROR) {
        instanceLog(instance, who, fmi2Error, "",
                    "%s: not allowed after an error ended the instance; only fmi2Terminate, fmi2Reset, "
                    "fmi2SetFMUstate, fmi2FreeInstance and the getters may be called",
                    name);
        return;
    }
    for (const Refusal &r : row.refusals) {
        if ((r.phases & phase) == 0 || r.format == nullptr) continue;
        switch (r.form) {
        case Form::Name:
            instanceLog(instance, who, fmi2Error, "", r.format, name);
            return;
        case Form::NameExtra:
            instanceLog(instance, who, fmi2Error, "", r.format, name, r.extra);
            return;
        case Form::NameExtraName:
            instanceLog(instance, who, fmi2Error, "", r.format, name, r.extra, name);
            return;
        case Form::NameName:
            instanceLog(instance, who, fmi2Error, "", r.format, name, name);
            return;
        case Form::State:
            instanceLog(instance, who, fmi2Error, "", r.format, stateCodeOf(instance->phase));
            return;
        }
    }
    instanceLog(instance, who, fmi2Error, "", "%s: not allowed in this state", name);
}

}  // namespace

const char *callName(FmiCall call) { return rowOf(call).name; }

uint16_t allowedPhases(FmiCall call, const FmuInstance *instance) {
    const Row &row = rowOf(call);
    if ((row.types & typeOf(instance)) == 0) return 0;
    return instance->nX == 0 ? row.allowed | row.withoutStates : row.allowed;
}

FmuInstance *enterCall(fmi2Component c, FmiCall call) {
    auto *instance = static_cast<FmuInstance *>(c);
    if (instance == nullptr) return nullptr;
    // The answer to nearly every call, in one test (a function of the other
    // interface type has no allowed phase); the rest finds out why not.
    if ((allowedPhases(call, instance) & phaseBit(instance->phase)) != 0) return instance;
    const Row &row = rowOf(call);
    const uint8_t type = typeOf(instance);
    if ((row.types & type) == 0) {
        instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: only allowed for fmuType %s", row.name,
                    type == ME ? "fmi2CoSimulation" : "fmi2ModelExchange");
        return nullptr;
    }
    logRefusal(instance, row, phaseBit(instance->phase));
    return nullptr;
}

fmi2Status failedByException(FmuInstance *instance, FmiCall call, const char *what) {
    try {
        instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: %s", callName(call), what);
    } catch (...) {
        // The message is lost; the status still tells the host.
    }
    if (instance->phase == InstancePhase::EndedByError || instance->phase == InstancePhase::Fatal) return fmi2Error;
    try {
        terminateOnError(instance);
        return fmi2Error;
    } catch (...) {
        phaseError(instance);
        return fmi2Error;
    }
}

fmi2Status hostStatus(FmuInstance *instance, CallStatus status) {
    if (status == CALL_END_INSTANCE) terminateOnError(instance);
    return status == CALL_END_INSTANCE ? fmi2Error : static_cast<fmi2Status>(status);
}
