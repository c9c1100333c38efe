// The check of an image at its first restore: what its values must agree
// with (its parameters, what the initialisation computes from them, its time
// and its input ramp), evaluated beside the instance on a record of its own.
#include <cmath>
#include <cstring>
#include <string>

#include "driver/fmu_instance.h"
#include "fmi/fmi_functions.h"
#include "fmi/fmu_state.h"
#include "fmi/fmu_state_copy.h"
#include "fmi/fmu_state_fields.h"
#include "fmi/host_memory.h"

namespace {

// Whether the model evaluates a state of this phase: before the
// initialisation nothing has been computed, and initialisation mode computes
// what follows from the parameters with the rest.
bool evaluatedPhase(InstancePhase phase) {
    return runOver(phase) || (runUnderWay(phase) && phase != InstancePhase::Initialization);
}

// What came of one of the check's evaluations.
enum class Evaluation { Made, ModelFailed, OutOfMemory };

Evaluation outcomeOf(int32_t qiErr) {
    if (qiErr == 0) return Evaluation::Made;
    return qiErr == QIERR_OUT_OF_MEMORY ? Evaluation::OutOfMemory : Evaluation::ModelFailed;
}

// The auxiliaries after one event evaluation of `state` on the record, into
// `out` (nW values). With `parametersChanged` the evaluation counts as one
// after a parameter change: the parameter blocks run too. With `states`, the
// evaluation is made at those instead of the state's own.
Evaluation evaluatedAuxiliaries(FmuInstance *record, const SavedState *state, bool parametersChanged, double *out,
                                const double *states = nullptr) {
    const StateFault copied = copyInstanceState(state, record);
    if (copied != StateFault::None)
        return copied == StateFault::OutOfMemory ? Evaluation::OutOfMemory : Evaluation::ModelFailed;
    if (states != nullptr) std::memcpy(record->X, states, static_cast<size_t>(record->nX) * sizeof(double));
    phaseRestore(record, state->phase);
    if (parametersChanged) countParameterChange(record->IUSER);
    record->level = 0;
    const Evaluation made = outcomeOf(quietModelCall(record, DEMAND_EVENT));
    if (made == Evaluation::Made) std::memcpy(out, record->W, static_cast<size_t>(record->nW) * sizeof(double));
    return made;
}

// The end of initialisation mode on the record whose initialisation built
// the run's objects: the second initialisation call, which solves the
// initial equations again from where the first left them, as the run's
// fmi2ExitInitializationMode did. Where a solution depends on its start
// (parameters far from their nominal values), only the same calls in the
// same order compute what the run holds.
Evaluation endInitialisation(FmuInstance *record) {
    setEventPhase(record->modelData, EVENT_PHASE_EXIT_INITIALIZATION);
    return outcomeOf(quietModelCall(record, DEMAND_INITIALIZE));
}

// Equal up to the rounding of formulas that compute a value in two ways (the
// initialisation and the parameter blocks may), and of values near 0.
bool agreeBeyondRounding(double a, double b) {
    return a == b || std::fabs(a - b) <= 1e-9 * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

// The first of the `listed` auxiliaries that only the initialisation
// computes (the model names them: its table objects' handles, and what it
// computes from the parameters) that `state` holds otherwise than the
// initialisation evaluated on `record` computed it; nW when they all agree.
// No later evaluation computes them again: one changed in an image would
// change the whole run that follows, and no parameter change would set it
// right.
uint64_t initialAuxiliaryDiffering(const FmuInstance *record, const SavedState *state, const int32_t *listed) {
    if (listed == nullptr) return state->nW;
    for (; *listed >= 0; ++listed) {
        const auto i = static_cast<uint64_t>(*listed);
        if (i < state->nW && !agreeBeyondRounding(record->W[i], state->W[i])) return i;
    }
    return state->nW;
}

// Storage of the host's allocator, given back at the end of the scope.
template <class T>
struct Scratch {
    const fmi2CallbackFunctions *functions;
    T *values;
    ~Scratch() { release(functions, values); }
};

// The first auxiliary that the evaluation `asItIs` keeps as `state` has it
// but the evaluation `again` (with the parameter blocks run) computes
// otherwise; nW when there is none. An auxiliary that the initialisation
// writes again after its parameter blocks (a start value) holds the
// initialisation's value until a parameter change runs the blocks alone: it
// agrees with either.
uint64_t parameterValueDiffering(const SavedState *state, const double *asItIs, const double *again,
                                 const double *initial) {
    for (uint64_t i = 0; i < state->nW; ++i)
        if (agreeBeyondRounding(asItIs[i], state->W[i]) && !agreeBeyondRounding(again[i], state->W[i]) &&
            !agreeBeyondRounding(initial[i], state->W[i]))
            return i;
    return state->nW;
}

// What an image's input ramp and parameter-change count must agree with;
// "" when they do. A host sets a ramp at a communication point, where its
// base is the input and its start the time, and the ramp moves the inputs
// only within the step that follows: in a run under way each input lies
// where the ramp puts it at the state's time, computed as a step computes
// it. A parameter change is counted when a host sets a parameter, and the
// model takes the count at every evaluation: a count other than the model's
// comes only with a value set since, and runs the parameter blocks at the
// next evaluation.
std::string rampOrCountDisagreement(const SavedState *state) {
    if (state->inputDerivativesSet && runUnderWay(state->phase)) {
        const std::string ramp = "the state's input ramp disagrees with its input: ";
        if (!(state->inputTime <= state->time)) return ramp + "the ramp starts after the state's time";
        for (uint64_t i = 0; i < state->nU; ++i)
            if (!(state->U[i] == state->inputBase[i] + (state->time - state->inputTime) * state->inputDerivatives[i]))
                return ramp + "input[" + std::to_string(i) + "] is not where the ramp puts it at the state's time";
    }
    if (evaluatedPhase(state->phase) && state->modelData != nullptr && !state->valuesSet &&
        state->IUSER[IUSER_PARAMETER_CHANGES] != state->modelData->lastParameterChangeCount)
        return "the state's parameter-change count differs from the model's, though no value was set since the "
               "model's last evaluation";
    return "";
}

// The first value of `state` that disagrees with its time, against `record`
// initialised at that time (timeDecides); "" when none does. A time of a
// past event holds what the initialisation gives it until the first such
// event, which may lie after the time of a run started before 0.
std::string timeDisagreement(const FmuInstance *record, const SavedState *state) {
    const uint64_t differing = initialAuxiliaryDiffering(record, state, modelDescriptor.timeDecidedAuxiliaries);
    if (differing != state->nW)
        return "auxiliary[" + std::to_string(differing) +
               "] differs from what an initialisation at the state's time computes";
    if (const int32_t *times = modelDescriptor.pastEventTimes)
        for (; *times >= 0; ++times) {
            const auto i = static_cast<uint64_t>(*times);
            if (i < state->nW && !(state->W[i] <= state->time) && !(state->W[i] == record->W[i]))
                return "auxiliary[" + std::to_string(i) + "] (the time of a past event) lies after the state's time";
        }
    return "";
}

enum class StartStates { Given, OutOfMemory, ModelFailed };

// The model's own start values of the states, into `states` (nX + 1
// values).
StartStates declaredStates(const FmuInstance *instance, double *states) {
    const fmi2CallbackFunctions *functions = instance->functions;
    const size_t nDP = static_cast<size_t>(instance->nDP) + 1, nU = static_cast<size_t>(instance->nU) + 1;
    // The parameters, inputs and texts it declares with them are not used.
    Scratch<double> values{functions, static_cast<double *>(functions->allocateMemory(nDP + nU, sizeof(double)))};
    Scratch<char *> texts{functions,
                          static_cast<char **>(functions->allocateMemory(instance->nSP + 1, sizeof(char *)))};
    if (values.values == nullptr || texts.values == nullptr) return StartStates::OutOfMemory;
    int32_t code = 0;
    declare_(states, values.values, values.values + nDP, texts.values, &code);
    return code == 0 ? StartStates::Given : StartStates::ModelFailed;
}

}  // namespace

// A Co-Simulation run between steps has handled every event up to its time (a
// step handles those at its end), so what follows from the time is what an
// initialisation at that time computes. A Model Exchange host may save at or
// past an event it has yet to handle, or set the time back; a run that is
// over, or that the model ended, is not stepped again.
bool timeDecides(const FmuInstance *instance, const SavedState *state) {
    return state->fromImage && instance->fmuType == fmi2CoSimulation && state->phase == InstancePhase::StepComplete &&
           !state->terminated;
}

// What the parameter blocks compute from the parameters (and from what the
// initialisation alone computed) an image carries as it came: the run reads
// it from there until the next parameter change. So an image is evaluated
// at its first restore, beside the instance, twice: as it is, and with the
// parameter blocks run again. An auxiliary the first evaluation keeps as
// the image has it but the parameter blocks compute otherwise, and the
// initialisation too, disagrees with the parameters: it, or a value the
// blocks compute it from, was changed, and the image is refused. What the
// initialisation computes is computed by its calls in the run's order, so a
// state saved by this unit agrees.
//
// The values compared follow from the parameters alone, not from the
// states: where the model fails at the state's own states (states a host
// set that the model cannot take) the two evaluations are made at the
// model's start values of the states instead, with everything else of the
// image. An image whose values could be checked at neither is refused: a
// host that puts good states back into a restored instance would otherwise
// run on with whatever the image said. A run that is over is never
// evaluated again: where the model fails at its states (the error that
// ended it), its image stands as its state from memory does. The
// evaluations say nothing to the host, the verdict does. Answers false
// after the message; `side` holds the record with the run's table objects
// for the restore to take.
//
// Before that, the image's input ramp and parameter-change count are checked
// against its other values, and after the initialisation (at the image's
// time, where that decides values) what follows from the time.
bool imageValuesAgree(FmuInstance *instance, SavedState *state, const char *name, SideRecord &side) {
    if (!state->fromImage) return true;
    const std::string fault = rampOrCountDisagreement(state);
    if (!fault.empty()) {
        instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: %s", name, fault.c_str());
        return false;
    }
    if (instance->modelData == nullptr) return true;
    // In initialisation mode the objects' handles are already in place; what
    // else the initialisation computes follows at its end, from the
    // parameters as they are then.
    const bool evaluatedHere = evaluatedPhase(state->phase);
    if (!evaluatedHere && (state->phase != InstancePhase::Initialization || modelDescriptor.objectHandles == nullptr))
        return true;
    if (side.record == nullptr && !buildRunObjects(instance, state, name, side)) return false;
    auto refused = [&](const char *format, auto... values) {
        instanceLog(instance, instance->instanceName, fmi2Error, "", format, name, values...);
        return false;
    };
    const char *outOfMemory = "%s failed, out of memory";
    const char *unchecked = "%s: the state's values cannot be checked against its parameters: the model's %s";
    const Evaluation ended = evaluatedHere ? endInitialisation(side.record) : Evaluation::Made;
    if (ended == Evaluation::OutOfMemory) return refused(outOfMemory);
    if (ended == Evaluation::ModelFailed) return refused(unchecked, "initialisation fails with them");
    // The side record holds what its initialisation computed until the
    // evaluations below overwrite it.
    uint64_t initial = initialAuxiliaryDiffering(side.record, state, modelDescriptor.objectHandles);
    if (initial == state->nW && evaluatedHere)
        initial = initialAuxiliaryDiffering(side.record, state, modelDescriptor.initialAuxiliaries);
    if (initial != state->nW)
        return refused("%s: the state's values disagree with its parameters: auxiliary[%llu] differs from what the "
                       "initialisation computes",
                       static_cast<unsigned long long>(initial));
    if (!evaluatedHere) return true;
    const std::string time = timeDecides(instance, state) ? timeDisagreement(side.record, state) : "";
    if (!time.empty()) {
        instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: the state's values disagree with its time: %s",
                    name, time.c_str());
        return false;
    }
    const size_t count = static_cast<size_t>(state->nW) + 1;
    const size_t nX = static_cast<size_t>(state->nX) + 1;
    Scratch<double> scratch{
        instance->functions, static_cast<double *>(instance->functions->allocateMemory(3 * count + nX, sizeof(double)))};
    if (scratch.values == nullptr) return refused(outOfMemory);
    double *asItIs = scratch.values, *again = asItIs + count, *initialValues = again + count,
           *startStates = initialValues + count;
    std::memcpy(initialValues, side.record->W, count * sizeof(double));
    Evaluation evaluated = evaluatedAuxiliaries(side.record, state, false, asItIs);
    Evaluation evaluatedAgain = evaluatedAuxiliaries(side.record, state, true, again);
    auto both = [&](Evaluation e) { return evaluated == e && evaluatedAgain == e; };
    auto either = [&](Evaluation e) { return evaluated == e || evaluatedAgain == e; };
    if (either(Evaluation::OutOfMemory)) return refused(outOfMemory);
    if (runOver(state->phase) && !both(Evaluation::Made)) return true;
    if (both(Evaluation::ModelFailed)) {
        const StartStates starts = declaredStates(instance, startStates);
        if (starts == StartStates::OutOfMemory) return refused(outOfMemory);
        if (starts == StartStates::Given) {
            evaluated = evaluatedAuxiliaries(side.record, state, false, asItIs, startStates);
            evaluatedAgain = evaluatedAuxiliaries(side.record, state, true, again, startStates);
            if (either(Evaluation::OutOfMemory)) return refused(outOfMemory);
        }
        if (!either(Evaluation::Made))
            return refused(unchecked, "evaluation fails at the state's states and at the model's start values of the "
                                      "states");
    }
    if (!both(Evaluation::Made))
        return refused("%s: the state's values disagree with its parameters: the model's evaluation fails %s",
                       evaluated == Evaluation::Made ? "when the parameter blocks run again"
                                                     : "unless the parameter blocks run again");
    const uint64_t differing = parameterValueDiffering(state, asItIs, again, initialValues);
    if (differing == state->nW) return true;
    return refused("%s: the state's values disagree with its parameters: auxiliary[%llu] differs when the parameter "
                   "blocks run again",
                   static_cast<unsigned long long>(differing));
}
