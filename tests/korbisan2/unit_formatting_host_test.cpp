// Both units, both interface types, logging off: a valid call formats
// nothing. Its messages at fmi2OK are dropped before their text is written,
// and the name of a value a setter checks is written only when the value is
// refused; a host calls the setters many thousand times per second of
// simulated time.
//
// This program defines vsnprintf, which the units take from the C library:
// its definition is exported, so that it stands in for the library's in the
// units loaded here, counts the calls made from a unit's code, and hands each
// to the library's own.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "vex/value_reference.h"

namespace {

std::atomic<long> formatsInUnits{0};

// Whether the code at `address` belongs to one of the units.
bool inUnit(const void *address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    const std::string file = info.dli_fname;
    for (const char *name : {"Vantrel", "Korbisan2"})
        if (file == modelUnit(name).library) return true;
    return false;
}

using Formatter = int (*)(char *, size_t, const char *, va_list);

Formatter libraryFormatter() {
    static const Formatter next = reinterpret_cast<Formatter>(dlsym(RTLD_NEXT, "vsnprintf"));
    return next;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int vsnprintf(char *s, size_t n, const char *format,
                                                                va_list args) noexcept {
    if (inUnit(__builtin_return_address(0))) formatsInUnits.fetch_add(1, std::memory_order_relaxed);
    return libraryFormatter()(s, n, format, args);
}

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TypeCase {
    const char *unit;
    fmi2Type type;
};

void PrintTo(const TypeCase &k, std::ostream *os) { *os << k.unit << (k.type == fmi2ModelExchange ? " ME" : " CS"); }

struct Call {
    const char *name;
    int types;   // 1 Model Exchange, 2 Co-Simulation, 3 both
    std::function<fmi2Status(LoadedUnit &)> call;
};

// A parameter a host may set in every state in both units (idealPump.dp0,
// heaCap.C).
const fmi2ValueReference kParameter = encodeReference(KIND_PARAMETER, 8, LEVEL_PARAMETER);
const fmi2ValueReference kState = encodeReference(KIND_STATE, 0, LEVEL_STATE);

// The calls whose arguments are checked by value, each valid.
const Call kValidCalls[] = {
    {"fmi2SetReal", 3,
     [](LoadedUnit &u) {
         const double value = u.get(kParameter);
         return u.fmi.fmi2SetReal(u.c, &kParameter, 1, &value);
     }},
    {"fmi2GetReal", 3,
     [](LoadedUnit &u) {
         double value = 0;
         return u.fmi.fmi2GetReal(u.c, &kState, 1, &value);
     }},
    {"fmi2SetTime", 1, [](LoadedUnit &u) { return u.fmi.fmi2SetTime(u.c, 1e-3); }},
    {"fmi2SetContinuousStates", 1,
     [](LoadedUnit &u) {
         std::vector<double> x(u.states());
         u.fmi.fmi2GetContinuousStates(u.c, x.data(), x.size());
         return u.fmi.fmi2SetContinuousStates(u.c, x.data(), x.size());
     }},
    {"fmi2GetDerivatives", 1,
     [](LoadedUnit &u) {
         std::vector<double> f(u.states());
         return u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size());
     }},
    {"fmi2SetRealInputDerivatives", 2,
     [](LoadedUnit &u) {
         if (u.name != "Korbisan2") return fmi2OK;   // the other unit has no input
         const fmi2ValueReference input = korbisan2::TDryBul;
         const fmi2Integer order = 1;
         const double slope = 0;
         return u.fmi.fmi2SetRealInputDerivatives(u.c, &input, 1, &order, &slope);
     }},
    {"fmi2DoStep", 2, [](LoadedUnit &u) { return u.fmi.fmi2DoStep(u.c, 0, 1e-3, fmi2True); }},
};

class ValidCalls : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ValidCalls, FormatNothing) {
    const TypeCase &k = GetParam();
    const int type = k.type == fmi2ModelExchange ? 1 : 2;
    LoadedUnit u(k.unit, k.type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    u.start(k.type);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (const Call &c : kValidCalls) {
        if ((c.types & type) == 0) continue;
        SCOPED_TRACE(c.name);
        const long before = formatsInUnits.load();
        EXPECT_EQ(c.call(u), fmi2OK) << u.host.dump();
        EXPECT_EQ(formatsInUnits.load() - before, 0) << "texts formatted by a valid call";
    }
    // The count sees what the unit formats: a refused value is said.
    const long before = formatsInUnits.load();
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &kParameter, 1, &kNaN), fmi2Error);
    EXPECT_GT(formatsInUnits.load() - before, 0) << "the unit's formatting is not seen here";
}

INSTANTIATE_TEST_SUITE_P(BothUnitsBothTypes, ValidCalls,
                         ::testing::Values(TypeCase{"Vantrel", fmi2ModelExchange},
                                           TypeCase{"Vantrel", fmi2CoSimulation},
                                           TypeCase{"Korbisan2", fmi2ModelExchange},
                                           TypeCase{"Korbisan2", fmi2CoSimulation}),
                         [](const auto &info) {
                             return std::string(info.param.unit) +
                                    (info.param.type == fmi2ModelExchange ? "_ME" : "_CS");
                         });

}  // namespace
