// Both units, both interface types, as a host drives them: a call the unit
// refuses takes and gives nothing, so it answers fmi2Error (a host reads
// fmi2Warning as done and goes on with values that were never written),
// says why with its own text, and leaves the instance as it was: the next
// correct call of its mode goes through.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "vex/value_reference.h"

namespace {

using Unit = LoadedUnit;

// A value no refused getter would write: each case seeds its output with it and checks it is still
// there after the call.
const double kSentinel = -12345.0;

// One unit by name and the interface type it is instantiated as.
struct TypeCase {
    const char *unit;
    fmi2Type type;
};

// gtest prints a parameter with this in failure messages, e.g. "Korbisan2 CS".
void PrintTo(const TypeCase &k, std::ostream *os) { *os << k.unit << (k.type == fmi2ModelExchange ? " ME" : " CS"); }

// All four pairings of unit and interface type, handed to the suite through ValuesIn below.
const TypeCase kBothUnitsBothTypes[] = {{"Vantrel", fmi2ModelExchange},
                                        {"Vantrel", fmi2CoSimulation},
                                        {"Korbisan2", fmi2ModelExchange},
                                        {"Korbisan2", fmi2CoSimulation}};

// A parameter a host may set in every state in both units (idealPump.dp0,
// heaCap.C).
const fmi2ValueReference kParameter = encodeReference(KIND_PARAMETER, 8, LEVEL_PARAMETER);
// The first output, which a host may not set while the instance runs.
const fmi2ValueReference kOutput = encodeReference(KIND_OUTPUT, 0, LEVEL_OUTPUT);
// The first input; the Korbisan2 suite uses it as a variable with no directional derivative.
const fmi2ValueReference kInput = encodeReference(KIND_INPUT, 0, LEVEL_INPUT);
// Kind 7 names no array: no variable of any type.
const fmi2ValueReference kNoKind = encodeReference(7, 0, 0);

// Builds a reference as the units' messages write it: ref('r', 5) gives "#r5#", ref('s', 5) gives
// "#s5#".
std::string ref(char letter, fmi2ValueReference vr) { return "#" + std::string(1, letter) + std::to_string(vr) + "#"; }
// Builds the message of a count check: ("fmi2GetDerivatives", "nx", 3, 4) gives
// "fmi2GetDerivatives: argument nx = 3 is incorrect, should be 4".
std::string wrongCount(const char *function, const char *argument, size_t given, size_t expected) {
    return std::string(function) + ": argument " + argument + " = " + std::to_string(given) +
           " is incorrect, should be " + std::to_string(expected);
}

// An instance running (Model Exchange in continuous-time mode,
// Co-Simulation between steps), with a saved state and its image.
struct Running {
    // Refers to the unit made for one case, so it must outlive this struct.
    Unit &u;
    fmi2Type type;
    // The number of continuous states, read once the instance runs; the count cases derive their
    // wrong counts from it.
    size_t nx;
    // The number of event indicators, from which the too-many indicator count is derived.
    size_t nz;
    // A state taken before the refused call; the null cases pass it where only the other argument
    // should be wrong.
    fmi2FMUstate saved = nullptr;
    // The serialized bytes of saved, sized by the unit, giving the serialization cases a buffer of
    // the right length.
    std::vector<fmi2Byte> image;
};

// One refused call: call makes it and checks nothing was taken or given, message gives the exact
// text expected at fmi2Error.
struct RefusalCase {
    const char *name;
    // Matched bitwise against 1 or 2 in the test, so a case with 3 runs under both interface
    // types.
    int types;   // 1 Model Exchange, 2 Co-Simulation, 3 both
    std::function<fmi2Status(Running &)> call;
    std::function<std::string(Running &)> message;
};

// A setter that takes a parameter it could set, with a reference it refuses
// behind it: the parameter keeps its value.
fmi2Status setWithRefused(Running &r, fmi2ValueReference refused) {
    // The parameter is set to before + 1, so if the call took the first entry the value read back
    // would differ.
    const double before = r.u.get(kParameter);
    const fmi2ValueReference vr[2] = {kParameter, refused};
    const double values[2] = {before + 1, 1.0};
    // The refused reference is second, so the check below shows the whole call is refused rather
    // than stopped at the bad entry.
    const fmi2Status status = r.u.fmi.fmi2SetReal(r.u.c, vr, 2, values);
    EXPECT_EQ(r.u.get(kParameter), before) << "a refused call takes no entry";
    return status;
}

// A refused call changed no switch: with logging still on, a getter logs
// its value.
void expectLoggingOn(Running &r) {
    // Counts log lines before the read, because a getter logs only while logging is on.
    const size_t before = r.u.host.snapshot().size();
    (void)r.u.get(kParameter);
    EXPECT_GT(r.u.host.snapshot().size(), before) << "logging was switched off";
}

// Korbisan2 has an input to ask about; Vantrel's first parameter serves for the same refusal
// there.
fmi2ValueReference noUnknown(const Running &r) { return r.u.name == "Korbisan2" ? kInput : kParameter; }

// A count whose low 32 bits are 0.
const size_t kHugeCount = size_t{1} << 61;

// Each entry runs on a fresh instance that has been started and had its state saved, so no case
// sees another's effects.
const RefusalCase kRefusals[] = {
    // References of another kind or type.
    {"GetRealNoVariable", 3,
     [](Running &r) {
         // Kind 7 names no array, so neither a value nor a type can be found for it.
         double v = kSentinel;
         const fmi2Status status = r.u.fmi.fmi2GetReal(r.u.c, &kNoKind, 1, &v);
         EXPECT_EQ(v, kSentinel);
         return status;
     },
     [](Running &) { return "fmiGetReal: cannot get " + ref('r', kNoKind); }},
    {"GetIntegerOfAReal", 3,
     [](Running &r) {
         // A Real parameter asked for as an Integer; 7 stays if nothing is written.
         fmi2Integer v = 7;
         const fmi2Status status = r.u.fmi.fmi2GetInteger(r.u.c, &kParameter, 1, &v);
         EXPECT_EQ(v, 7);
         return status;
     },
     [](Running &) { return "fmiGetInteger: cannot get " + ref('i', kParameter); }},
    {"GetBooleanNoVariable", 3,
     [](Running &r) {
         fmi2Boolean v = 7;
         const fmi2Status status = r.u.fmi.fmi2GetBoolean(r.u.c, &kNoKind, 1, &v);
         EXPECT_EQ(v, 7);
         return status;
     },
     [](Running &) { return "fmiGetBoolean: cannot get " + ref('b', kNoKind); }},
    {"GetStringOfAReal", 3,
     [](Running &r) {
         // A pointer that would be replaced if a string were given.
         fmi2String v = "untouched";
         const fmi2Status status = r.u.fmi.fmi2GetString(r.u.c, &kParameter, 1, &v);
         EXPECT_STREQ(v, "untouched");
         return status;
     },
     [](Running &) { return "fmi2GetString: cannot get " + ref('s', kParameter); }},
    {"SetRealNoVariable", 3, [](Running &r) { return setWithRefused(r, kNoKind); },
     [](Running &) { return "fmiSetReal: cannot set " + ref('r', kNoKind) + "  "; }},
    {"SetRealTime", 3, [](Running &r) { return setWithRefused(r, TIME_REFERENCE); },
     [](Running &) { return "fmiSetReal: cannot set " + ref('r', TIME_REFERENCE) + "  "; }},
    {"SetRealOutputWhileRunning", 3, [](Running &r) { return setWithRefused(r, kOutput); },
     [](Running &) {
         // The output exists but may not be set in this mode, so the text differs from that of a
         // reference to no variable.
         return "fmiSetReal: may not change " + ref('r', kOutput) + " at this stage, setting of variable ignored";
     }},
    {"SetIntegerNoVariable", 3,
     [](Running &r) {
         // No variable exists to check for change, so only the status and the message are tested.
         const fmi2Integer v = 1;
         return r.u.fmi.fmi2SetInteger(r.u.c, &kNoKind, 1, &v);
     },
     [](Running &) { return "fmiSetInteger: cannot set " + ref('i', kNoKind) + "  "; }},
    {"SetBooleanNoVariable", 3,
     [](Running &r) {
         const fmi2Boolean v = 1;
         return r.u.fmi.fmi2SetBoolean(r.u.c, &kNoKind, 1, &v);
     },
     [](Running &) { return "fmiSetBoolean: cannot set " + ref('b', kNoKind) + "  "; }},
    {"SetStringOfAReal", 3,
     [](Running &r) {
         // The text "2" would be a valid number, so the refusal comes from the variable's type
         // alone.
         const double before = r.u.get(kParameter);
         const fmi2String v = "2";
         const fmi2Status status = r.u.fmi.fmi2SetString(r.u.c, &kParameter, 1, &v);
         EXPECT_EQ(r.u.get(kParameter), before);
         return status;
     },
     [](Running &) { return "fmi2SetString: cannot set " + ref('s', kParameter) + "  "; }},
    // No place for the state, its size or its image.
    {"GetFMUstateNull", 3, [](Running &r) { return r.u.fmi.fmi2GetFMUstate(r.u.c, nullptr); },
     [](Running &) { return std::string("fmi2GetFMUstate: FMUstate == NULL"); }},
    {"SetFMUstateNull", 3, [](Running &r) { return r.u.fmi.fmi2SetFMUstate(r.u.c, nullptr); },
     [](Running &) { return std::string("fmi2SetFMUstate: FMUstate == NULL"); }},
    {"SerializedSizeOfNull", 3,
     [](Running &r) {
         // 77 stands for any size the call might write.
         size_t size = 77;
         const fmi2Status status = r.u.fmi.fmi2SerializedFMUstateSize(r.u.c, nullptr, &size);
         EXPECT_EQ(size, 77u);
         return status;
     },
     [](Running &) { return std::string("fmi2SerializedFMUstateSize: FMUstate == NULL"); }},
    {"SerializedSizeIntoNull", 3,
     [](Running &r) { return r.u.fmi.fmi2SerializedFMUstateSize(r.u.c, r.saved, nullptr); },
     [](Running &) { return std::string("fmi2SerializedFMUstateSize: size == NULL"); }},
    {"SerializeOfNull", 3,
     [](Running &r) {
         // Sized like the real image, so only the null state is wrong.
         std::vector<fmi2Byte> bytes(r.image.size());
         return r.u.fmi.fmi2SerializeFMUstate(r.u.c, nullptr, bytes.data(), bytes.size());
     },
     [](Running &) { return std::string("fmi2SerializeFMUstate: FMUstate == NULL"); }},
    {"SerializeIntoNull", 3,
     [](Running &r) { return r.u.fmi.fmi2SerializeFMUstate(r.u.c, r.saved, nullptr, r.image.size()); },
     [](Running &) { return std::string("fmi2SerializeFMUstate: serializedState == NULL"); }},
    {"DeSerializeOfNull", 3,
     [](Running &r) {
         // The out-pointer starts null and must stay null: no state is made from a null image.
         fmi2FMUstate s = nullptr;
         const fmi2Status status = r.u.fmi.fmi2DeSerializeFMUstate(r.u.c, nullptr, r.image.size(), &s);
         EXPECT_EQ(s, nullptr);
         return status;
     },
     [](Running &) { return std::string("fmi2DeSerializeFMUstate: serializedState == NULL"); }},
    {"DeSerializeIntoNull", 3,
     [](Running &r) { return r.u.fmi.fmi2DeSerializeFMUstate(r.u.c, r.image.data(), r.image.size(), nullptr); },
     [](Running &) { return std::string("fmi2DeSerializeFMUstate: FMUstate == NULL"); }},
    // Log categories: the units declare none. The logging switch stays as
    // it was (on): a later call still logs.
    {"DebugLoggingNullCategories", 3,
     [](Running &r) {
         // Asking for logging off with two categories but no array must leave logging on, which
         // expectLoggingOn confirms.
         const fmi2Status status = r.u.fmi.fmi2SetDebugLogging(r.u.c, fmi2False, 2, nullptr);
         expectLoggingOn(r);
         return status;
     },
     [](Running &) { return std::string("fmi2SetDebugLogging: categories == NULL with nCategories = 2"); }},
    {"DebugLoggingUnknownCategory", 3,
     [](Running &r) {
         // The units declare no categories, so any name, "logAll" included, is refused.
         const fmi2String categories[] = {"logAll"};
         const fmi2Status status = r.u.fmi.fmi2SetDebugLogging(r.u.c, fmi2False, 1, categories);
         expectLoggingOn(r);
         return status;
     },
     [](Running &) {
         return std::string("fmi2SetDebugLogging: unknown category \"logAll\" (this unit declares no log categories)");
     }},
    // A directional derivative of what the model description lists no
    // unknown: Korbisan2's input, Vantrel's first parameter.
    {"DirectionalDerivativeOfNoUnknown", 3,
     [](Running &r) {
         // One unknown, one known (state 0) and a seed of 1: a well-formed call except for the
         // unknown.
         const fmi2ValueReference unknown = noUnknown(r), known = encodeReference(KIND_STATE, 0, LEVEL_STATE);
         const double seed = 1;
         double result = kSentinel;
         const fmi2Status status = r.u.fmi.fmi2GetDirectionalDerivative(r.u.c, &unknown, 1, &known, 1, &seed, &result);
         EXPECT_EQ(result, kSentinel) << "no value is given";
         return status;
     },
     [](Running &r) {
         return "fmi2GetDirectionalDerivative: vUnknown_ref[0] = " + ref('r', noUnknown(r)) +
                " is not an output or a state derivative";
     }},
    // Counts that are not the unit's.
    {"GetRealCountBeyond32Bits", 3,
     [](Running &r) {
         // 1 << 61 is 2305843009213693952 and its low 32 bits are 0; with the null value array the
         // message must show the whole count.
         const fmi2ValueReference vr = kParameter;
         return r.u.fmi.fmi2GetReal(r.u.c, &vr, kHugeCount, nullptr);
     },
     [](Running &) {
         return "fmiGetReal: vr or value == NULL with nvr = " + std::to_string(kHugeCount);
     }},
    {"GetDerivativesCountBeyond32Bits", 1,
     [](Running &r) {
         // The huge count is refused before any of the nx entries is written.
         std::vector<double> f(r.nx, kSentinel);
         const fmi2Status status = r.u.fmi.fmi2GetDerivatives(r.u.c, f.data(), kHugeCount);
         EXPECT_EQ(f, std::vector<double>(r.nx, kSentinel)) << "no value is given";
         return status;
     },
     [](Running &r) { return wrongCount("fmi2GetDerivatives", "nx", kHugeCount, r.nx); }},
    {"SetContinuousStatesTooMany", 1,
     [](Running &r) {
         // One entry more than the unit has; every entry is raised by 1 so any taken state would
         // show.
         std::vector<double> x(r.nx + 1), after(r.nx);
         EXPECT_EQ(r.u.fmi.fmi2GetContinuousStates(r.u.c, x.data(), r.nx), fmi2OK);
         // The first nx values read back are what the states must still be after the refusal.
         const std::vector<double> before(x.begin(), x.begin() + static_cast<long>(r.nx));
         for (double &v : x) v += 1;
         const fmi2Status status = r.u.fmi.fmi2SetContinuousStates(r.u.c, x.data(), x.size());
         EXPECT_EQ(r.u.fmi.fmi2GetContinuousStates(r.u.c, after.data(), r.nx), fmi2OK);
         EXPECT_EQ(after, before) << "no state is taken";
         return status;
     },
     [](Running &r) { return wrongCount("fmi2SetContinuousStates", "nx", r.nx + 1, r.nx); }},
    {"SetContinuousStatesTooFew", 1,
     [](Running &r) {
         // One entry fewer than the unit has, refused the same way as too many.
         std::vector<double> x(r.nx), after(r.nx);
         EXPECT_EQ(r.u.fmi.fmi2GetContinuousStates(r.u.c, x.data(), r.nx), fmi2OK);
         const std::vector<double> before = x;
         for (double &v : x) v += 1;
         const fmi2Status status = r.u.fmi.fmi2SetContinuousStates(r.u.c, x.data(), r.nx - 1);
         EXPECT_EQ(r.u.fmi.fmi2GetContinuousStates(r.u.c, after.data(), r.nx), fmi2OK);
         EXPECT_EQ(after, before) << "no state is taken";
         return status;
     },
     [](Running &r) { return wrongCount("fmi2SetContinuousStates", "nx", r.nx - 1, r.nx); }},
    {"GetDerivativesTooFew", 1,
     [](Running &r) {
         // A count one short; not even the entries that would fit are written.
         std::vector<double> f(r.nx, kSentinel);
         const fmi2Status status = r.u.fmi.fmi2GetDerivatives(r.u.c, f.data(), r.nx - 1);
         EXPECT_EQ(f, std::vector<double>(r.nx, kSentinel)) << "no value is given";
         return status;
     },
     [](Running &r) { return wrongCount("fmi2GetDerivatives", "nx", r.nx - 1, r.nx); }},
    {"GetEventIndicatorsTooMany", 1,
     [](Running &r) {
         // One indicator more than the unit has; the vector is left all sentinel.
         std::vector<double> z(r.nz + 1, kSentinel);
         const fmi2Status status = r.u.fmi.fmi2GetEventIndicators(r.u.c, z.data(), z.size());
         EXPECT_EQ(z, std::vector<double>(r.nz + 1, kSentinel)) << "no value is given";
         return status;
     },
     [](Running &r) { return wrongCount("fmi2GetEventIndicators", "ni", r.nz + 1, r.nz); }},
    {"GetNominalsTooMany", 1,
     [](Running &r) {
         // Nominals are checked against nx like derivatives.
         std::vector<double> n(r.nx + 1, kSentinel);
         const fmi2Status status = r.u.fmi.fmi2GetNominalsOfContinuousStates(r.u.c, n.data(), n.size());
         EXPECT_EQ(n, std::vector<double>(r.nx + 1, kSentinel)) << "no value is given";
         return status;
     },
     [](Running &r) { return wrongCount("fmi2GetNominalsOfContinuousStates", "nx", r.nx + 1, r.nx); }},
    // Co-Simulation: more input derivatives than inputs, status queries
    // without a place for the answer.
    {"InputDerivativesBeyondTheInputs", 2,
     [](Running &r) {
         // Vantrel has no input and Korbisan2 one, so nvr is 1 or 2, one more than allowed.
         const size_t inputs = r.u.name == "Vantrel" ? 0 : 1;
         std::vector<fmi2ValueReference> vr(inputs + 1, kInput);
         std::vector<fmi2Integer> order(vr.size(), 1);
         std::vector<double> value(vr.size(), 1.0);
         return r.u.fmi.fmi2SetRealInputDerivatives(r.u.c, vr.data(), vr.size(), order.data(), value.data());
     },
     [](Running &r) {
         // The same count again, worked out here to build the expected text.
         const int inputs = r.u.name == "Vantrel" ? 0 : 1;
         return "fmi2SetRealInputDerivatives: invalid nvr = " + std::to_string(inputs + 1) +
                " (number of inputs = " + std::to_string(inputs) + "), ignoring call";
     }},
    {"GetStatusIntoNull", 2,
     [](Running &r) { return r.u.fmi.fmi2GetStatus(r.u.c, fmi2DoStepStatus, nullptr); },
     [](Running &) { return std::string("fmi2GetStatus: value == NULL"); }},
    {"StringStatusIntoNull", 2,
     [](Running &r) { return r.u.fmi.fmi2GetStringStatus(r.u.c, fmi2PendingStatus, nullptr); },
     [](Running &) { return std::string("fmi2GetStringStatus: value == NULL"); }},
    {"LastSuccessfulTimeIntoNull", 2,
     [](Running &r) { return r.u.fmi.fmi2GetRealStatus(r.u.c, fmi2LastSuccessfulTime, nullptr); },
     [](Running &) { return std::string("fmi2GetRealStatus: value == NULL"); }},
    {"TerminatedIntoNull", 2,
     [](Running &r) { return r.u.fmi.fmi2GetBooleanStatus(r.u.c, fmi2Terminated, nullptr); },
     [](Running &) { return std::string("fmi2GetBooleanStatus: value == NULL"); }},
};

// Parameterised over the four unit and interface-type pairs.
class Refusals : public ::testing::TestWithParam<TypeCase> {};

TEST_P(Refusals, AnswerErrorTakeNothingAndTheInstanceRunsOn) {
    const TypeCase &k = GetParam();
    // 1 for Model Exchange, 2 for Co-Simulation, the bits tested against each case's types.
    const int type = k.type == fmi2ModelExchange ? 1 : 2;
    for (const RefusalCase &c : kRefusals) {
        if ((c.types & type) == 0) continue;
        SCOPED_TRACE(c.name);
        // A fresh instance per case, so one refusal cannot leave state that a later case relies
        // on.
        Unit u(k.unit, k.type);
        ASSERT_NE(u.c, nullptr);
        // start brings the instance to running; a failed ASSERT inside it returns only from it,
        // hence the check below.
        u.start(k.type);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // nx and nz are read before the refusal, so the count cases compare against the unit's own
        // numbers.
        Running r{u, k.type, u.states(), u.eventIndicators(), nullptr, {}};
        // The saved state and its image give the serialization cases valid partners for their one
        // null argument.
        ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &r.saved), fmi2OK) << u.host.dump();
        size_t size = 0;
        ASSERT_EQ(u.fmi.fmi2SerializedFMUstateSize(u.c, r.saved, &size), fmi2OK);
        r.image.resize(size);
        ASSERT_EQ(u.fmi.fmi2SerializeFMUstate(u.c, r.saved, r.image.data(), size), fmi2OK);
        // Cleared so the log checks below see only the lines of the refused call.
        u.host.clear();

        EXPECT_EQ(c.call(r), fmi2Error) << u.host.dump();
        EXPECT_TRUE(u.host.has(c.message(r), fmi2Error)) << u.host.dump();
        // A refusal must not also log a warning, since a host reads fmi2Warning as done.
        for (const LogLine &line : u.host.snapshot())
            EXPECT_NE(line.status, fmi2Warning) << "a refusal is not a warning: " << line.message;

        // The instance is where it was: the next call of its mode goes through.
        if (k.type == fmi2ModelExchange) {
            // 7 is neither fmi2True nor fmi2False, so the call must write both flags to pass.
            fmi2Boolean enterEventMode = 7, terminate = 7;
            // Model Exchange in continuous-time mode: completing a step and getting derivatives
            // must both succeed after the refusal.
            EXPECT_EQ(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &enterEventMode, &terminate), fmi2OK)
                << u.host.dump();
            std::vector<double> f(r.nx);
            EXPECT_EQ(u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size()), fmi2OK) << u.host.dump();
        } else {
            // -1 would stay if nothing were written; 0.0 is expected because no step has been made
            // yet.
            double time = -1;
            EXPECT_EQ(u.fmi.fmi2GetRealStatus(u.c, fmi2LastSuccessfulTime, &time), fmi2OK);
            EXPECT_EQ(time, 0.0);
            // A first step from time 0 must still go through.
            EXPECT_EQ(u.fmi.fmi2DoStep(u.c, 0, 1e-3, fmi2True), fmi2OK) << u.host.dump();
        }
        // Each case frees its own saved state before its instance is destroyed.
        EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &r.saved), fmi2OK);
    }
}

// The status queries the units do not answer stay fmi2Discard: the query is
// valid, the unit just has nothing to say.
TEST(UnansweredStatusQueries, StayDiscard) {
    // Only Co-Simulation answers status queries, so each unit is made as that type alone.
    for (const char *name : {"Vantrel", "Korbisan2"}) {
        SCOPED_TRACE(name);
        Unit u(name, fmi2CoSimulation);
        ASSERT_NE(u.c, nullptr);
        u.start(fmi2CoSimulation);
        fmi2Status status = fmi2OK;
        fmi2Integer integer = 0;
        double real = 0;
        // These three kinds get fmi2Discard: the query is accepted but has no answer.
        EXPECT_EQ(u.fmi.fmi2GetStatus(u.c, fmi2DoStepStatus, &status), fmi2Discard);
        EXPECT_EQ(u.fmi.fmi2GetIntegerStatus(u.c, fmi2LastSuccessfulTime, &integer), fmi2Discard);
        EXPECT_EQ(u.fmi.fmi2GetRealStatus(u.c, fmi2DoStepStatus, &real), fmi2Discard);
        // fmi2DoStepStatus is kind 0 of fmi2StatusKind, so the real-status query names kind 0.
        EXPECT_TRUE(u.host.has("fmi2GetRealStatus: fmiStatusKind 0 unknown", fmi2Discard)) << u.host.dump();
    }
}

// ValuesIn runs every case of the table for each of the four pairs.
INSTANTIATE_TEST_SUITE_P(BothUnitsBothTypes, Refusals, ::testing::ValuesIn(kBothUnitsBothTypes),
                         [](const auto &info) {
                             // Test names end in _ME or _CS, e.g.
                             // Refusals/BothUnitsBothTypes.Answer…/Vantrel_ME.
                             return std::string(info.param.unit) +
                                    (info.param.type == fmi2ModelExchange ? "_ME" : "_CS");
                         });

}  // namespace
