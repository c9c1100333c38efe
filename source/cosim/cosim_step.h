// Co-Simulation stepping with the CVODE integrator, as the FMI layer calls it.
// Implemented in cosim_*.cpp.
#pragma once

#include <vector>

#include "driver/call_status.h"
#include "driver/fmu_instance.h"


// Body of fmi2DoStep.
CallStatus cosimDoStep(FmuInstance *instance, double currentCommunicationPoint, double communicationStepSize,
                       int noSetFMUStatePriorToCurrentCommunicationPoint);
// Co-Simulation entry into initialisation mode, after the model's first
// initialisation call: stores the stop time and creates the integrator
// (CALL_END_INSTANCE when it cannot be had).
CallStatus initializeCoSimulation(FmuInstance *instance, double tolerance, int32_t stopTimeDefined,
                                  double stopTime);
// Co-Simulation at the end of initialisation mode, after the model's last
// initialisation call: that call took every value set in initialisation
// mode, so none of them is a change for the first step, which sets CVODE up
// from the initialised states as after values set before initialisation
// mode (an event update there would move the run).
void finishCoSimulationInitialization(FmuInstance *instance);
// Prints the integrator statistics and releases the integrator record.
void integratorEnd(FmuInstance *instance);
// A setter changed input `index` of a Co-Simulation instance: the base of
// the input derivatives takes the new value, at the instance's time (the
// ramps' start moves there when it lay before).
void keepInputValue(FmuInstance *instance, uint64_t index, double value);
// A host is about to change values between two steps: where the delay lines
// have recorded nothing at the communication point (CVODE's history covered
// the step, and nothing was evaluated there), the model is evaluated there
// first with the values the run had, the states from CVODE's interpolant and
// the inputs held over the step before, and the lines keep that as the value
// before the instant. A jump the host makes there is then delayed as a jump,
// not as a ramp from the last point recorded. No effect outside a running
// Co-Simulation step or where the lines reach the point already.
void keepRunBeforeChange(FmuInstance *instance);
// Whether setting input `index` of a Co-Simulation instance to `value` moves
// it from what CVODE last integrated by no more than CVODE's relative
// tolerance (absolute below 1): such a move may leave CVODE's history in
// place, and the evaluation that decides it keeps the run's values at the
// point itself. False without an integrator record.
bool inputMoveWithinTolerance(const FmuInstance *instance, uint64_t index, double value);
// Releases the integrator record and CVODE's memory of an instance that is
// freed without fmi2Terminate (safe when there is no record). fmi2FreeInstance
// calls it with the instance as both arguments.
void freeIntegratorRecord(FmuInstance *owner, FmuInstance *instance);
// What setters change in the integrator record: whether CVODE must restart
// and the inputs' base and start. A call that sets values only for a moment (a
// directional derivative) keeps them and puts them back afterwards.
struct SetterMarks {
    int32_t needsReinit = 0;
    int32_t inputsMoved = 0;
    std::vector<double> inputBase;
    double inputTime = 0;
};
SetterMarks keepSetterMarks(FmuInstance *instance);
void restoreSetterMarks(FmuInstance *instance, const SetterMarks &marks);
// Every setter that changed a value (Real, Integer, Boolean, String,
// fmi2SetContinuousStates) calls this: the next fmi2DoStep runs an event update
// and re-initialises CVODE from the new values, even when a getter has
// evaluated the model in between. No effect without an integrator record.
void integratorValuesChanged(FmuInstance *instance);
// A Real, Integer or Boolean setter that changed inputs and nothing else
// calls this instead: the next fmi2DoStep runs an event update and restarts
// CVODE only where the inputs moved the derivatives. No effect without an
// integrator record.
void integratorInputsChanged(FmuInstance *instance);
// Event update of a Co-Simulation instance, then re-initialisation of the
// integrator (always with reinitAlways, else only when the event changed
// something).
CallStatus fmiDoStep(FmuInstance *instance, int reinitAlways);
// The model calls of an event update: the auxiliaries (demand 3), then the
// whole event iteration (demand 5). *terminatedOut := 1 when the model ended
// the simulation.
CallStatus eventUpdate(FmuInstance *instance, int32_t *terminatedOut);
// Body of fmi2CancelStep.
CallStatus cosimCancelStep(FmuInstance *instance);
// Input and output derivatives of Co-Simulation (work on the integrator record).
CallStatus cosimSetRealInputDerivatives(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], const fmi2Real value[]);
CallStatus cosimGetRealOutputDerivatives(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                                         const fmi2Integer order[], fmi2Real value[]);
// Initialisation has created the integrator: the input derivatives a host
// set before move the inputs from here on, and the outputs the output
// derivatives are estimated from are held from now until a reset.
void startInputDerivatives(FmuInstance *instance);
// Integrator state travelling with FMU-state copies: a saved state holds a
// copy of the instance's integrator record, made and released with the
// instance's allocator. A save in two parts, as a restore below. The first
// makes, into *made, the record a state without one (`saved` null) needs,
// and changes nothing else; false when memory runs out, nothing made. The
// second, which cannot fail, writes the instance's record into *saved (given
// `made` first, when one was made), or releases *saved when the instance has
// no record.
bool prepareIntegratorSave(FmuInstance *instance, const IntegratorRecord *saved, IntegratorRecord **made);
void saveIntegratorState(FmuInstance *instance, IntegratorRecord **saved, IntegratorRecord *made);
void freeSavedIntegrator(FmuInstance *instance, IntegratorRecord **saved);
// A restore of `saved` (null: the state holds none) in two parts. The first
// makes what the second needs and changes nothing of the instance: CVODE for
// an instance that has none, into *made, at `tolerance`, the restored run's
// (runTolerance of the state). False after a logged failure, nothing made.
// The second, which cannot fail, gives the instance that record (when one
// was made) and the saved record's contents, sets CVODE's tolerances from
// `tolerance` and the restored nominal values, and starts CVODE at the
// restored time, on a clock that starts there.
bool prepareIntegratorRestore(FmuInstance *instance, double tolerance, IntegratorRecord **made);
void restoreIntegratorState(IntegratorRecord *saved, FmuInstance *instance, IntegratorRecord *made, double tolerance);
