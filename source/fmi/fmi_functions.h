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
// Marks the instance unusable; answers fmi2Fatal.
fmi2Status endFatally(FmuInstance *instance);

// ---- instance life ---------------------------------------------------------------
void fmiFreeModelInstance(FmuInstance *instance);
char *copyInstanceName(const fmi2CallbackFunctions *functions, const char *name);

// ---- value access (bodies of the getters and setters) -----------------------------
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
