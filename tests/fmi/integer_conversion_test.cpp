// Integer and Boolean getters of a Real that no int32 can hold: the value is
// truncated toward zero and saturated at the ends of the int32 range (a plain
// conversion would be undefined behaviour, and on this platform reads 1e10 as
// -2147483648). No host value can make a NaN or an infinity (the setters
// refuse them), and a model result that is not finite is not handed out by
// any getter.
#include "fmi_fixture.h"

#include <cstdint>
#include <limits>
#include <ostream>

namespace {

struct ConversionCase {
    const char *name;
    double value;
    int32_t expected;
};

void PrintTo(const ConversionCase &k, std::ostream *os) { *os << k.name; }

const ConversionCase kCases[] = {
    {"ModelResultNotFinite", std::numeric_limits<double>::quiet_NaN(), 0},   // NaN marks this case
    {"TenBillion", 1e10, INT32_MAX},
    {"MinusTenBillion", -1e10, INT32_MIN},
    {"Huge", 1e300, INT32_MAX},
    {"JustAboveTheRange", 2147483648.0, INT32_MAX},
    {"LargestHalfBelowTheTop", 2147483647.5, 2147483647},
    {"BelowTheBottomByLessThanOne", -2147483648.9, INT32_MIN},
    {"JustBelowTheRange", -2147483649.0, INT32_MIN},
    {"Positive", 2.9, 2},
    {"Negative", -2.9, -2},
    {"SmallNegative", -0.5, 0},
    {"Tiny", -1e-300, 0},
    {"Whole", 7.0, 7},
};

class IntegerConversion : public UnitTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(IntegerConversion, GettersGiveTheDefinedResult) {
    const ConversionCase &k = GetParam();
    instantiate(fmi2ModelExchange, 1);
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    fmi2ValueReference vr = TM_VR_DP(TM_VALUE_A);
    if (k.value != k.value) {
        // The model's result y0 = x0 + u0 overflows: no getter hands it out.
        const fmi2ValueReference sources[2] = {TM_VR_X(0), TM_VR_U(0)};
        const double huge[2] = {1e308, 1e308};
        ASSERT_EQ(unit.fmi2SetReal(c, sources, 2, huge), fmi2OK) << host.dump();
        vr = TM_VR_Y(0);
        fmi2Integer i = 12345;
        fmi2Boolean b = 12345;
        double real = -1;
        EXPECT_EQ(unit.fmi2GetInteger(c, &vr, 1, &i), fmi2Discard) << host.dump();
        EXPECT_EQ(unit.fmi2GetBoolean(c, &vr, 1, &b), fmi2Discard) << host.dump();
        EXPECT_EQ(unit.fmi2GetReal(c, &vr, 1, &real), fmi2Discard) << host.dump();
        EXPECT_EQ(i, 12345);
        EXPECT_EQ(b, 12345);
        return;
    }
    setParameter(TM_VALUE_A, k.value);
    fmi2Integer i = 12345;
    ASSERT_EQ(unit.fmi2GetInteger(c, &vr, 1, &i), fmi2OK) << host.dump();
    EXPECT_EQ(i, k.expected);
    fmi2Boolean b = 12345;
    ASSERT_EQ(unit.fmi2GetBoolean(c, &vr, 1, &b), fmi2OK) << host.dump();
    EXPECT_EQ(b, k.expected) << "Booleans are converted alike, not normalised to 0 or 1";
    // The Real itself is untouched.
    EXPECT_EQ(getReal(vr), k.value);
}

INSTANTIATE_TEST_SUITE_P(Table, IntegerConversion, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConversionCase> &info) { return info.param.name; });

}  // namespace
