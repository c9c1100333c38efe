// Host side of the FMI 2.0 C interface, as a simulation tool sees a unit: the
// platform types, the callback record and the exported functions, loaded
// from the shared library with dlopen.
#pragma once

#include <cstddef>
#include <string>

extern "C" {
typedef void *fmi2Component;
typedef void *fmi2ComponentEnvironment;
typedef void *fmi2FMUstate;
typedef unsigned int fmi2ValueReference;
typedef double fmi2Real;
typedef int fmi2Integer;
typedef int fmi2Boolean;
typedef char fmi2Char;
typedef const fmi2Char *fmi2String;

typedef enum { fmi2OK, fmi2Warning, fmi2Discard, fmi2Error, fmi2Fatal, fmi2Pending } fmi2Status;
typedef enum { fmi2ModelExchange, fmi2CoSimulation } fmi2Type;

typedef void (*fmi2CallbackLogger)(fmi2ComponentEnvironment, fmi2String instanceName, fmi2Status status,
                                   fmi2String category, fmi2String message, ...);
typedef void *(*fmi2CallbackAllocateMemory)(size_t, size_t);
typedef void (*fmi2CallbackFreeMemory)(void *);
typedef void (*fmi2StepFinished)(fmi2ComponentEnvironment, fmi2Status);

typedef struct {
    fmi2CallbackLogger logger;
    fmi2CallbackAllocateMemory allocateMemory;
    fmi2CallbackFreeMemory freeMemory;
    fmi2StepFinished stepFinished;
    fmi2ComponentEnvironment componentEnvironment;
} fmi2CallbackFunctions;

typedef struct {
    fmi2Boolean newDiscreteStatesNeeded;
    fmi2Boolean terminateSimulation;
    fmi2Boolean nominalsOfContinuousStatesChanged;
    fmi2Boolean valuesOfContinuousStatesChanged;
    fmi2Boolean nextEventTimeDefined;
    fmi2Real nextEventTime;
} fmi2EventInfo;
}

// The functions of one loaded unit.
struct Fmi2Functions {
    void *library = nullptr;
    fmi2Component (*instantiate)(fmi2String, fmi2Type, fmi2String, fmi2String, const fmi2CallbackFunctions *,
                                 fmi2Boolean, fmi2Boolean) = nullptr;
    void (*freeInstance)(fmi2Component) = nullptr;
    fmi2Status (*setupExperiment)(fmi2Component, fmi2Boolean, fmi2Real, fmi2Real, fmi2Boolean, fmi2Real) = nullptr;
    fmi2Status (*enterInitializationMode)(fmi2Component) = nullptr;
    fmi2Status (*exitInitializationMode)(fmi2Component) = nullptr;
    fmi2Status (*terminate)(fmi2Component) = nullptr;
    fmi2Status (*getReal)(fmi2Component, const fmi2ValueReference *, size_t, fmi2Real *) = nullptr;
    fmi2Status (*getBoolean)(fmi2Component, const fmi2ValueReference *, size_t, fmi2Boolean *) = nullptr;
    fmi2Status (*setReal)(fmi2Component, const fmi2ValueReference *, size_t, const fmi2Real *) = nullptr;
    fmi2Status (*setBoolean)(fmi2Component, const fmi2ValueReference *, size_t, const fmi2Boolean *) = nullptr;
    fmi2Status (*enterEventMode)(fmi2Component) = nullptr;
    fmi2Status (*newDiscreteStates)(fmi2Component, fmi2EventInfo *) = nullptr;
    fmi2Status (*enterContinuousTimeMode)(fmi2Component) = nullptr;
    fmi2Status (*completedIntegratorStep)(fmi2Component, fmi2Boolean, fmi2Boolean *, fmi2Boolean *) = nullptr;
    fmi2Status (*setTime)(fmi2Component, fmi2Real) = nullptr;
    fmi2Status (*setContinuousStates)(fmi2Component, const fmi2Real *, size_t) = nullptr;
    fmi2Status (*getDerivatives)(fmi2Component, fmi2Real *, size_t) = nullptr;
    fmi2Status (*getEventIndicators)(fmi2Component, fmi2Real *, size_t) = nullptr;
    fmi2Status (*getContinuousStates)(fmi2Component, fmi2Real *, size_t) = nullptr;
    fmi2Status (*doStep)(fmi2Component, fmi2Real, fmi2Real, fmi2Boolean) = nullptr;
};

// Loads the library once per process (later calls return the same table);
// an empty error text means success.
const Fmi2Functions &loadUnit(const std::string &path, std::string &error);
