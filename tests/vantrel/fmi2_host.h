// Host side of the FMI 2.0 C interface, as a simulation tool sees a unit: the
// exported functions, loaded from the shared library with dlopen.
#pragma once

#include <string>

#include "fmi/fmi2_types.h"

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
