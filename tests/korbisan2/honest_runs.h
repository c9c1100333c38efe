// What the tests of honest images share: the values a run computes, a
// host's steps of both interface types that record them, the comparison bit
// for bit, and an image restored as a host restores one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_arrays.h"

inline size_t auxiliariesOf(const std::string &unit) { return unit == "Vantrel" ? 154 : 3475; }

// The states, outputs and auxiliaries: everything a run computes.
inline std::vector<fmi2ValueReference> observedOf(const std::string &unit) {
    const UnitSizes n = sizesOf(unit);
    std::vector<fmi2ValueReference> refs = referencesOf(KIND_STATE, LEVEL_STATE, n.nX);
    for (const auto &more : {referencesOf(KIND_OUTPUT, LEVEL_OUTPUT, n.nY),
                             referencesOf(KIND_AUXILIARY, LEVEL_AUXILIARY, auxiliariesOf(unit))})
        refs.insert(refs.end(), more.begin(), more.end());
    return refs;
}

// The error messages the host was given.
inline std::vector<std::string> errorsOf(const FmiHost &host) {
    std::vector<std::string> errors;
    for (const LogLine &line : host.snapshot())
        if (line.status >= fmi2Error) errors.push_back(line.message);
    return errors;
}

// What a run computed after each of its steps; `ok` whether every call
// answered fmi2OK (the samples end with the step whose call did not).
struct Steps {
    bool ok = true;
    Samples samples;
};

inline bool eventIteration(LoadedUnit &u) {
    fmi2EventInfo info{};
    int passes = 0;
    do {
        if (u.fmi.fmi2NewDiscreteStates(u.c, &info) != fmi2OK) return false;
    } while (info.newDiscreteStatesNeeded && !info.terminateSimulation && ++passes < 100);
    return !info.terminateSimulation && u.fmi.fmi2EnterContinuousTimeMode(u.c) == fmi2OK;
}

inline Steps advance(LoadedUnit &u, fmi2Type type, double t0, double h, int steps) {
    Steps run;
    const std::vector<fmi2ValueReference> observed = observedOf(u.name);
    const size_t nx = u.states(), nz = u.eventIndicators();
    std::vector<double> x(nx), dx(nx), z(nz), zBefore(nz), values(observed.size());
    auto ok = [&](fmi2Status status) { return run.ok = run.ok && status == fmi2OK; };
    if (type == fmi2ModelExchange && !ok(u.fmi.fmi2GetEventIndicators(u.c, zBefore.data(), nz))) return run;
    for (int k = 0; k < steps; ++k) {
        const double t = t0 + k * h, next = t0 + (k + 1) * h;
        if (type == fmi2CoSimulation) {
            if (!ok(u.fmi.fmi2DoStep(u.c, t, h, fmi2True))) return run;
        } else {
            fmi2Boolean event = fmi2False, terminate = fmi2False;
            if (!ok(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx)) ||
                !ok(u.fmi.fmi2GetDerivatives(u.c, dx.data(), nx)))
                return run;
            for (size_t i = 0; i < nx; ++i) x[i] += h * dx[i];
            if (!ok(u.fmi.fmi2SetTime(u.c, next)) || !ok(u.fmi.fmi2SetContinuousStates(u.c, x.data(), nx)) ||
                !ok(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &event, &terminate)) ||
                !ok(u.fmi.fmi2GetEventIndicators(u.c, z.data(), nz)))
                return run;
            for (size_t i = 0; i < nz; ++i) event = event || (z[i] > 0) != (zBefore[i] > 0);
            if (event && (!ok(u.fmi.fmi2EnterEventMode(u.c)) || !ok(eventIteration(u) ? fmi2OK : fmi2Error) ||
                          !ok(u.fmi.fmi2GetEventIndicators(u.c, z.data(), nz))))
                return run;
            zBefore = z;
        }
        if (!ok(u.fmi.fmi2GetReal(u.c, observed.data(), observed.size(), values.data()))) return run;
        std::vector<double> sample{next};
        sample.insert(sample.end(), values.begin(), values.end());
        run.samples.push_back(sample);
    }
    return run;
}

// Bit for bit, NaN included; the first difference is named.
inline void expectSameBits(const Steps &a, const Steps &b, const std::string &what) {
    EXPECT_EQ(a.ok, b.ok) << what;
    if (a.samples.size() != b.samples.size()) {
        ADD_FAILURE() << what << ": " << a.samples.size() << " steps against " << b.samples.size();
        return;
    }
    for (size_t k = 0; k < a.samples.size(); ++k)
        for (size_t i = 0; i < a.samples[k].size(); ++i)
            if (std::memcmp(&a.samples[k][i], &b.samples[k][i], sizeof(double)) != 0) {
                ADD_FAILURE() << what << ": at t = " << a.samples[k][0] << ", observed value " << i - 1 << ": "
                              << a.samples[k][i] << " against " << b.samples[k][i];
                return;
            }
}

// The image restored into `into` as a host restores one (deserialised into a
// new state, restored, freed): every call answers fmi2OK and no message at
// fmi2Error comes with them. False where a call did not.
inline bool restoresQuietly(LoadedUnit &into, const Bytes &image) {
    fmi2FMUstate loaded = nullptr;
    const bool restored = into.fmi.fmi2DeSerializeFMUstate(into.c, image.data(), image.size(), &loaded) == fmi2OK &&
                          into.fmi.fmi2SetFMUstate(into.c, loaded) == fmi2OK;
    EXPECT_TRUE(restored) << into.host.dump();
    if (loaded != nullptr) {
        EXPECT_EQ(into.fmi.fmi2FreeFMUstate(into.c, &loaded), fmi2OK);
    }
    EXPECT_EQ(errorsOf(into.host), std::vector<std::string>{});
    return restored;
}

