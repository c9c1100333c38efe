// The FMI layer's own routines that its files share: the state machine's
// common exits, instance life, the bodies of the value functions and
// external libraries.
#pragma once

#include "cosim/cosim_step.h"
#include "driver/call_status.h"
#include "driver/fmu_instance.h"

// The name the instance's messages carry.
inline const char *nameOf(const FmuInstance *instance) { return instance->instanceName; }

// ---- state machine -----------------------------------------------------------------
// Common error exit: ends the instance (its run's terminal evaluation when it
// ran) but keeps what a restore needs (integrator, model block, table
// objects) until fmi2Terminate, fmi2Reset or fmi2FreeInstance; always
// CALL_ERROR.
CallStatus terminateOnError(FmuInstance *instance);
CallStatus fmiInitialize(FmuInstance *instance);
// The model's last initialisation pass; then the instance leaves
// initialisation mode (into event mode, or between steps in Co-Simulation).
CallStatus exitInitialization(FmuInstance *instance);
CallStatus terminateModelExchange(FmuInstance *instance);
CallStatus terminateCoSimulation(FmuInstance *instance);
// Returns the model block to the template's contents for a new run (its
// table objects destroyed, its delay buffers freed), keeping the instance's
// settings pointers and resource directory.
void renewModelData(FmuInstance *instance);
// The run's start values (writeRunStart) and the model's own (declare_):
// what fmi2Instantiate leaves and fmi2Reset puts back, written here once.
// The model's QiErr of declare_, 0 on success.
int32_t startRun(FmuInstance *instance);
// A new number for the table objects an initialisation builds (never 0).
uint64_t newObjectsRun();
// Keeps the instance's parameters (DP and SP) as those its table objects are
// built from (FmuInstance::builtDP says why).
void keepBuildParameters(FmuInstance *instance);
// After a parameter change of a run under way (initialisation mode
// included): builds the table objects again when the parameters differ from
// those they were built from (fmi_run_objects.cpp says why). CALL_ERROR,
// after a message, when they cannot be built; the instance then holds its
// former objects, and the caller puts the former parameters back.
// `differs`: the caller has already seen a parameter differ from the one the
// objects were built from, and nothing needs comparing.
CallStatus buildObjectsFromParameters(FmuInstance *instance, const char *name, bool differs);

// ---- instance life ---------------------------------------------------------------
void fmiFreeModelInstance(FmuInstance *instance);
char *copyInstanceName(const fmi2CallbackFunctions *functions, const char *name);

// ---- value access (bodies of the getters and setters) -----------------------------
CallStatus fmiGetReal(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]);
CallStatus fmiGetInteger(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]);
CallStatus fmiGetBoolean(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]);
// The setters' bodies leave the table objects as they are (a directional
// derivative's perturbations go through them); the exported setters build
// them again after a parameter change.
CallStatus fmiSetReal(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]);
CallStatus fmiSetInteger(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]);
CallStatus fmiSetBoolean(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[]);
// ---- external libraries ----------------------------------------------------------------
void loadExternalLibraries(const char *const *list, void ***handles, int load, const char *modulePath);
