// A host that saves an instance's state as bytes and restores it into a new
// instance: the image functions, and fixed-step stepping that is the same for
// every instance, so that two runs from the same state can be compared.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host_callbacks.h"
#include "unit_loader.h"
#include "vex/image_seal.h"

using Bytes = std::vector<char>;
using Samples = std::vector<std::vector<double>>;   // per step: time, then the observed values

// The image of a saved state (empty after a failure, recorded with gtest).
inline Bytes serializeState(const FmiUnit &api, fmi2Component c, fmi2FMUstate state) {
    size_t size = 0;
    EXPECT_EQ(api.fmi2SerializedFMUstateSize(c, state, &size), fmi2OK);
    Bytes image(size);
    if (size == 0) return {};
    EXPECT_EQ(api.fmi2SerializeFMUstate(c, state, image.data(), size), fmi2OK);
    return image;
}

// Restores an image as a host does: deserialised into a new state, set,
// freed; every call fmi2OK (recorded with gtest, with the host's log where
// it is given).
inline void restoreImage(const FmiUnit &api, fmi2Component c, const Bytes &image, const FmiHost *host = nullptr) {
    fmi2FMUstate read = nullptr;
    ASSERT_EQ(api.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &read), fmi2OK)
        << (host != nullptr ? host->dump() : "");
    ASSERT_EQ(api.fmi2SetFMUstate(c, read), fmi2OK) << (host != nullptr ? host->dump() : "");
    ASSERT_EQ(api.fmi2FreeFMUstate(c, &read), fmi2OK);
}

// Seals an image again after a test changed bytes of the state behind its
// seal, as a host that edits an image would: the unit then reads the edited
// values instead of refusing a changed byte.
inline void resealImage(Bytes &image, const char *guid) {
    if (image.size() < image_seal::kHeaderSize) return;
    image_seal::seal(reinterpret_cast<unsigned char *>(image.data()), image.size() - image_seal::kHeaderSize, guid);
}

// Seals an image as a unit that writes format `version` would (a unit reads
// the versions from image_seal::kOldestFormatVersion on): the header names
// the version and the digest is seeded with it.
inline void resealImageAs(Bytes &image, const char *guid, uint32_t version) {
    if (image.size() < image_seal::kHeaderSize) return;
    auto *bytes = reinterpret_cast<unsigned char *>(image.data());
    const size_t body = image.size() - image_seal::kHeaderSize;
    image_seal::seal(bytes, body, guid);
    image_seal::detail::putLittle(bytes + 8, version, 4);
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical,
                             image_seal::detail::digest(bytes, bytes + image_seal::kHeaderSize, body, guid, version));
    std::memcpy(bytes + 32, canonical.digest, sizeof canonical.digest);
}

// Steps from t0 to t1 in steps of h and samples the observed values after
// each step. Model Exchange: explicit Euler with an event update whenever the
// unit asks for one or an event indicator changes sign; Co-Simulation: one
// fmi2DoStep per step.
inline Samples stepAndSample(const FmiUnit &api, fmi2Component c, fmi2Type type, size_t nx, size_t nz, double t0,
                             double t1, double h, const std::vector<fmi2ValueReference> &observed) {
    Samples samples;
    std::vector<double> x(nx + 1), dx(nx + 1), z(nz + 1), zBefore(nz + 1), values(observed.size());
    if (type == fmi2ModelExchange && nz > 0) {
        EXPECT_EQ(api.fmi2GetEventIndicators(c, zBefore.data(), nz), fmi2OK);
    }
    int steps = static_cast<int>(std::lround((t1 - t0) / h));
    for (int k = 0; k < steps; ++k) {
        double t = t0 + k * h, next = t0 + (k + 1) * h;
        if (type == fmi2CoSimulation) {
            if (api.fmi2DoStep(c, t, next - t, fmi2True) != fmi2OK) {
                ADD_FAILURE() << "fmi2DoStep at " << t;
                return samples;
            }
        } else {
            EXPECT_EQ(api.fmi2GetContinuousStates(c, x.data(), nx), fmi2OK);
            EXPECT_EQ(api.fmi2GetDerivatives(c, dx.data(), nx), fmi2OK);
            for (size_t i = 0; i < nx; ++i) x[i] += (next - t) * dx[i];
            EXPECT_EQ(api.fmi2SetTime(c, next), fmi2OK);
            EXPECT_EQ(api.fmi2SetContinuousStates(c, x.data(), nx), fmi2OK);
            fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
            EXPECT_EQ(api.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate), fmi2OK);
            bool crossed = false;
            if (nz > 0) {
                EXPECT_EQ(api.fmi2GetEventIndicators(c, z.data(), nz), fmi2OK);
                for (size_t i = 0; i < nz; ++i) crossed = crossed || (z[i] > 0) != (zBefore[i] > 0);
            }
            if (enterEventMode || crossed) {
                EXPECT_EQ(api.fmi2EnterEventMode(c), fmi2OK);
                fmi2EventInfo info{};
                do EXPECT_EQ(api.fmi2NewDiscreteStates(c, &info), fmi2OK);
                while (info.newDiscreteStatesNeeded && !info.terminateSimulation);
                EXPECT_EQ(api.fmi2EnterContinuousTimeMode(c), fmi2OK);
                if (nz > 0) {
                    EXPECT_EQ(api.fmi2GetEventIndicators(c, z.data(), nz), fmi2OK);
                }
            }
            zBefore = z;
        }
        EXPECT_EQ(api.fmi2GetReal(c, observed.data(), observed.size(), values.data()), fmi2OK);
        std::vector<double> sample{next};
        sample.insert(sample.end(), values.begin(), values.end());
        samples.push_back(sample);
    }
    return samples;
}

// Largest difference between two runs relative to max(1, |value|); infinity
// when their shapes differ.
inline double largestDifference(const Samples &a, const Samples &b) {
    if (a.size() != b.size()) return INFINITY;
    double worst = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size()) return INFINITY;
        for (size_t i = 0; i < a[k].size(); ++i)
            worst = std::max(worst, std::fabs(a[k][i] - b[k][i]) / std::max(1.0, std::fabs(a[k][i])));
    }
    return worst;
}
