// The compiled serial vector kernels against SUNDIALS' own serial vector on
// the same data: every case of a linear sum (special coefficients, updates in
// place, a vector used twice), scaling, constants and the weighted norms give
// the same results to the bit, also with zeros of both signs, infinities,
// NaNs and subnormal numbers.
#include "linsol/serial_vector_ops.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

double nanWithPayload(uint64_t payload) {
    const uint64_t bits = 0x7ff8000000000000ull | (payload & 0x7ffffffffffffull);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Values of every kind, then ordinary ones of mixed signs and magnitudes so
// that products and sums round.
std::vector<double> values(int n, int seed) {
    const double specials[] = {0.0,
                               -0.0,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               nanWithPayload(1 + seed),
                               nanWithPayload(77 + 3 * seed),
                               std::numeric_limits<double>::denorm_min(),
                               -4.9e-320,
                               std::numeric_limits<double>::max(),
                               1.0,
                               -1.0};
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) {
        const int k = i + 5 * seed;
        v[i] = k % 3 == 0 ? specials[(k / 3) % std::size(specials)]
                          : std::sin(1.3 * k + seed) * std::pow(10.0, (double)(k % 9) - 4.0);
    }
    return v;
}

// The same bits, or both NaN: which of two NaNs a sum keeps is the
// compiler's choice of operand order, which C does not fix.
bool sameBits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i])) return false;
    return true;
}

// Three vectors of one length with SUNDIALS' operations, and three with the
// compiled ones, holding the same data.
class SerialVectorOps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SUNContext_Create(nullptr, &context), 0); }
    void TearDown() override {
        for (N_Vector v : made) N_VDestroy(v);
        SUNContext_Free(&context);
    }

    N_Vector vector(const std::vector<double> &data, bool compiled) {
        N_Vector v = N_VNew_Serial((sunindextype)data.size(), context);
        if (!data.empty()) std::memcpy(NV_DATA_S(v), data.data(), sizeof(double) * data.size());
        if (compiled) {
            EXPECT_EQ(useSerialVectorOps(v), 0);
        }
        made.push_back(v);
        return v;
    }

    static std::vector<double> dataOf(N_Vector v) {
        return std::vector<double>(NV_DATA_S(v), NV_DATA_S(v) + NV_LENGTH_S(v));
    }

    SUNContext context = nullptr;
    std::vector<N_Vector> made;
};

// Lengths below four (rounds of two and one), and from four on every
// remainder of four with none, one and several rounds of eight before the
// last round (which overlaps the one before it unless four divides n).
const int kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 15, 16, 19, 30};

TEST_F(SerialVectorOps, LinearSumsMatchSundialsToTheBit) {
    const double coefficients[] = {1.0, -1.0, 0.0, -0.0, 2.5, -2.5, 0.3, 1e-300,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), nanWithPayload(5)};
    // Which vectors the sum reads and writes: z apart, z = x, z = y, x = y,
    // and all three one vector.
    enum Aliasing { Apart, IntoX, IntoY, SameXY, AllOne };
    const char *names[] = {"apart", "z = x", "z = y", "x = y", "x = y = z"};
    int compared = 0;
    for (int n : kLengths) {
        for (double a : coefficients) {
            for (double b : coefficients) {
                for (int aliasing = Apart; aliasing <= AllOne; ++aliasing) {
                    std::vector<double> results[2];
                    for (int compiled = 0; compiled < 2; ++compiled) {
                        N_Vector x = vector(values(n, 1), compiled);
                        N_Vector y = aliasing == SameXY || aliasing == AllOne ? x : vector(values(n, 2), compiled);
                        N_Vector z = aliasing == IntoX || aliasing == AllOne ? x
                                     : aliasing == IntoY                     ? y
                                                                             : vector(values(n, 3), compiled);
                        N_VLinearSum(a, x, b, y, z);
                        results[compiled] = dataOf(z);
                        results[compiled].push_back(NV_DATA_S(x) == NV_DATA_S(z) ? 0.0 : 1.0);
                        const std::vector<double> xs = dataOf(x), ys = dataOf(y);
                        results[compiled].insert(results[compiled].end(), xs.begin(), xs.end());
                        results[compiled].insert(results[compiled].end(), ys.begin(), ys.end());
                    }
                    EXPECT_TRUE(sameBits(results[0], results[1]))
                        << "n = " << n << ", a = " << a << ", b = " << b << ", " << names[aliasing];
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

TEST_F(SerialVectorOps, ScalingAndConstantsMatchSundialsToTheBit) {
    const double factors[] = {1.0, -1.0, 0.0, -0.0, 2.5, 1e-310, std::numeric_limits<double>::infinity(),
                              nanWithPayload(9)};
    for (int n : kLengths) {
        for (double c : factors) {
            for (bool inPlace : {false, true}) {
                std::vector<double> results[2];
                for (int compiled = 0; compiled < 2; ++compiled) {
                    N_Vector x = vector(values(n, 4), compiled);
                    N_Vector z = inPlace ? x : vector(values(n, 5), compiled);
                    N_VScale(c, x, z);
                    results[compiled] = dataOf(z);
                }
                EXPECT_TRUE(sameBits(results[0], results[1])) << "n = " << n << ", c = " << c << ", in place "
                                                              << inPlace;
            }
            std::vector<double> constants[2];
            for (int compiled = 0; compiled < 2; ++compiled) {
                N_Vector z = vector(values(n, 6), compiled);
                N_VConst(c, z);
                constants[compiled] = dataOf(z);
            }
            EXPECT_TRUE(sameBits(constants[0], constants[1])) << "n = " << n << ", c = " << c;
        }
    }
}

// Absolute values and reciprocals (CVODE's error weights), and the scaled
// additions of one vector to several (its history's correction), which
// SUNDIALS runs as linear sums when the vector has no fused operation.
TEST_F(SerialVectorOps, AbsoluteValuesReciprocalsAndScaledAdditionsMatchSundialsToTheBit) {
    for (int n : kLengths) {
        for (bool inPlace : {false, true}) {
            std::vector<double> results[2];
            for (int compiled = 0; compiled < 2; ++compiled) {
                N_Vector x = vector(values(n, 9), compiled);
                N_Vector z = inPlace ? x : vector(values(n, 10), compiled);
                N_VAbs(x, z);
                results[compiled] = dataOf(z);
                x = vector(values(n, 11), compiled);
                z = inPlace ? x : vector(values(n, 12), compiled);
                N_VInv(x, z);
                const std::vector<double> inverses = dataOf(z);
                results[compiled].insert(results[compiled].end(), inverses.begin(), inverses.end());
            }
            EXPECT_TRUE(sameBits(results[0], results[1])) << "n = " << n << ", in place " << inPlace;
        }
        // Coefficients of every special case, each vector updated in place
        // (as CVODE does) or written to another, and one target x itself.
        double a[] = {1.0, -1.0, 2.5, 0.0, -0.0, nanWithPayload(6)};
        const int count = (int)std::size(a);
        for (int target = 0; target < 3; ++target) {
            std::vector<double> results[2];
            for (int compiled = 0; compiled < 2; ++compiled) {
                N_Vector x = vector(values(n, 13), compiled);
                N_Vector Y[count], Z[count];
                for (int k = 0; k < count; ++k) {
                    Y[k] = vector(values(n, 14 + k), compiled);
                    Z[k] = target == 0 ? Y[k] : vector(values(n, 20 + k), compiled);
                }
                if (target == 2) Z[3] = x;
                ASSERT_EQ(N_VScaleAddMulti(count, a, x, Y, Z), 0);
                results[compiled].clear();
                for (int k = 0; k < count; ++k) {
                    const std::vector<double> zs = dataOf(Z[k]);
                    results[compiled].insert(results[compiled].end(), zs.begin(), zs.end());
                }
            }
            EXPECT_TRUE(sameBits(results[0], results[1])) << "n = " << n << ", target " << target;
        }
    }
}

TEST_F(SerialVectorOps, WeightedNormsMatchSundialsToTheBit) {
    struct Case {
        std::string name;
        std::vector<double> x, w;
    };
    std::vector<Case> cases = {
        {"empty", {}, {}},
        {"zeros", std::vector<double>(30, 0.0), std::vector<double>(30, 1.0)},
        {"negative zeros", std::vector<double>(7, -0.0), std::vector<double>(7, 3.0)},
        {"one", {3.0}, {0.5}},
        {"infinity", {1.0, std::numeric_limits<double>::infinity(), 2.0}, {1.0, 1.0, 1.0}},
        {"infinity times zero", {1.0, std::numeric_limits<double>::infinity()}, {1.0, 0.0}},
        {"NaN", {1.0, nanWithPayload(3), 2.0}, {1.0, 1.0, nanWithPayload(4)}},
        {"subnormal squares", {1e-160, 3e-170, -2e-155}, {1.0, 1.0, 1.0}},
        {"overflowing squares", {1e160, -3e170}, {1.0, 1.0}},
    };
    // Sums that round, at every length (the squares are taken four at a
    // time, then one by one).
    for (int n : kLengths) {
        Case c{"rounding sums, n = " + std::to_string(n), values(n, 7), values(n, 8)};
        for (int i = 0; i < n; ++i) {
            c.x[i] = std::fabs(c.x[i]) < 1e300 ? c.x[i] : 1.5;
            c.w[i] = std::isfinite(c.w[i]) ? std::fabs(c.w[i]) : 0.25;
        }
        cases.push_back(c);
    }
    for (const Case &c : cases) {
        double norms[2], sums[2];
        for (int compiled = 0; compiled < 2; ++compiled) {
            N_Vector x = vector(c.x, compiled), w = vector(c.w, compiled);
            norms[compiled] = N_VWrmsNorm(x, w);
            sums[compiled] = N_VWSqrSumLocal(x, w);
        }
        EXPECT_TRUE(sameBits(norms[0], norms[1])) << c.name << ": " << norms[0] << " and " << norms[1];
        EXPECT_TRUE(sameBits(sums[0], sums[1])) << c.name << ": " << sums[0] << " and " << sums[1];
    }
}

// Clones carry the compiled operations (CVODE clones its vectors from the
// one it is initialised with); a vector of another kind is refused.
TEST_F(SerialVectorOps, ClonesCarryThemAndOtherVectorsAreRefused) {
    N_Vector v = vector(values(4, 1), true);
    N_Vector copy = N_VClone(v);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ops->nvlinearsum, v->ops->nvlinearsum);
    EXPECT_EQ(copy->ops->nvwrmsnorm, v->ops->nvwrmsnorm);
    N_Vector plain = vector(values(4, 1), false);
    EXPECT_NE(plain->ops->nvlinearsum, v->ops->nvlinearsum);
    N_VDestroy(copy);

    N_Vector empty = N_VNewEmpty(context);
    EXPECT_EQ(useSerialVectorOps(empty), 1);
    N_VFreeEmpty(empty);
    EXPECT_EQ(useSerialVectorOps(nullptr), 1);
}

} // namespace
