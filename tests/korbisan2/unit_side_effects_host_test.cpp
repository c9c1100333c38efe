// Both units as a host drives them: a directional derivative, refused or
// answered, leaves the run exactly as it was, and an input ramp holds over a whole
// Co-Simulation step although events happen inside it.
#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"

namespace {

// Started at once: Model Exchange in continuous-time mode, Co-Simulation
// ready to step; logging off, so that the refusals' texts are the only ones.
struct Instance : LoadedUnit {
    Instance(const std::string &unit, fmi2Type type) : LoadedUnit(unit, type, fmi2False) {
        if (c != nullptr) start(type);
    }
};

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<fmi2ValueReference> statesOf(const std::string &unit) {
    const int n = unit == "Vantrel" ? vantrel::kStateCount : korbisan2::kStateCount;
    std::vector<fmi2ValueReference> states;
    for (int i = 0; i < n; ++i) states.push_back(encodeReference(KIND_STATE, i, LEVEL_STATE));
    return states;
}

struct RefusedCase {
    const char *name;
    const char *unit;
    fmi2Type type;
    std::vector<fmi2ValueReference> known, unknown;
    const char *refusal;   // the start of the message
    double step;           // Co-Simulation communication step
};

void PrintTo(const RefusedCase &k, std::ostream *os) { *os << k.name; }

class RefusedDirectionalDerivative : public ::testing::TestWithParam<RefusedCase> {};

// Two instances run side by side; one is asked for a directional derivative
// it must refuse (a known it cannot perturb, or an unknown it has not), after
// its first step. Its states, derivatives and outputs stay bit for bit those
// of the other instance, then and over the steps after.
TEST_P(RefusedDirectionalDerivative, LeavesTheRunAsItWas) {
    const RefusedCase &k = GetParam();
    Instance asked(k.unit, k.type), plain(k.unit, k.type);
    ASSERT_NE(asked.c, nullptr);
    ASSERT_NE(plain.c, nullptr);
    std::vector<fmi2ValueReference> observed = statesOf(k.unit);
    observed.insert(observed.end(), k.unknown.begin(), k.unknown.end() - 1);   // the last may be invalid
    const bool cs = k.type == fmi2CoSimulation;
    if (cs) {
        ASSERT_EQ(asked.fmi.fmi2DoStep(asked.c, 0, k.step, fmi2True), fmi2OK) << asked.host.dump();
        ASSERT_EQ(plain.fmi.fmi2DoStep(plain.c, 0, k.step, fmi2True), fmi2OK);
    }
    const std::vector<double> seed(k.known.size(), 1.0);
    std::vector<double> result(k.unknown.size(), -7);
    asked.host.clear();
    EXPECT_EQ(asked.fmi.fmi2GetDirectionalDerivative(asked.c, k.unknown.data(), k.unknown.size(), k.known.data(),
                                                     k.known.size(), seed.data(), result.data()),
              fmi2Error);
    EXPECT_FALSE(asked.host.firstContaining(std::string("fmi2GetDirectionalDerivative: ") + k.refusal).empty())
        << asked.host.dump();
    EXPECT_TRUE(sameBits(asked.get(observed), plain.get(observed)));
    if (!cs) {
        const size_t nx = statesOf(k.unit).size();
        std::vector<double> fa(nx), fp(nx);
        ASSERT_EQ(asked.fmi.fmi2GetDerivatives(asked.c, fa.data(), nx), fmi2OK);
        ASSERT_EQ(plain.fmi.fmi2GetDerivatives(plain.c, fp.data(), nx), fmi2OK);
        EXPECT_TRUE(sameBits(fa, fp));
        return;
    }
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(asked.fmi.fmi2DoStep(asked.c, step * k.step, k.step, fmi2True), fmi2OK) << asked.host.dump();
        ASSERT_EQ(plain.fmi.fmi2DoStep(plain.c, step * k.step, k.step, fmi2True), fmi2OK);
        EXPECT_TRUE(sameBits(asked.get(observed), plain.get(observed)));
    }
}

const char *const kKnownRefused = "vKnown_ref[1] = #r";
const char *const kUnknownRefused = "vUnknown_ref[1] = #r";

INSTANTIATE_TEST_SUITE_P(
    BothUnits, RefusedDirectionalDerivative,
    ::testing::Values(
        RefusedCase{"Vantrel_CS_output", "Vantrel", fmi2CoSimulation, {vantrel::pipe_T, vantrel::dTPipe},
                    {vantrel::der_pipe_T, vantrel::dTPipe}, kKnownRefused, 0.2},
        RefusedCase{"Vantrel_CS_derivative", "Vantrel", fmi2CoSimulation, {vantrel::speed_phi, vantrel::der_pipe_T},
                    {vantrel::der_pipe_T, vantrel::dTPipe}, kKnownRefused, 0.2},
        RefusedCase{"Vantrel_CS_unknown", "Vantrel", fmi2CoSimulation, {vantrel::pipe_T},
                    {vantrel::der_pipe_T, 0x51FFFFFFu}, kUnknownRefused, 0.2},
        RefusedCase{"Vantrel_ME_output", "Vantrel", fmi2ModelExchange, {vantrel::pipe_T, vantrel::dTPipe},
                    {vantrel::der_pipe_T, vantrel::dTPipe}, kKnownRefused, 0},
        RefusedCase{"Korbisan2_CS_output", "Korbisan2", fmi2CoSimulation, {korbisan2::TDryBul, korbisan2::Pel},
                    {korbisan2::der_heaCap_T, korbisan2::Pel}, kKnownRefused, 60},
        RefusedCase{"Korbisan2_CS_derivative", "Korbisan2", fmi2CoSimulation,
                    {korbisan2::heaCap_T, korbisan2::der_heaCap_T}, {korbisan2::der_heaCap_T, korbisan2::Pel},
                    kKnownRefused, 60},
        RefusedCase{"Korbisan2_CS_unknown", "Korbisan2", fmi2CoSimulation, {korbisan2::TDryBul},
                    {korbisan2::Pel, 0xF1000000u}, kUnknownRefused, 60},
        RefusedCase{"Korbisan2_ME_output", "Korbisan2", fmi2ModelExchange, {korbisan2::heaCap_T, korbisan2::Pel},
                    {korbisan2::der_heaCap_T, korbisan2::Pel}, kKnownRefused, 0}),
    [](const auto &info) { return std::string(info.param.name); });

struct AnsweredCase {
    const char *name;
    const char *unit;
    fmi2Type type;
    std::vector<fmi2ValueReference> known, unknown;
    double step;   // Co-Simulation communication step
};

void PrintTo(const AnsweredCase &k, std::ostream *os) { *os << k.name; }

class AnsweredDirectionalDerivative : public ::testing::TestWithParam<AnsweredCase> {};

// Two instances at tolerance 1e-6 side by side; one is asked for directional
// derivatives (which perturb states, inputs or parameters and evaluate the
// model there) at every other communication point or time. Its states,
// derivatives and outputs stay bit for bit those of the other instance: the
// call neither restarts the integration nor moves anything the run goes on
// from.
TEST_P(AnsweredDirectionalDerivative, LeavesTheRunAsItWas) {
    const AnsweredCase &k = GetParam();
    LoadedUnit asked(k.unit, k.type, fmi2False), plain(k.unit, k.type, fmi2False);
    ASSERT_NE(asked.c, nullptr);
    ASSERT_NE(plain.c, nullptr);
    const bool cs = k.type == fmi2CoSimulation;
    for (LoadedUnit *u : {&asked, &plain}) {
        // Model Exchange takes no tolerance (a warning).
        ASSERT_EQ(u->fmi.fmi2SetupExperiment(u->c, cs, 1e-6, 0, fmi2False, 0), fmi2OK);
        ASSERT_EQ(u->fmi.fmi2EnterInitializationMode(u->c), fmi2OK) << u->host.dump();
        ASSERT_EQ(u->fmi.fmi2ExitInitializationMode(u->c), fmi2OK) << u->host.dump();
        if (!cs) {
            fmi2EventInfo info{};
            ASSERT_EQ(u->fmi.fmi2NewDiscreteStates(u->c, &info), fmi2OK);
            ASSERT_EQ(u->fmi.fmi2EnterContinuousTimeMode(u->c), fmi2OK);
        }
    }
    std::vector<fmi2ValueReference> observed = statesOf(k.unit);
    observed.insert(observed.end(), k.unknown.begin(), k.unknown.end());
    const size_t nx = statesOf(k.unit).size();
    const std::vector<double> seed(k.known.size(), 1.0);
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE(step);
        if (step % 2 == 0) {
            std::vector<double> result(k.unknown.size(), -7);
            ASSERT_EQ(asked.fmi.fmi2GetDirectionalDerivative(asked.c, k.unknown.data(), k.unknown.size(),
                                                             k.known.data(), k.known.size(), seed.data(),
                                                             result.data()),
                      fmi2OK)
                << asked.host.dump();
        }
        if (cs) {
            ASSERT_EQ(asked.fmi.fmi2DoStep(asked.c, step * k.step, k.step, fmi2True), fmi2OK) << asked.host.dump();
            ASSERT_EQ(plain.fmi.fmi2DoStep(plain.c, step * k.step, k.step, fmi2True), fmi2OK);
        } else {
            std::vector<double> fa(nx), fp(nx);
            ASSERT_EQ(asked.fmi.fmi2GetDerivatives(asked.c, fa.data(), nx), fmi2OK);
            ASSERT_EQ(plain.fmi.fmi2GetDerivatives(plain.c, fp.data(), nx), fmi2OK);
            EXPECT_TRUE(sameBits(fa, fp));
            // An explicit Euler step, the same on both.
            std::vector<double> x = plain.get(statesOf(k.unit));
            for (size_t i = 0; i < nx; ++i) x[i] += k.step * fp[i];
            const double t = (step + 1) * k.step;
            for (LoadedUnit *u : {&asked, &plain}) {
                ASSERT_EQ(u->fmi.fmi2SetTime(u->c, t), fmi2OK);
                ASSERT_EQ(u->fmi.fmi2SetContinuousStates(u->c, x.data(), nx), fmi2OK);
            }
        }
        EXPECT_TRUE(sameBits(asked.get(observed), plain.get(observed)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothUnits, AnsweredDirectionalDerivative,
    ::testing::Values(
        AnsweredCase{"Vantrel_CS_states", "Vantrel", fmi2CoSimulation,
                     {vantrel::pipe_T, vantrel::heatCapacitor_T, vantrel::speed_phi},
                     {vantrel::der_pipe_T, vantrel::der_heatCapacitor_T, vantrel::dTPipe}, 0.1},
        AnsweredCase{"Vantrel_CS_parameter", "Vantrel", fmi2CoSimulation, {vantrel::heatFlow_Q_flow},
                     {vantrel::der_heatCapacitor_T, vantrel::dTCapacitorAmbient}, 0.1},
        AnsweredCase{"Korbisan2_ME_input_and_state", "Korbisan2", fmi2ModelExchange,
                     {korbisan2::TDryBul, korbisan2::heaCap_T}, {korbisan2::der_heaCap_T, korbisan2::Pel}, 0.01},
        AnsweredCase{"Korbisan2_CS_input_and_state", "Korbisan2", fmi2CoSimulation,
                     {korbisan2::TDryBul, korbisan2::heaCap_T}, {korbisan2::der_heaCap_T, korbisan2::Pel}, 600},
        AnsweredCase{"Korbisan2_CS_parameter", "Korbisan2", fmi2CoSimulation, {korbisan2::heaCap_C},
                     {korbisan2::der_heaCap_T, korbisan2::Pel}, 600}),
    [](const auto &info) { return std::string(info.param.name); });

// Where in a life the directional derivative is asked.
enum class Phase {
    Initialization,           // initialisation mode
    FirstEventBeforeUpdate,   // event mode after the initialisation, before fmi2NewDiscreteStates
    FirstEventAfterUpdate,    // the same event mode once the iteration has converged
    ContinuousTime,
    EventBeforeUpdate,        // a later event mode, before its fmi2NewDiscreteStates
};

struct PhaseCase {
    std::string name;
    const char *unit;
    Phase phase;
    std::vector<fmi2ValueReference> known, unknown;
    double step;   // explicit Euler step between the two events
};

void PrintTo(const PhaseCase &k, std::ostream *os) { *os << k.name; }

class DirectionalDerivativeInPhase : public ::testing::TestWithParam<PhaseCase> {};

// Two Model Exchange instances live the same life (initialisation, the first
// event iteration, Euler steps, a second event, steps again); one is asked
// for a directional derivative in one phase of it. An evaluation in event
// mode before fmi2NewDiscreteStates is the event iteration's first pass: the
// perturbed ones must not take its place. After the call, and at every point
// of the life after it, the asked instance's states, derivatives, event
// indicators and unknowns are those of the other, bit for bit.
TEST_P(DirectionalDerivativeInPhase, LeavesTheLifeAsItWas) {
    const PhaseCase &k = GetParam();
    LoadedUnit asked(k.unit, fmi2ModelExchange, fmi2False), plain(k.unit, fmi2ModelExchange, fmi2False);
    ASSERT_NE(asked.c, nullptr);
    ASSERT_NE(plain.c, nullptr);
    const size_t nx = asked.states(), nz = asked.eventIndicators();
    const std::vector<double> seed(k.known.size(), 1.0);
    auto ask = [&](Phase phase) {
        if (phase != k.phase) return;
        std::vector<double> result(k.unknown.size(), -7);
        ASSERT_EQ(asked.fmi.fmi2GetDirectionalDerivative(asked.c, k.unknown.data(), k.unknown.size(), k.known.data(),
                                                         k.known.size(), seed.data(), result.data()),
                  fmi2OK)
            << asked.host.dump();
    };
    auto both = [&](const char *what, auto call) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(asked), fmi2OK) << asked.host.dump();
        EXPECT_EQ(call(plain), fmi2OK) << plain.host.dump();
    };
    // The derivatives, indicators and unknowns are read first, while the
    // states are read in every phase.
    auto same = [&](const char *where, bool derivatives) {
        SCOPED_TRACE(where);
        if (derivatives) {
            std::vector<double> fa(nx), fp(nx), za(nz), zp(nz);
            ASSERT_EQ(asked.fmi.fmi2GetDerivatives(asked.c, fa.data(), nx), fmi2OK) << asked.host.dump();
            ASSERT_EQ(plain.fmi.fmi2GetDerivatives(plain.c, fp.data(), nx), fmi2OK);
            EXPECT_TRUE(sameBits(fa, fp)) << "derivatives";
            ASSERT_EQ(asked.fmi.fmi2GetEventIndicators(asked.c, za.data(), nz), fmi2OK) << asked.host.dump();
            ASSERT_EQ(plain.fmi.fmi2GetEventIndicators(plain.c, zp.data(), nz), fmi2OK);
            size_t differing = 0, first = nz;
            for (size_t i = 0; i < nz; ++i)
                if (std::memcmp(&za[i], &zp[i], sizeof(double)) != 0 && differing++ == 0) first = i;
            EXPECT_EQ(differing, 0u) << "event indicators differ, the first z[" << first << "] = "
                                     << std::setprecision(17) << (first < nz ? za[first] : 0) << " where the other has "
                                     << (first < nz ? zp[first] : 0);
        }
        EXPECT_TRUE(sameBits(asked.get(k.unknown), plain.get(k.unknown))) << "unknowns";
        EXPECT_TRUE(sameBits(asked.get(statesOf(k.unit)), plain.get(statesOf(k.unit)))) << "states";
    };
    auto iterate = [&](LoadedUnit &u) {
        fmi2EventInfo info{};
        int passes = 0;
        fmi2Status status = fmi2OK;
        do status = u.fmi.fmi2NewDiscreteStates(u.c, &info);
        while (status == fmi2OK && info.newDiscreteStatesNeeded && ++passes < 100);
        return status;
    };
    auto euler = [&](int steps, double from) {
        for (int s = 1; s <= steps; ++s) {
            std::vector<double> f(nx);
            ASSERT_EQ(plain.fmi.fmi2GetDerivatives(plain.c, f.data(), nx), fmi2OK);
            std::vector<double> x = plain.get(statesOf(k.unit));
            for (size_t i = 0; i < nx; ++i) x[i] += k.step * f[i];
            both("fmi2SetTime", [&](LoadedUnit &u) { return u.fmi.fmi2SetTime(u.c, from + s * k.step); });
            both("fmi2SetContinuousStates",
                 [&](LoadedUnit &u) { return u.fmi.fmi2SetContinuousStates(u.c, x.data(), nx); });
            fmi2Boolean enter = fmi2False, terminate = fmi2False;
            both("fmi2CompletedIntegratorStep", [&](LoadedUnit &u) {
                return u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &enter, &terminate);
            });
            same("after an Euler step", true);
        }
    };

    both("fmi2SetupExperiment", [](LoadedUnit &u) { return u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0); });
    both("fmi2EnterInitializationMode", [](LoadedUnit &u) { return u.fmi.fmi2EnterInitializationMode(u.c); });
    ask(Phase::Initialization);
    if (k.phase == Phase::Initialization) same("in initialisation mode", false);
    both("fmi2ExitInitializationMode", [](LoadedUnit &u) { return u.fmi.fmi2ExitInitializationMode(u.c); });
    ask(Phase::FirstEventBeforeUpdate);
    both("the first event iteration", iterate);
    same("after the first event iteration", true);
    ask(Phase::FirstEventAfterUpdate);
    same("in event mode after the iteration", true);
    both("fmi2EnterContinuousTimeMode", [](LoadedUnit &u) { return u.fmi.fmi2EnterContinuousTimeMode(u.c); });
    ask(Phase::ContinuousTime);
    same("in continuous-time mode", true);
    euler(3, 0);
    both("fmi2EnterEventMode", [](LoadedUnit &u) { return u.fmi.fmi2EnterEventMode(u.c); });
    ask(Phase::EventBeforeUpdate);
    both("the second event iteration", iterate);
    same("after the second event iteration", true);
    both("fmi2EnterContinuousTimeMode", [](LoadedUnit &u) { return u.fmi.fmi2EnterContinuousTimeMode(u.c); });
    euler(3, 3 * k.step);
}

std::vector<PhaseCase> phaseCases() {
    const std::pair<const char *, Phase> phases[] = {{"Initialization", Phase::Initialization},
                                                     {"FirstEventBeforeUpdate", Phase::FirstEventBeforeUpdate},
                                                     {"FirstEventAfterUpdate", Phase::FirstEventAfterUpdate},
                                                     {"ContinuousTime", Phase::ContinuousTime},
                                                     {"EventBeforeUpdate", Phase::EventBeforeUpdate}};
    std::vector<PhaseCase> cases;
    for (const auto &[label, phase] : phases) {
        cases.push_back({std::string("Korbisan2_") + label, "Korbisan2", phase, {korbisan2::TDryBul, korbisan2::heaCap_T},
                         {korbisan2::der_heaCap_T, korbisan2::Pel}, 0.01});
        cases.push_back({std::string("Vantrel_") + label, "Vantrel", phase,
                         {vantrel::pipe_T, vantrel::heatCapacitor_T, vantrel::speed_phi},
                         {vantrel::der_pipe_T, vantrel::der_heatCapacitor_T, vantrel::dTPipe}, 0.01});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothUnits, DirectionalDerivativeInPhase, ::testing::ValuesIn(phaseCases()),
                         [](const auto &info) { return info.param.name; });

// The heat-pump unit's outdoor temperature ramps by 0.01 K/s over a minute;
// the controller's events in the first seconds do not stop it.
TEST(InputRamp, HoldsOverTheWholeStep) {
    Instance u("Korbisan2", fmi2CoSimulation);
    ASSERT_NE(u.c, nullptr);
    const fmi2ValueReference t = korbisan2::TDryBul;
    const double start = 270, slope = 0.01;
    const fmi2Integer order = 1;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &t, 1, &start), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2SetRealInputDerivatives(u.c, &t, 1, &order, &slope), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 0, 60, fmi2True), fmi2OK) << u.host.dump();
    EXPECT_NEAR(u.get(t), 270.6, 1e-12);
}

}  // namespace
