// The compiled functions of the Korbisan2 model called directly, inside an
// error trap as an evaluation calls them: their values, their frame (stack
// entry, marks, function flag) and the errors they raise.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "driver/fmu_instance.h"
#include "korbisan2_function_frame.h"
#include "korbisan2_model.h"
#include "korbisan2_model_fixture.h"
#include "modeldata/model_data.h"
#include "modeldata/model_glue.h"
#include "support/message_sink.h"
#include "support/messages.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

using korbisan2test::kNaN;
using korbisan2test::logLines;

using namespace korbisan2;

// One instance's ModelData with the model's declared parameters, bound to the
// thread; what the runtime logs is captured.
class Korbisan2Functions : public korbisan2test::ModelFixture {
protected:
    // Runs the base fixture's setup before releasing the work memory, so each test begins with the
    // memory released and the mark checks further down measure only what the called functions
    // take.
    void SetUp() override {
        ModelFixture::SetUp();
        releaseAllWorkMemory();
    }

    // The name printed on top of the function stack by the last error.
    std::string topOfStack() const {
        // Scans the captured log for the stack header and returns the line right after it, which
        // is the innermost function. The `i + 1 < size` bound skips a header that is the last
        // line, and the empty string comes back when no error printed a stack.
        auto &lines = logLines();
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].find("The stack of functions is:") != std::string::npos) return lines[i + 1];
        return "";
    }
    // Slots 0 to 3 hold the four table objects that `ModelTables` builds: the time table, the two
    // maps and the boundary table.
    ExternalObjectSlot *slots() { return mdExternalObjects(md); }
};

// Array records over test-owned storage; unlike the runtime's views they take
// nothing from the work memory, so the mark checks see only the functions.
int32_t *sizesOf(std::initializer_list<int32_t> sizes) {
    // A deque keeps existing elements in place when it grows at the end, so every pointer handed
    // out earlier stays valid for the whole run. The store only grows and is never cleared.
    static std::deque<std::vector<int32_t>> store;
    store.emplace_back(sizes);
    return store.back().data();
}
// The record points straight into the caller's vector, so that vector must outlive the record and
// must not reallocate while the record is in use.
RealArray vec(std::vector<double> &v) { return RealArray{1, sizesOf({static_cast<int32_t>(v.size())}), v.data()}; }
// The data is laid out by rows. `ModelTables`' envelope {0, 60, 40, 55} as 2 by 2 is the rows {0,
// 60} and {40, 55}, which is why the 1-D table reports abscissae 0 to 40.
RealArray mat(std::vector<double> &v, int32_t rows, int32_t columns) {
    return RealArray{2, sizesOf({rows, columns}), v.data()};
}
IntegerArray ivec(std::vector<int32_t> &v) {
    return IntegerArray{1, sizesOf({static_cast<int32_t>(v.size())}), v.data()};
}
// The names are not copied, and `n` may be less than the array's length. `svec(names, 0)` gives an
// empty view over the same storage.
StringArray svec(const char **names, int32_t n) { return StringArray{1, sizesOf({n}), names}; }
// Copies only `dims[0]` elements, so it suits one-dimensional results.
std::vector<double> values(RealArray a) { return std::vector<double>(a.data, a.data + a.dims[0]); }

// ---- values --------------------------------------------------------------------------------

struct ScalarCase {
    const char *what;
    // Deferred so that the call runs inside the `raises` trap rather than while the table is
    // built.
    std::function<double()> call;
    double expected;
};

TEST_F(Korbisan2Functions, ScalarFunctionsGiveTheirValues) {
    // Worked values: the left extrapolation is y1 + y1' * (x - x1) = 2 + 0.5 * (-1) = 1.5, and the
    // right one is 3 + 4 * (3 - 1) = 11. With x1 = x2, the value is the mean of y1 and y2, (2 + 4)
    // / 2 = 3, and the derivative is the mean of the two slope arguments, (1 + 3) / 2 = 2. regStep
    // at 0 gives the mean of 1 and 3.
    const std::vector<ScalarCase> cases = {
        {"cubicHermite mid", [] { return cubicHermite(0.5, 0, 1, 0, 1, 0, 0); }, 0.5},
        {"cubicHermite at x1", [] { return cubicHermite(0, 0, 1, 2, 3, 7, -4); }, 2},
        {"cubicHermite at x2", [] { return cubicHermite(1, 0, 1, 2, 3, 7, -4); }, 3},
        {"cubicHermite x1 = x2", [] { return cubicHermite(5, 1, 1, 2, 4, 7, -4); }, 3},
        {"cubicHermite:der x1 = x2", [] { return cubicHermiteDer(5, 1, 1, 2, 4, 7, -4, 1, 0, 0, 1, 3, 0, 0); }, 2},
        {"extrapolation left", [] { return cubicHermiteLinearExtrapolation(-1, 0, 1, 2, 3, 0.5, 4); }, 1.5},
        {"extrapolation right", [] { return cubicHermiteLinearExtrapolation(3, 0, 1, 2, 3, 0.5, 4); }, 11},
        {"extrapolation at x1", [] { return cubicHermiteLinearExtrapolation(0, 0, 1, 2, 3, 0.5, 4); }, 2},
        {"regStep inside", [] { return regStep(0.25, 1, 3, 0.5); }, 1.3125},
        {"regStep at 0", [] { return regStep(0, 1, 3, 0.5); }, 2},
        {"regStep x_small 0", [] { return regStep(0, 1, 3, 0); }, 2},
        {"regStep above", [] { return regStep(0.6, 1, 3, 0.5); }, 1},
        {"regStep below", [] { return regStep(-0.6, 1, 3, 0.5); }, 3},
        {"smoothMax low", [] { return smoothMax(0.02, 0.1, 0.05); }, 0.1},
        {"smoothMax high", [] { return smoothMax(0.2, 0.1, 0.05); }, 0.2},
        {"regNonZeroPower inside", [] { return regNonZeroPower(0.02, 0.3, 0.05); }, 0.33748537827366143},
        {"regNonZeroPower at 0", [] { return regNonZeroPower(0, 0.3, 0.05); }, 0.3200749304208911},
        {"regNonZeroPower at delta", [] { return regNonZeroPower(-0.05, 0.3, 0.05); }, 0.4070905315369044},
        {"regNonZeroPower outside", [] { return regNonZeroPower(-2, 2, 0.05); }, 4},
        {"heating curve cold", [] { return heatingCurveFunctionUnique19(253.15, 293.15, 1); }, 54.99999999999997},
        {"heating curve room by day", [] { return heatingCurveFunctionUnique19(293.15, 293.15, 1); }, 20},
        {"heating curve room at night", [] { return heatingCurveFunctionUnique19(293.15, 293.15, 0); }, 10},
        {"heating curve freezing", [] { return heatingCurveFunctionUnique19(273.15, 293.15, 1); }, 37.5},
    };
    for (const auto &c : cases) {
        // NaN as the start value makes a call that raised before assigning also fail the
        // `EXPECT_NEAR` below.
        double y = kNaN;
        EXPECT_FALSE(raises([&] { y = c.call(); })) << c.what << "\n" << log();
        // A few units of rounding: the heating curve reaches 20 and 10 only
        // up to the rounding of its Kelvin offsets.
        EXPECT_NEAR(y, c.expected, 1e-15 * std::fmax(40.0, std::fabs(c.expected))) << c.what;
    }
}

TEST_F(Korbisan2Functions, SmoothMaxStaysAboveItsFloorInTheTransition) {
    // r advances by repeated addition of 0.001, so the loop's values and its last value carry
    // rounding. The checks use open bounds around 0.05 and 0.15 for that reason.
    for (double r = -0.1; r <= 0.3; r += 0.001) {
        double s = smoothMax(r, 0.1, 0.05);
        // The bound 0.0956 lies below the floor of 0.1, so inside the transition band the result
        // may dip slightly under the floor but no further.
        EXPECT_GT(s, 0.0956) << r;
        if (r < 0.05) {
            EXPECT_EQ(s, 0.1) << r;
        }
        if (r > 0.15) {
            EXPECT_EQ(s, r) << r;
        }
    }
}

TEST_F(Korbisan2Functions, HermiteDerivativesMatchCentralDifferences) {
    // Each derivative argument in turn, inside the interval and on both lines.
    const double base[7] = {0.3, 0.1, 0.9, 2, 5, -1, 3};
    // The three x values lie inside [x1, x2] = [0.1, 0.9], left of it and right of it. Both linear
    // extrapolations are therefore exercised as well as the cubic.
    const double xs[3] = {0.3, -0.5, 1.7};
    for (double x : xs) {
        for (int k = 0; k < 7; ++k) {
            double p[7];
            std::memcpy(p, base, sizeof p);
            p[0] = x;
            double der[7] = {0, 0, 0, 0, 0, 0, 0};
            // Seeds a single direction: the derivative function then returns the partial with
            // respect to argument k, which is compared with the central difference over that
            // argument alone.
            der[k] = 1;
            const double h = 1e-6;
            double plus[7], minus[7];
            std::memcpy(plus, p, sizeof p);
            std::memcpy(minus, p, sizeof p);
            plus[k] += h;
            minus[k] -= h;
            double numeric = (cubicHermiteLinearExtrapolation(plus[0], plus[1], plus[2], plus[3], plus[4], plus[5],
                                                              plus[6]) -
                              cubicHermiteLinearExtrapolation(minus[0], minus[1], minus[2], minus[3], minus[4],
                                                              minus[5], minus[6])) /
                             (2 * h);
            double analytic = cubicHermiteLinearExtrapolationDer(p[0], p[1], p[2], p[3], p[4], p[5], p[6], der[0],
                                                                 der[1], der[2], der[3], der[4], der[5], der[6]);
            // The tolerance is relative with a floor of 1, so slopes near zero are held to an
            // absolute error of 1e-6.
            EXPECT_NEAR(analytic, numeric, 1e-6 * std::fmax(1.0, std::fabs(numeric))) << "x " << x << " arg " << k;
        }
    }
}

TEST_F(Korbisan2Functions, IsMonotonicDecidesOnTheWholeVector) {
    struct Case {
        std::vector<double> x;
        int strict;
        int expected;
    };
    const std::vector<Case> cases = {
        {{1, 2, 2}, 1, 0}, {{1, 2, 2}, 0, 1}, {{3, 2, 1}, 1, 1}, {{5}, 1, 1},
        {{1, 3, 2, 4}, 0, 0}, {{2, 2, 2}, 0, 1}, {{4, 1, 2, 0}, 0, 0},
    };
    // Taken by copy because `vec` needs a mutable vector to point into.
    for (auto c : cases) {
        RealArray x = vec(c.x);
        EXPECT_EQ(isMonotonic(&x, c.strict), c.expected) << c.x.size() << " strict " << c.strict;
    }
    std::vector<double> empty;
    RealArray x = vec(empty);
    // An empty vector is an error, not an answer of true or false.
    EXPECT_TRUE(raises([&] { isMonotonic(&x, 1); }));
}

TEST_F(Korbisan2Functions, SplineDerivativesKeepTheCurveMonotone) {
    struct Case {
        std::vector<double> x, y;
        int ensure;
        std::vector<double> d;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2}, {0, 1, 4}, 1, {1, 2, 3}},
        {{0, 1, 2}, {0, 0, 1}, 1, {0, 0, 1}},
        {{0, 1, 2}, {0, 1, 1.01}, 1, {1, 0.029994119952903173, 0.0005939429693644198}},
        {{0, 1, 2}, {0, 1, 1.01}, 0, {1, 0.505, 0.01}},
        {{0, 2}, {1, 5}, 1, {2, 2}},
        {{7}, {3}, 1, {0}},
    };
    for (auto c : cases) {
        RealArray x = vec(c.x), y = vec(c.y);
        RealArray d{};
        ASSERT_FALSE(raises([&] { d = splineDerivatives(&x, &y, c.ensure); })) << log();
        // Asserted rather than expected so that the element loop below never reads past a result
        // of the wrong length.
        ASSERT_EQ(d.dims[0], static_cast<int>(c.d.size()));
        for (size_t i = 0; i < c.d.size(); ++i)
            EXPECT_NEAR(d.data[i], c.d[i], 1e-15 * std::fmax(1.0, std::fabs(c.d[i]))) << c.ensure << " " << i;
    }
}

TEST_F(Korbisan2Functions, PumpCurvesFollowTheAffinityLaws) {
    std::vector<double> vflow = {0, 0.001, 0.002}, dp = {3000, 2500, 1000}, d = {-100000, -1000000, -2000000};
    RealArray V = vec(vflow), DPv = vec(dp), D = vec(d);
    FlowParameters per;
    pressureCurveRecord(&per, V, DPv, 3);
    // The record keeps pointers into the caller's arrays rather than copies, as the data pointer
    // checks show, so `vflow` and `dp` must stay alive as long as `per` is in use.
    EXPECT_EQ(per.count, 3);
    EXPECT_EQ(per.V_flow.data, vflow.data());
    EXPECT_EQ(per.dp.data, dp.data());
    // Reverse rotation: a straight line through dpMax.
    EXPECT_DOUBLE_EQ(characteristicsPressure(0.005, -0.5, &D, 1000, 0.01, &per), -125);
    // Standstill: r_R = 0.025 and the factor r_N^2 makes it 0.
    EXPECT_EQ(characteristicsPressure(0.001, 0, &D, 1000, 0.01, &per), 0);
    // Nominal speed at a support point, and beyond the last one on the last slope.
    EXPECT_DOUBLE_EQ(characteristicsPressure(0.001, 1, &D, 1000, 0.01, &per), 2500);
    // 0.003 lies past the last support point 0.002, so the curve continues on the last slope: 1000
    // + (-2000000) * 0.001 = -1000.
    EXPECT_DOUBLE_EQ(characteristicsPressure(0.003, 1, &D, 1000, 0.01, &per), 1000 - 2000000 * 0.001);
    // Half speed: the flow scales with r_N, the pressure with r_N^2.
    EXPECT_DOUBLE_EQ(characteristicsPressure(0.0005, 0.5, &D, 1000, 0.01, &per), 0.25 * 2500);

    // The derivative with respect to the flow against a central difference,
    // with the derivative arguments the flow systems pass.
    std::vector<double> zeros(3, 0.0), zv(3, 0.0), zd(3, 0.0);
    RealArray Z = vec(zeros);
    FlowParameters perDer;
    pressureCurveRecord(&perDer, vec(zv), vec(zd), 3);
    // The speeds include 0.03, inside the small-speed range of delta 0.01 in the pressure
    // function, and -0.4 for reverse rotation. The flows fall in both intervals and beyond the
    // last point.
    for (double r : {1.0, 0.7, 0.03, -0.4}) {
        for (double q : {0.0004, 0.0013, 0.0025}) {
            const double h = 1e-9;
            double numeric = (characteristicsPressure(q + h, r, &D, 1000, 0.01, &per) -
                              characteristicsPressure(q - h, r, &D, 1000, 0.01, &per)) /
                             (2 * h);
            double analytic = characteristicsPressureDer(q, r, &D, 1000, 0.01, &per, 1, 0, &Z, 0, 0, &perDer);
            EXPECT_NEAR(analytic, numeric, 1e-5 * std::fmax(1.0, std::fabs(numeric))) << r << " " << q;
        }
    }
    // And with respect to the speed.
    const double h = 1e-7;
    double numeric = (characteristicsPressure(0.0013, 0.8 + h, &D, 1000, 0.01, &per) -
                      characteristicsPressure(0.0013, 0.8 - h, &D, 1000, 0.01, &per)) /
                     (2 * h);
    // Here the speed derivative is seeded instead. The tolerance has no floor, so it assumes a
    // slope that is clearly non-zero at this point.
    EXPECT_NEAR(characteristicsPressureDer(0.0013, 0.8, &D, 1000, 0.01, &per, 0, 1, &Z, 0, 0, &perDer), numeric,
                1e-4 * std::fabs(numeric));
}

TEST_F(Korbisan2Functions, PowerCurveRecordAndValues) {
    std::vector<double> vflow = {0, 0.001, 0.002}, p = {50, 80, 90}, d = {40000, 20000, 5000};
    PowerParameters per;
    powerCurveRecord(&per, vec(p), vec(vflow));
    EXPECT_EQ(per.V_flow.data, vflow.data());
    EXPECT_EQ(per.P.data, p.data());
    RealArray D = vec(d);
    EXPECT_EQ(characteristicsPower(&per, 0.001, 0, &D, 0.05), 0);
    EXPECT_DOUBLE_EQ(characteristicsPower(&per, 0.001, 1, &D, 0.05), 80);
    // At half speed the flow 0.0005 maps to the support point 0.001 (80 W), and the power scales
    // with r_N^3 = 0.125.
    EXPECT_DOUBLE_EQ(characteristicsPower(&per, 0.0005, 0.5, &D, 0.05), 0.125 * 80);
    std::vector<double> v1 = {0.5}, p1 = {120}, d1 = {0};
    PowerParameters one;
    powerCurveRecord(&one, vec(p1), vec(v1));
    RealArray D1 = vec(d1);
    // With a single support point the flow plays no part, so even 123 m3/s gives 120 scaled by
    // 0.5^3.
    EXPECT_DOUBLE_EQ(characteristicsPower(&one, 123.0, 0.5, &D1, 0.05), 0.125 * 120);
}

TEST_F(Korbisan2Functions, ArrayAsTextOneLinePerElement) {
    std::vector<double> a = {0.001, 0.002}, none;
    RealArray A = vec(a), E = vec(none);
    // Each element goes on its own line as two spaces, the name, a 1-based index, '=', the value
    // and a space.
    EXPECT_STREQ(getArrayAsString(&A, "pressure.V_flow", 6, 6),
                 "  pressure.V_flow[1]=0.001 \n  pressure.V_flow[2]=0.002 \n");
    EXPECT_STREQ(getArrayAsString(&E, "pressure.V_flow", 6, 6), "");
    // The text is kept at the caller's string mark: nothing else stays behind.
    char *before = getStringMark();
    const char *text = getArrayAsString(&A, "x", 0, 3);
    EXPECT_EQ(text, before);
    // The text is written at the string mark and the mark is moved past it and its terminator, so
    // the result stays until the caller resets the mark. This is why the frame test skips its
    // string mark check for this function.
    EXPECT_EQ(getStringMark(), before + std::strlen(text) + 1);
}

TEST_F(Korbisan2Functions, FilterDesignGivesTheCriticallyDampedPoles) {
    RealArray cr2 = criticalDamping(2, 1);
    // Exact comparisons: the results are held to the last bit, not to a tolerance.
    EXPECT_EQ(values(cr2), (std::vector<double>{1.556927036313096, 1.556927036313096}));
    EXPECT_EQ(values(criticalDamping(1, 1)), (std::vector<double>{1.0023772930076007}));
    EXPECT_EQ(values(criticalDamping(3, 0)), (std::vector<double>{1, 1, 1}));

    std::vector<double> none;
    RealArray E = vec(none);
    FilterRoots roots = rootsLowPass(&cr2, &E, &E, 1);
    EXPECT_EQ(values(roots.r), (std::vector<double>{-9.782461078913103, -9.782461078913103}));
    EXPECT_EQ(roots.a.dims[0], 0);
    EXPECT_EQ(roots.b.dims[0], 0);
    EXPECT_EQ(roots.g.dims[0], 0);

    std::vector<double> one = {1}, zero = {0};
    RealArray C0 = vec(one), C1 = vec(zero);
    FilterRoots pair = rootsLowPass(&E, &C0, &C1, 1);
    EXPECT_EQ(pair.r.dims[0], 0);
    ASSERT_EQ(pair.a.dims[0], 1);
    EXPECT_EQ(pair.a.data[0], 0);
    // The real part is zero with its sign bit set, and `EXPECT_EQ` alone cannot tell -0 from +0.
    EXPECT_TRUE(std::signbit(pair.a.data[0]));
    EXPECT_EQ(pair.b.data[0], 6.283185307179586);
    EXPECT_EQ(pair.g.data[0], 6.283185307179586);
    FilterCoefficients scaled = coefficientsLowPass(&E, &C0, &C1, 1);
    // c0 is the square of the value in b and g: 6.283185307179586^2 = 39.47841760435743.
    EXPECT_EQ(scaled.c0.data[0], 39.47841760435743);

    std::vector<double> den1 = {2, 4}, den2 = {2, 3, 4, 10};
    RealArray D1 = vec(den1), D2 = mat(den2, 2, 2);
    // Worked: cr[i] = 1 / den1[i] gives {0.5, 0.25}. For row {a, b} of den2, c1 = b / a and c0 = 1
    // / a, so {2, 3} gives 1.5 and 0.5, and {4, 10} gives 2.5 and 0.25.
    FilterCoefficients c = toHighestPowerOne(&D1, &D2);
    EXPECT_EQ(values(c.cr), (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(values(c.c1), (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(values(c.c0), (std::vector<double>{0.5, 0.25}));
}

TEST_F(Korbisan2Functions, BooleanVectorsAndEmptyTexts) {
    struct Case {
        std::vector<int32_t> b;
        int all, any;
    };
    // For the empty vector both answers are 0, so `allTrue` of nothing is false here.
    const std::vector<Case> cases = {{{}, 0, 0}, {{1, 1}, 1, 1}, {{1, 0}, 0, 1}, {{0, 1}, 0, 1}, {{0, 0}, 0, 0}};
    for (auto c : cases) {
        IntegerArray b = IntegerView(c.b.data(), 1, static_cast<int>(c.b.size()));
        EXPECT_EQ(allTrue(&b), c.all) << c.b.size();
        EXPECT_EQ(anyTrue(&b), c.any) << c.b.size();
    }
    EXPECT_TRUE(isEmpty(""));
    EXPECT_TRUE(isEmpty("   "));
    EXPECT_FALSE(isEmpty("NoName"));
    EXPECT_FALSE(isEmpty(" a"));
}

TEST_F(Korbisan2Functions, BoundaryCheckReportsReadably) {
    const char *names[] = {"SimpleLiquidWater", "Other"};
    StringArray one = svec(names, 1), two = svec(names, 2), none = svec(names, 0);
    std::vector<double> good = {1.0}, half = {0.5}, negative = {-0.1, 1.1}, empty;
    RealArray G = vec(good), H = vec(half), N = vec(negative), E = vec(empty);

    // A single substance with a mass fraction of 1 passes, as does an empty list of names with an
    // empty fraction vector.
    EXPECT_FALSE(raises([&] { checkBoundary("SimpleLiquidWater", &one, 1, 1, &G, "Boundary_pT"); })) << log();
    EXPECT_FALSE(raises([&] { checkBoundary("SimpleLiquidWater", &none, 1, 1, &E, "Boundary_pT"); })) << log();

    ASSERT_TRUE(raises([&] { checkBoundary("SimpleLiquidWater", &one, 1, 1, &H, "Boundary_pT"); }));
    EXPECT_NE(log().find("The boundary mass fractions in medium \"SimpleLiquidWater\" in model \"Boundary_pT\"\n"
                         "do not sum up to 1. Instead, sum(X_boundary) = 0.5:\n"
                         "   X_boundary[1] = 0.5 \"SimpleLiquidWater\"\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(topOfStack(), "Modelica.Fluid.Utilities.checkBoundary");

    // With two names and a negative first fraction, only the negativity is reported. The sum
    // message is absent even though -0.1 + 1.1 = 1.
    ASSERT_TRUE(raises([&] { checkBoundary("SimpleLiquidWater", &two, 1, 1, &N, "Boundary_pT"); }));
    EXPECT_NE(log().find("The boundary value X_boundary(1) = -0.1\nis negative."), std::string::npos) << log();
    EXPECT_NE(log().find("Failed condition: X_boundary[i] >= 0.0"), std::string::npos) << log();
    EXPECT_EQ(log().find("sum up"), std::string::npos);

    // The fourth argument 0 with the third at 1 produces the define_p message.
    ASSERT_TRUE(raises([&] { checkBoundary("SimpleLiquidWater", &one, 1, 0, &G, "Boundary_pT"); }));
    EXPECT_NE(log().find("Wrong value of parameter define_p (= false) in model \"Boundary_pT\""), std::string::npos);
    EXPECT_NE(log().find("Failed condition:  not singleState or singleState and define_p"), std::string::npos);

    // A percent sign in a name is text, never a format.
    ASSERT_TRUE(raises([&] { checkBoundary("Water %s%n", &one, 1, 1, &H, "Model %d"); }));
    EXPECT_NE(log().find("medium \"Water %s%n\" in model \"Model %d\""), std::string::npos) << log();
}

// ---- errors and the frame ----------------------------------------------------------------

struct ErrorCase {
    const char *function;           // expected on top of the stack
    // Every message contains the empty string, so cases with "" check only the function name on
    // top of the stack.
    const char *text;               // part of the message
    std::function<void()> call;
};

TEST_F(Korbisan2Functions, ErrorsNameTheFunctionOnTopAndLeaveAnEmptyStack) {
    // Static because the case lambdas capture nothing, and a lambda without a capture can only
    // refer to objects with static storage.
    static std::vector<double> zeros2 = {0, 0}, ys = {1, 2}, three = {1, 2, 3}, none, den2x3 = {1, 2, 3};
    static std::vector<double> nonMonotone = {0, 2, 1, 3};
    static std::vector<double> vflow = {0, 0.001, 0.002}, dp = {3000, 2500, 1000}, d2 = {1, 2};
    const std::vector<ErrorCase> cases = {
        {"AixLib.Utilities.Math.Functions.splineDerivatives", "x must be strictly increasing.\n  Received x[1] = 0\n"
                                                              "           x[2] = 0",
         [] {
             RealArray x = vec(zeros2), y = vec(ys);
             splineDerivatives(&x, &y, 1);
         }},
        {"AixLib.Utilities.Math.Functions.splineDerivatives", "Failed condition: size(y, 1) == size(x, 1)",
         [] {
             RealArray x = vec(three), y = vec(ys);
             splineDerivatives(&x, &y, 1);
         }},
        {"AixLib.Utilities.Math.Functions.splineDerivatives", "x-values must be strictly monontone increasing",
         [] {
             RealArray x = vec(nonMonotone), y = vec(nonMonotone);
             splineDerivatives(&x, &y, 0);
         }},
        {"AixLib.Utilities.Math.Functions.splineDerivatives",
         "If ensureMonotonicity=true, y-values must be monontone increasing or decreasing.",
         [] {
             std::vector<double> x4 = {0, 1, 2, 3};
             RealArray x = vec(x4), y = vec(nonMonotone);
             splineDerivatives(&x, &y, 1);
         }},
        {"AixLib.Utilities.Math.Functions.regNonZeroPower", "Delta is too small for this exponent.",
         [] { regNonZeroPower(0.01, 2, 0.05); }},
        {"AixLib.Utilities.Math.Functions.regNonZeroPower", "Failed condition: a5 > 0",
         [] { regNonZeroPower(0.01, 2, 0.05); }},
        {"Modelica.Blocks.Continuous.Internal.Filter.coefficients.lowPass", "Cut-off frequency f_cut must be positive",
         [] {
             RealArray e = vec(none);
             coefficientsLowPass(&e, &e, &e, 0);
         }},
        {"Modelica.Blocks.Continuous.Internal.Filter.roots.lowPass", "Failed condition: size(c1_in, 1) == size(c0_in, 1)",
         [] {
             RealArray e = vec(none), c = vec(ys);
             rootsLowPass(&e, &c, &e, 1);
         }},
        {"Modelica.Blocks.Continuous.Internal.Filter.Utilities.toHighestPowerOne",
         "Dimension check of input to function failed\n  Failed condition: size(den2, 2) == 2",
         [] {
             RealArray d1 = vec(ys), d2 = mat(den2x3, 1, 3);
             toHighestPowerOne(&d1, &d2);
         }},
        {"Modelica.Blocks.Continuous.Internal.Filter.Utilities.toHighestPowerOne", "den1[i]",
         [] {
             // Zero rows in den2 alongside a den1 of zeros. The expected text points at the
             // division by den1[i].
             RealArray d1 = vec(zeros2), d2 = RealAllocMatrix(0, 2);
             toHighestPowerOne(&d1, &d2);
         }},
        {"Modelica.Blocks.Continuous.Internal.Filter.base.CriticalDamping", "order", [] { criticalDamping(0, 1); }},
        {"heatPumpSystem.hPSystemController.hPControls.heatCurve.HeatingCurveFunction_Unique19", "TRoom-253.15",
         [] { heatingCurveFunctionUnique19(273.15, 253.15, 1); }},
        {"AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure", "V_flow_max",
         [] {
             FlowParameters per;
             RealArray d = vec(three);
             pressureCurveRecord(&per, vec(vflow), vec(dp), 3);
             // Reverse rotation with delta 0 reaches the check whose message names V_flow_max.
             characteristicsPressure(0.001, -1, &d, 1000, 0, &per);
         }},
        // A slope array shorter than the curve: the interval search reads
        // past it and the checked access refuses.
        {"AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure", "",
         [] {
             FlowParameters per;
             RealArray d = vec(d2);
             pressureCurveRecord(&per, vec(vflow), vec(dp), 3);
             std::vector<double> longer = {1, 2, 3, 4};
             RealArray dl = vec(longer);
             characteristicsPressure(0.0025, 1, &dl, 1000, 0.01, &per);
             (void)d;
         }},
        // One array of a curve too short for the interval that holds the
        // flow (the last one): its upper end is refused, in each function
        // that reads the interval's ends.
        {"AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure", "",
         [] {
             FlowParameters per;
             RealArray d = vec(three);
             // The pressure array has two entries against three flows, and 0.0015 lies in the last
             // interval, which needs the third.
             pressureCurveRecord(&per, vec(vflow), vec(d2), 3);
             characteristicsPressure(0.0015, 1, &d, 1000, 0.01, &per);
         }},
        {"AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure:der", "",
         [] {
             FlowParameters per, perDer;
             RealArray d = vec(three), dDer = vec(three);
             pressureCurveRecord(&per, vec(vflow), vec(dp), 3);
             // Here the short array sits in the derivative's record, while the value record is
             // complete.
             pressureCurveRecord(&perDer, vec(vflow), vec(d2), 3);
             characteristicsPressureDer(0.0015, 1, &d, 1000, 0.01, &per, 1, 0, &dDer, 0, 0, &perDer);
         }},
        {"AixLib.Fluid.Movers.BaseClasses.Characteristics.power", "",
         [] {
             PowerParameters per;
             RealArray d = vec(three);
             // Here the power array is the short one.
             powerCurveRecord(&per, vec(d2), vec(vflow));
             characteristicsPower(&per, 0.0015, 1, &d, 0.05);
         }},
    };
    for (const auto &c : cases) {
        // Asserted so that a call that did not raise stops the loop before a stale log is
        // inspected.
        ASSERT_TRUE(raises(c.call)) << c.function;
        EXPECT_EQ(topOfStack(), c.function) << log();
        EXPECT_NE(log().find(c.text), std::string::npos) << c.function << "\n" << log();
        // The trap leaves an empty stack: the next call starts from nothing.
        EXPECT_EQ(threadContext()->functionStack, nullptr);
        EXPECT_EQ(threadContext()->functionFlag, 0);
    }
}

TEST_F(Korbisan2Functions, NestedCallsListTheirCallersBelow) {
    // roots.lowPass calls coefficients.lowPass, whose assertion fails: the
    // inner name is printed first, its caller below it.
    std::vector<double> cr = {1.5}, none;
    RealArray C = vec(cr), E = vec(none);
    ASSERT_TRUE(raises([&] {
        // An outer frame entered before the call stands for the statement being evaluated, so the
        // printed stack has three levels.
        FunctionFrame statement;
        enterFunction(&statement, "heatPumpSystem.pumSin.filter.r = ...");
        // A negative cut-off frequency passes through `rootsLowPass` into `coefficientsLowPass`,
        // whose check fails.
        rootsLowPass(&C, &E, &E, -1);
    }));
    auto &lines = logLines();
    size_t at = 0;
    while (at < lines.size() && lines[at].find("The stack of functions is:") == std::string::npos) ++at;
    // Guarantees the three lines after the header exist before they are indexed.
    ASSERT_LT(at + 3, lines.size()) << log();
    EXPECT_EQ(lines[at + 1], "Modelica.Blocks.Continuous.Internal.Filter.coefficients.lowPass");
    EXPECT_EQ(lines[at + 2], "Modelica.Blocks.Continuous.Internal.Filter.roots.lowPass");
    EXPECT_EQ(lines[at + 3], "heatPumpSystem.pumSin.filter.r = ...");
    // The trap also clears the outer statement frame, leaving no stack at all.
    EXPECT_EQ(threadContext()->functionStack, nullptr);
}

struct FrameCase {
    const char *what;
    // When true, only the upper mark (`lastPlace`) is compared, because the result array stays
    // allocated past `place`.
    bool arrayResult;    // the work memory keeps the result past the mark
    std::function<void()> call;
};

TEST_F(Korbisan2Functions, EveryFunctionRestoresStackMarksAndFlag) {
    static std::vector<double> x3 = {0, 1, 2}, y3 = {0, 1, 4}, none, cr = {1.5, 1.5}, one = {1}, zero = {0};
    static std::vector<double> den2 = {2, 3};
    static std::vector<int32_t> bools = {1, 0, 1};
    static const char *names[] = {"SimpleLiquidWater"};
    static std::vector<double> massFraction = {1.0};
    static std::vector<double> vflow = {0, 0.001, 0.002}, dp = {3000, 2500, 1000}, d = {-1e5, -1e6, -2e6};
    static std::vector<double> table1D = {0, 1, 10, 2};
    static std::vector<double> table2D = {0, 0, 1, 0, 1, 2, 1, 3, 4};
    static std::vector<double> timeTable = {0, 0, 10, 1};
    // Column 2 of each table, 1-based, is the first ordinate column.
    static std::vector<int32_t> column = {2};
    const std::vector<FrameCase> cases = {
        {"cubicHermite", false, [] { cubicHermite(0.3, 0, 1, 0, 1, 1, 1); }},
        {"cubicHermite:der", false, [] { cubicHermiteDer(0.3, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0); }},
        {"extrapolation", false, [] { cubicHermiteLinearExtrapolation(0.3, 0, 1, 0, 1, 1, 1); }},
        {"extrapolation:der", false,
         [] { cubicHermiteLinearExtrapolationDer(0.3, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0); }},
        {"isMonotonic", false, [] { RealArray x = vec(x3); isMonotonic(&x, 1); }},
        {"splineDerivatives", true, [] { RealArray x = vec(x3), y = vec(y3); splineDerivatives(&x, &y, 1); }},
        {"regStep", false, [] { regStep(0.1, 1, 2, 0.5); }},
        {"smoothMax", false, [] { smoothMax(0.1, 1, 0.5); }},
        {"regNonZeroPower", false, [] { regNonZeroPower(0.01, 0.3, 0.05); }},
        {"power", false,
         [] {
             PowerParameters per;
             powerCurveRecord(&per, vec(dp), vec(vflow));
             RealArray D = vec(d);
             characteristicsPower(&per, 0.0012, 0.9, &D, 0.05);
         }},
        {"pressure", false,
         [] {
             FlowParameters per;
             pressureCurveRecord(&per, vec(vflow), vec(dp), 3);
             RealArray D = vec(d);
             characteristicsPressure(0.0012, 0.9, &D, 1000, 0.01, &per);
         }},
        {"pressure:der", false,
         [] {
             FlowParameters per, der;
             pressureCurveRecord(&per, vec(vflow), vec(dp), 3);
             pressureCurveRecord(&der, vec(vflow), vec(dp), 3);
             RealArray D = vec(d);
             characteristicsPressureDer(0.0012, 0.9, &D, 1000, 0.01, &per, 1, 0, &D, 0, 0, &der);
         }},
        {"getArrayAsString", false, [] { RealArray x = vec(x3); getArrayAsString(&x, "a", 0, 6); }},
        {"toHighestPowerOne", true,
         [] {
             RealArray d1 = vec(cr), d2 = mat(den2, 1, 2);
             toHighestPowerOne(&d1, &d2);
         }},
        {"CriticalDamping", true, [] { criticalDamping(2, 1); }},
        {"coefficients.lowPass", true, [] { RealArray c = vec(cr), e = vec(none); coefficientsLowPass(&c, &e, &e, 2); }},
        {"roots.lowPass", true,
         [] {
             RealArray c = vec(cr), c0 = vec(one), c1 = vec(zero);
             rootsLowPass(&c, &c0, &c1, 2);
         }},
        {"checkBoundary", false,
         [] {
             StringArray s = svec(names, 1);
             RealArray x = vec(massFraction);
             checkBoundary("SimpleLiquidWater", &s, 1, 1, &x, "Boundary_pT");
         }},
        {"allTrue", false, [] { IntegerArray b = ivec(bools); allTrue(&b); }},
        {"anyTrue", false, [] { IntegerArray b = ivec(bools); anyTrue(&b); }},
        {"isEmpty", false, [] { isEmpty(" x"); }},
        {"heating curve", false, [] { heatingCurveFunctionUnique19(270, 293.15, 0); }},
        {"1-D table", false,
         [] {
             RealArray t = mat(table1D, 2, 2);
             IntegerArray c = ivec(column);
             // Uses id 3 with a 2 by 2 table, the same slot that `ModelTables` uses for the
             // boundary table.
             externalCombiTable1D("NoName", "NoName", &t, &c, 1, 2, 0, 3, 1);
             getTable1DAbscissaUmin(3);
             getTable1DAbscissaUmax(3);
             getTable1DValue(3, 1, 5);
         }},
        {"2-D abscissae", true,
         [] {
             RealArray t = mat(table2D, 3, 3);
             externalCombiTable2D("NoName", "NoName", &t, 1, 2, 0, 1, 1);
             getTable2DAbscissaUmin(1);
             getTable2DAbscissaUmax(1);
         }},
        {"table values", false,
         [] {
             RealArray t = mat(timeTable, 2, 2);
             IntegerArray c = ivec(column);
             externalCombiTimeTable("NoName", "NoName", &t, 0, &c, 1, 2, 0, 1, 0, 0, 1);
             getTable2DValue(1, 0, 0);
             getTimeTableTmin(0);
             getTimeTableTmax(0);
             getTimeTableValueNoDer(0, 1, 0, 0, 0);
         }},
    };
    for (const auto &c : cases) {
        ThreadContext *context = threadContext();
        // Fresh work memory for each case, so that the marks recorded below start from the same
        // state.
        initWorkMemory();
        // Something on the stack and in the memory already, as in a statement.
        FunctionFrame statement;
        enterFunction(&statement, "statement");
        // A non-zero flag together with a frame and three reals already taken: a function that
        // zeroes the flag, drops the frame or rewinds the mark to the start is caught.
        context->functionFlag = 7;
        takeMark();
        allocReals(3);
        char *stringMark = getStringMark();
        MemoryMark before = context->currentMark;
        // Asserted because the mark and stack checks below mean nothing after an error.
        ASSERT_FALSE(raises(c.call)) << c.what << "\n" << log();
        EXPECT_EQ(context->functionStack, &statement.entry) << c.what;
        EXPECT_EQ(context->functionFlag, 7) << c.what;
        EXPECT_EQ(context->currentMark.lastPlace.Realbuffer, before.lastPlace.Realbuffer) << c.what;
        EXPECT_EQ(context->currentMark.lastPlace.Sizebuffer, before.lastPlace.Sizebuffer) << c.what;
        if (!c.arrayResult) {
            EXPECT_EQ(context->currentMark.place.Realbuffer, before.place.Realbuffer) << c.what;
            EXPECT_EQ(context->currentMark.place.Sizebuffer, before.place.Sizebuffer) << c.what;
        }
        // `getArrayAsString` leaves its text at the string mark on purpose, as its own test shows.
        if (std::string(c.what) != "getArrayAsString") {
            EXPECT_EQ(getStringMark(), stringMark) << c.what;
        }
        leaveFunction(&statement);
        context->functionFlag = 0;
        // Leaves the frame, the flag and the statement's memory cleared before the next case,
        // which calls `initWorkMemory` again.
        resetAfterStatement();
    }
}

// ---- table objects -----------------------------------------------------------------------------

// The model's four tables built from its declared parameters as the
// initialisation blocks build them.
struct ModelTables {
    std::vector<double> timeTable, map1, envelope = {0, 60, 40, 55};
    std::vector<int32_t> timeColumns = {2}, envelopeColumns = {2};
    explicit ModelTables(const std::vector<double> &DP)
        : timeTable(DP.begin() + 9, DP.begin() + 15), map1(DP.begin() + 382, DP.begin() + 412) {}
    int32_t time(int32_t replace = 1) {
        RealArray t = mat(timeTable, 3, 2);
        IntegerArray c = ivec(timeColumns);
        return externalCombiTimeTable("NoName", "NoName", &t, 0, &c, 1, 2, 0, 1, 0, 0, replace);
    }
    int32_t map(int32_t id, int32_t replace = 1) {
        RealArray t = mat(map1, 5, 6);
        // Both maps are built from the same data under ids 1 and 2.
        return externalCombiTable2D("NoName", "NoName", &t, 1, 2, 0, id, replace);
    }
    int32_t boundary(int32_t replace = 1) {
        RealArray t = mat(envelope, 2, 2);
        IntegerArray c = ivec(envelopeColumns);
        return externalCombiTable1D("NoName", "NoName", &t, &c, 1, 2, 0, 3, replace);
    }
    // Builds ids 0, 1, 2 and 3 in that order, replacing any object already there.
    void all() {
        time();
        map(1);
        map(2);
        boundary();
    }
};

TEST_F(Korbisan2Functions, TablesAnswerFromTheModelsData) {
    ModelTables tables(DP);
    ASSERT_FALSE(raises([&] { tables.all(); })) << log();
    for (int id = 0; id < 4; ++id) {
        EXPECT_NE(slots()[id].object, nullptr) << id;
        EXPECT_NE(slots()[id].destructor, nullptr) << id;
    }
    // The id comes from a real, through `tableIdOf`, as the model stores it. Tmin and Tmax are the
    // first entries of the first and third rows, DP[9] and DP[13].
    EXPECT_EQ(getTimeTableTmin(externalObjectOf(tableIdOf(0.0, "timTab"))), DP[9]);
    EXPECT_EQ(getTimeTableTmax(0), DP[13]);
    EXPECT_EQ(values(getTable2DAbscissaUmin(1)), (std::vector<double>{35, -5}));
    EXPECT_EQ(values(getTable2DAbscissaUmax(1)), (std::vector<double>{65, 15}));
    // In the 5 by 6 layout, DP[389] is row 1, column 1: the value at the first abscissa of each
    // axis, that is (35, -5).
    EXPECT_EQ(getTable2DValue(1, 35, -5), DP[389]);
    EXPECT_EQ(getTable1DAbscissaUmin(3), 0);
    EXPECT_EQ(getTable1DAbscissaUmax(3), 40);
    // Linear between the envelope rows (0, 60) and (40, 55): 60 + (55 - 60) * 10 / 40 = 58.75.
    EXPECT_DOUBLE_EQ(getTable1DValue(3, 1, 10), 58.75);
    // Events at every abscissa from the start time 0 on.
    EXPECT_EQ(getNextTimeEvent(0, 0), DP[11]);
    EXPECT_EQ(getNextTimeEvent(0, DP[11]), DP[13]);
    // Answers DP[12], the ordinate of the row whose time is DP[11].
    EXPECT_EQ(getTimeTableValueNoDer(0, 1, DP[11], DP[13], DP[13]), DP[12]);
}

int destroyedCount = 0;
void *destroyedObject = nullptr;
// Starts non-null, so the check that the slot read null at destruction passes only if the
// destructor really ran.
void *objectWordWhenDestroyed = reinterpret_cast<void *>(1);
ExternalObjectSlot *watchedSlot = nullptr;
ExternalObjectDestructor realDestructor = nullptr;

void countingDestructor(void *object, ModelData *md) {
    ++destroyedCount;
    destroyedObject = object;
    // Reads the slot at the moment of destruction, to show that the old object had already been
    // taken out of it.
    objectWordWhenDestroyed = watchedSlot->object;
    // Forwards to the table's own destructor, so the old object is still freed.
    realDestructor(object, md);
}

TEST_F(Korbisan2Functions, ASecondInitialisationReplacesEachTableOnce) {
    ModelTables tables(DP);
    ASSERT_FALSE(raises([&] { tables.all(); }));
    for (int id = 0; id < 4; ++id) {
        destroyedCount = 0;
        watchedSlot = &slots()[id];
        // Wraps the slot's destructor, and the rebuild below must call it exactly once for the
        // object it replaces.
        realDestructor = watchedSlot->destructor;
        void *old = watchedSlot->object;
        watchedSlot->destructor = countingDestructor;
        int32_t got = -1;
        // Slot 0 is rebuilt by `time`, slot 3 by `boundary`, and slots 1 and 2 by `map` under
        // their own ids.
        ASSERT_FALSE(raises([&] { got = id == 0 ? tables.time() : id == 3 ? tables.boundary() : tables.map(id); }));
        EXPECT_EQ(got, id);
        EXPECT_EQ(destroyedCount, 1) << id;
        EXPECT_EQ(destroyedObject, old) << id;
        EXPECT_EQ(objectWordWhenDestroyed, nullptr) << "old object still in slot " << id;
        EXPECT_NE(watchedSlot->object, nullptr) << id;
        // The rebuild writes the table's destructor into the slot again, replacing the counting
        // wrapper.
        EXPECT_EQ(watchedSlot->destructor, realDestructor) << id;
    }
    EXPECT_EQ(values(getTable2DAbscissaUmax(2)), (std::vector<double>{65, 15}));
}

TEST_F(Korbisan2Functions, ReplaceFalseKeepsALiveTableAndResetEmptiesTheSlots) {
    ModelTables tables(DP);
    ASSERT_FALSE(raises([&] { tables.all(); }));
    void *live = slots()[1].object;
    // With replace 0 a live object is kept and the id is returned unchanged.
    EXPECT_EQ(tables.map(1, 0), 1);
    EXPECT_EQ(slots()[1].object, live);

    // A stale object word in a slot that was never constructed is not trusted.
    resetModelData(md);
    for (int id = 0; id < 4; ++id) EXPECT_EQ(slots()[id].object, nullptr) << id;
    // A non-null word put into a slot that the reset left empty. `map(2, 0)` must build a new
    // object rather than keep this one.
    slots()[2].object = reinterpret_cast<void *>(0x10);
    ASSERT_FALSE(raises([&] { tables.map(2, 0); }));
    EXPECT_NE(slots()[2].object, reinterpret_cast<void *>(0x10));
    ASSERT_FALSE(raises([&] { tables.all(); }));
    for (int id = 0; id < 4; ++id) EXPECT_NE(slots()[id].object, nullptr) << id;
    EXPECT_EQ(getTimeTableTmax(0), DP[13]);
}

// A slot without its object (the tables released with the run, or never
// built) is a model error naming the table, never a value of 0.
TEST_F(Korbisan2Functions, AnEmptySlotIsAnError) {
    struct EmptyCase {
        const char *getter;
        std::function<void()> call;
        const char *id;
    };
    // No table is built in these cases, so every getter meets an empty slot.
    const EmptyCase cases[] = {
        {"getTimeTableTmin", [] { getTimeTableTmin(0); }, "0"},
        {"getTimeTableTmax", [] { getTimeTableTmax(0); }, "0"},
        {"getTimeTableValueNoDer", [] { getTimeTableValueNoDer(0, 1, 5, 10, 10); }, "0"},
        {"getTable1DValue", [] { getTable1DValue(3, 1, 5); }, "3"},
        {"getTable1DAbscissaUmax", [] { getTable1DAbscissaUmax(3); }, "3"},
        {"getTable2DValue", [] { getTable2DValue(2, 1, 1); }, "2"},
        {"getTable2DAbscissaUmin", [] { getTable2DAbscissaUmin(1); }, "1"},
        {"getTable2DAbscissaUmax", [] { getTable2DAbscissaUmax(2); }, "2"},
    };
    for (const EmptyCase &c : cases) {
        ASSERT_TRUE(raises(c.call)) << c.getter;
        EXPECT_NE(log().find(std::string("The table object ") + c.id +
                             " does not exist: the instance's table objects were released or never built."),
                  std::string::npos)
            << c.getter << "\n" << log();
        EXPECT_EQ(topOfStack(), std::string("Modelica.Blocks.Tables.Internal.") + c.getter);
    }
    // This getter reports a message of its own rather than the one about the missing object.
    ASSERT_TRUE(raises([] { getNextTimeEvent(0, 0); }));
    EXPECT_NE(log().find("No table data available for detection of time events"), std::string::npos) << log();
    EXPECT_EQ(topOfStack(), "Modelica.Blocks.Tables.Internal.getNextTimeEvent");
}

TEST_F(Korbisan2Functions, TableCodeErrorsNameTheGetter) {
    ModelTables tables(DP);
    ASSERT_FALSE(raises([&] { tables.all(); }));
    // The envelope with extrapolation 4 (none): an abscissa outside fails.
    std::vector<double> t = {0, 60, 40, 55};
    std::vector<int32_t> c = {2};
    RealArray T = mat(t, 2, 2);
    IntegerArray C = ivec(c);
    // The sixth argument 4 rebuilds slot 3 with no extrapolation, so the abscissa 50, beyond 40,
    // must fail when the value is read.
    ASSERT_FALSE(raises([&] { externalCombiTable1D("NoName", "NoName", &T, &C, 1, 4, 0, 3, 1); }));
    ASSERT_TRUE(raises([] { getTable1DValue(3, 1, 50); }));
    EXPECT_NE(log().find("Extrapolation error"), std::string::npos) << log();
    EXPECT_EQ(topOfStack(), "Modelica.Blocks.Tables.Internal.getTable1DValue");
    // A matrix the 2-D table refuses: the constructor's name is on top.
    std::vector<double> bad = {0, 1, 1, 5, 6, 7};
    RealArray B = mat(bad, 2, 3);
    ASSERT_TRUE(raises([&] { externalCombiTable2D("NoName", "NoName", &B, 1, 2, 0, 2, 1); }));
    EXPECT_EQ(topOfStack(), "Modelica.Blocks.Types.ExternalCombiTable2D") << log();
}

// The tableID slots of W are host-writable: a wild value never reaches past
// the four slots.
TEST_F(Korbisan2Functions, WildTableIdsRaiseAModelErrorAndTouchNoSlot) {
    ModelTables tables(DP);
    ASSERT_FALSE(raises([&] { tables.all(); }));
    ExternalObjectSlot before[4];
    std::memcpy(before, slots(), sizeof before);

    struct IdCase {
        double value;
        const char *shown;
    };
    // Ids above 3, negative ids, NaN and 1e300 are all refused, and the message shows the value as
    // printed: -0.5 - 4 appears as "-4.5".
    for (IdCase c : {IdCase{7, "7"}, IdCase{-1, "-1"}, IdCase{4, "4"}, IdCase{kNaN, "nan"}, IdCase{1e300, "1e+300"},
                     IdCase{-0.5 - 4, "-4.5"}}) {
        ASSERT_TRUE(raises([&] { tableIdOf(c.value, "timTab.y[1] = timTab.a*getTable...;"); })) << c.shown;
        EXPECT_NE(log().find(std::string("The table id ") + c.shown + " is not one of the model's table objects"),
                  std::string::npos)
            << log();
        EXPECT_NE(log().find("timTab.y[1] = timTab.a*getTable...;"), std::string::npos) << log();
    }
    // The conversion truncates toward zero, so 2.9 gives 2, and -0.9 gives 0, which is accepted.
    EXPECT_EQ(tableIdOf(2.9, "x"), 2);
    EXPECT_EQ(tableIdOf(-0.9, "x"), 0);
    // `externalObjectOf` passes any integer through unchanged. The range check happens in the
    // functions that receive the id.
    EXPECT_EQ(externalObjectOf(3), 3);
    EXPECT_EQ(externalObjectOf(-1), -1);

    // The functions themselves refuse such an id too.
    static std::vector<double> t2 = {0, 60, 40, 55};
    static std::vector<int32_t> c1 = {2};
    const std::vector<std::pair<const char *, std::function<void(int32_t)>>> calls = {
        {"getNextTimeEvent", [](int32_t id) { getNextTimeEvent(id, 0); }},
        {"getTimeTableTmin", [](int32_t id) { getTimeTableTmin(id); }},
        {"getTimeTableTmax", [](int32_t id) { getTimeTableTmax(id); }},
        {"getTimeTableValueNoDer", [](int32_t id) { getTimeTableValueNoDer(id, 1, 0, 0, 0); }},
        {"getTable1DAbscissaUmin", [](int32_t id) { getTable1DAbscissaUmin(id); }},
        {"getTable1DAbscissaUmax", [](int32_t id) { getTable1DAbscissaUmax(id); }},
        {"getTable1DValue", [](int32_t id) { getTable1DValue(id, 1, 0); }},
        {"getTable2DAbscissaUmin", [](int32_t id) { getTable2DAbscissaUmin(id); }},
        {"getTable2DAbscissaUmax", [](int32_t id) { getTable2DAbscissaUmax(id); }},
        {"getTable2DValue", [](int32_t id) { getTable2DValue(id, 0, 0); }},
        {"ExternalCombiTable1D",
         [](int32_t id) {
             RealArray t = mat(t2, 2, 2);
             IntegerArray c = ivec(c1);
             externalCombiTable1D("NoName", "NoName", &t, &c, 1, 2, 0, id, 1);
         }},
        {"ExternalCombiTable2D",
         [](int32_t id) {
             RealArray t = mat(t2, 2, 2);
             externalCombiTable2D("NoName", "NoName", &t, 1, 2, 0, id, 1);
         }},
        {"ExternalCombiTimeTable",
         [](int32_t id) {
             RealArray t = mat(t2, 2, 2);
             IntegerArray c = ivec(c1);
             externalCombiTimeTable("NoName", "NoName", &t, 0, &c, 1, 2, 0, 1, 0, id, 1);
         }},
    };
    for (const auto &call : calls) {
        // Covers both ends of the `int32_t` range along with the nearest ids outside 0 to 3.
        for (int32_t id : {4, 7, -1, INT32_MIN, INT32_MAX}) {
            ASSERT_TRUE(raises([&] { call.second(id); })) << call.first << " " << id;
            EXPECT_NE(log().find("is not one of the model's table objects (0 to 3)"), std::string::npos) << log();
            // Checked with `find` because the name on the stack carries a package prefix.
            EXPECT_NE(topOfStack().find(call.first), std::string::npos) << call.first << "\n" << log();
        }
    }
    // The slots must be byte for byte as before: no refused id wrote to any of them.
    EXPECT_EQ(std::memcmp(before, slots(), sizeof before), 0);

    // Without a trap (outside an evaluation) the error is reported and the
    // getters answer 0 instead of reading a slot.
    logLines().clear();
    EXPECT_EQ(getTable2DValue(9, 0, 0), 0);
    EXPECT_EQ(values(getTable2DAbscissaUmax(-3)), (std::vector<double>{0, 0}));
    // With a refused id the constructor returns the id and does not read the table, even though
    // the table pointer is null.
    EXPECT_EQ(externalCombiTable2D("NoName", "NoName", nullptr, 1, 2, 0, 11, 1), 11);
    EXPECT_NE(log().find("The table id 9 is not one"), std::string::npos) << log();
    // Clears what the reported errors left on the instance and in the statement state before the
    // slots are compared once more.
    md->terminateWord = 0;
    resetAfterStatement();
    EXPECT_EQ(std::memcmp(before, slots(), sizeof before), 0);
}

}  // namespace
