// The FMI layer's own routines that its files share: the state machine's
// common exits, instance life, the bodies of the value functions, external
// libraries, and how a Co-Simulation result becomes the host's status.
#pragma once

#include "cosim/cosim_step.h"
#include "driver/fmu_instance.h"

// ---- state machine -----------------------------------------------------------------
// Common error exit: ends the instance (terminating it when it ran); always fmi2Error.
fmi2Status terminateOnError(FmuInstance *instance);
fmi2Status fmiInitialize(FmuInstance *instance);
fmi2Status exitInitialization(FmuInstance *instance, const char *name, int32_t newState);
fmi2Status terminateModelExchange(FmuInstance *instance);
fmi2Status terminateCoSimulation(FmuInstance *instance);
// Returns the model block to the template's contents for a new run (its
// table objects destroyed, its delay buffers freed), keeping the instance's
// settings pointers and resource directory.
void renewModelData(FmuInstance *instance);
// A new number for the table objects an initialisation builds (never 0).
uint64_t newObjectsRun();
// On an instance that an error has ended: logs "<name>: not allowed after
// an error ended the instance ..." at fmi2Error and answers true. Calls that
// would carry on the run take this exit, so a host that goes on after an
// error hears an error each time instead of a warning it may ignore.
bool refusedAfterError(FmuInstance *instance, const char *name);
// On an instance that answered fmi2Fatal: logs "<name>: not allowed after
// fmi2Fatal ..." at fmi2Error and answers true. Every call but
// fmi2FreeInstance takes this exit (refusedAfterError takes it too).
bool refusedAfterFatal(FmuInstance *instance, const char *name);
// Marks the instance unusable; answers fmi2Fatal.
fmi2Status endFatally(FmuInstance *instance);
// A function of one interface type called on an instance of the other: logs
// "<name>: only allowed for fmuType <type>" at fmi2Error and answers true.
bool wrongInterfaceType(FmuInstance *instance, int32_t requiredType, const char *name);

// ---- instance life ---------------------------------------------------------------
void fmiFreeModelInstance(FmuInstance *instance);
char *copyInstanceName(const fmi2CallbackFunctions *functions, const char *name);

// ---- value access (bodies of the getters and setters) -----------------------------
// The double a reference names (the time included), or null when the kind
// cannot be read by the numeric getters or the index lies outside its array.
double *numericSlot(FmuInstance *instance, fmi2ValueReference vr);
fmi2Status fmiGetReal(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]);
fmi2Status fmiGetInteger(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]);
fmi2Status fmiGetBoolean(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]);
fmi2Status fmiSetReal(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]);
fmi2Status fmiSetInteger(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]);
fmi2Status fmiSetBoolean(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[]);
// ---- external libraries ----------------------------------------------------------------
void loadExternalLibraries(const char *const *list, void ***handles, int load, const char *modulePath);

// ---- Co-Simulation results ---------------------------------------------------------
// The host's status for a Co-Simulation result: a failure that ends the
// instance terminates it (fmi2Error), a fatal one makes it unusable; any
// other result is passed on.
inline fmi2Status fromCosim(FmuInstance *instance, CosimStatus status) {
    if (status == COSIM_END_INSTANCE) return terminateOnError(instance);
    if (status == COSIM_FATAL) return endFatally(instance);
    return static_cast<fmi2Status>(status);
}
