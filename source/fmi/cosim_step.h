// Co-Simulation stepping with the CVODE integrator, as the FMI layer calls it.
// Implemented in cosim_*.cpp.
#pragma once

#include "fmi/fmu_instance.h"

// Body of fmi2DoStep.
fmi2Status cosimDoStep(FmuInstance *instance, double currentCommunicationPoint, double communicationStepSize,
                       int noSetFMUStatePriorToCurrentCommunicationPoint);
// Co-Simulation entry into initialisation mode: stores the stop time, runs the
// first initialisation call (fmiInitialize) and creates the integrator.
fmi2Status initializeCoSimulation(FmuInstance *instance, double tolerance, double startTime,
                                  int32_t stopTimeDefined, double stopTime);
// Prints the integrator statistics and releases the integrator record.
void integratorEnd(FmuInstance *instance);
// A setter changed input `index` of a Co-Simulation instance: the integrator's
// inputBase takes the new value.
void keepInputValue(FmuInstance *instance, uint64_t index, double value);
// Input and output derivatives of Co-Simulation (work on the integrator record).
fmi2Status cosimSetRealInputDerivatives(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], const fmi2Real value[]);
fmi2Status cosimGetRealOutputDerivatives(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                                         const fmi2Integer order[], fmi2Real value[]);
// Integrator state travelling with FMU-state copies.
int saveIntegratorState(FmuInstance *instance, FmuInstance *state);
fmi2Status restoreIntegratorState(FmuInstance *state, FmuInstance *instance);
void freeStateIntegrator(FmuInstance *instance, FmuInstance *state);
