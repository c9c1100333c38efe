// The entry of every exported function: one table says in which phases of an
// instance each function may be called, one routine checks it (and the null
// component, the interface type and an instance that is already ended), and
// one wrapper turns the body's answer (CallStatus) into the host's status and keeps C++
// exceptions inside the unit.
#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include "fmi/fmi_functions.h"
#include "support/thread_context.h"

// The 44 functions of the FMI 2.0 interface, in the order of the table.
enum class FmiCall : uint8_t {
    GetTypesPlatform, GetVersion, SetDebugLogging, Instantiate, FreeInstance, SetupExperiment,
    EnterInitializationMode, ExitInitializationMode, Terminate, Reset,
    GetReal, GetInteger, GetBoolean, GetString, SetReal, SetInteger, SetBoolean, SetString,
    GetFMUstate, SetFMUstate, FreeFMUstate, SerializedFMUstateSize, SerializeFMUstate, DeSerializeFMUstate,
    GetDirectionalDerivative,
    EnterEventMode, NewDiscreteStates, EnterContinuousTimeMode, CompletedIntegratorStep, SetTime,
    SetContinuousStates, GetDerivatives, GetEventIndicators, GetContinuousStates, GetNominalsOfContinuousStates,
    SetRealInputDerivatives, GetRealOutputDerivatives, DoStep, CancelStep,
    GetStatus, GetRealStatus, GetIntegerStatus, GetBooleanStatus, GetStringStatus,
    Count
};

const char *callName(FmiCall call);
// The phases in which the call is carried out on this instance: none for a
// function of the other interface type; the instance's number of states
// taken into account.
uint16_t allowedPhases(FmiCall call, const FmuInstance *instance);

// The entry check: the instance when the call may go on; null after logging
// why not (a null component is refused without a message: there is no
// logger to tell).
FmuInstance *enterCall(fmi2Component c, FmiCall call);

// An exception stopped the body of an export: logs "<name>: <what>" at
// fmi2Error and ends the instance (what the body left half done must not run
// on); answers fmi2Error.
fmi2Status failedByException(FmuInstance *instance, FmiCall call, const char *what);

// The host's status for what a body answers: CALL_END_INSTANCE ends the
// instance (terminating it when it ran) and becomes fmi2Error; the others are
// the host's statuses already.
fmi2Status hostStatus(FmuInstance *instance, CallStatus status);

// Runs body(instance) after the entry check. refused() runs when the call is
// not carried out, for the exports that must still fill their output
// arguments. No exception leaves: it ends the instance with fmi2Error.
template <class Body, class Refused>
fmi2Status guardedCall(fmi2Component c, FmiCall call, Body &&body, Refused &&refused) {
    const ContextCall hostCall;
    FmuInstance *instance = enterCall(c, call);
    if (instance == nullptr) {
        refused();
        return fmi2Error;
    }
    try {
        return hostStatus(instance, body(instance));
    } catch (const std::bad_alloc &) {
        return failedByException(instance, call, "out of memory");
    } catch (const std::exception &e) {
        return failedByException(instance, call, e.what());
    } catch (...) {
        return failedByException(instance, call, "unexpected exception");
    }
}

template <class Body>
fmi2Status guardedCall(fmi2Component c, FmiCall call, Body &&body) {
    return guardedCall(c, call, static_cast<Body &&>(body), [] {});
}
