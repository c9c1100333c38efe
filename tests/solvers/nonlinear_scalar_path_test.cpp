// A system of one unknown runs the iteration compiled for one unknown; it
// must be the general iteration to the bit. Each case drives both as a model
// does (residuals, Jacobians, failed evaluations handed back by status) and
// compares them after every round trip: status, verdict, the point asked
// for, residuals, Jacobian, both work arrays and the lines logged (every log
// flag on, so the iteration's own reports and the failure scan count too).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bridge_capture.h"
#include "solvers/nonlinear_core.h"
#include "solvers/nonlinear_solver.h"

namespace {

using Scalar = std::function<double(double)>;

struct ScalarCase {
    const char *name;
    Scalar residual;
    Scalar slope;                 // the caller's Jacobian (mode 1)
    double x0;
    int mode;                     // 1 Jacobian from the caller, 2 numeric
    int firstJacobianFromCaller;
    int32_t startStatus;          // -11: start with residual and Jacobian; -1: residual only
    double tolA, tolB;
    double nominal;               // 0: no nominal values
    std::vector<int> failAt;      // 1-based evaluations that fail (as a model error would)
    int gaussNewtonFirst;
};

void PrintTo(const ScalarCase &c, std::ostream *os) { *os << c.name; }

// One round trip's state as the caller sees it after the iteration returned.
struct Round {
    int32_t status, info;
    int jeval;
    double x, f, jacobian;
    std::vector<double> work;
    std::vector<int32_t> intWork;
    std::vector<std::string> lines;
};

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<Round> drive(const ScalarCase &c, int (*core)(const NonlinearCoreArgs &)) {
    const int n = 1;
    double x = c.x0, f = 0.0, jacobian = 0.0;
    std::vector<double> work(n * (n + 15) / 2 + 20, 0.0);
    std::vector<int32_t> intWork(20 + n, 0);
    int32_t status = c.startStatus, info = -100;
    const double nominal = c.nominal;
    const char *names[] = {"pump.V_flow"};
    NonlinearCoreArgs args{};
    args.status = &status;
    args.mode = c.mode;
    args.n = n;
    args.x = &x;
    args.f = &f;
    args.fjac = &jacobian;
    args.ldfjac = n;
    args.tolA = c.tolA;
    args.tolB = c.tolB;
    args.maxfev = 100 * (n + 1);
    args.nominals = c.nominal > 0.0 ? &nominal : nullptr;
    args.work = work.data();
    args.intWork = intWork.data();
    args.factor = 100.0;
    args.info = &info;
    args.firstJacobianFromCaller = c.firstJacobianFromCaller;
    args.names = names;
    args.logFlags = NL_LOG_RESULTS | NL_LOG_ITERATIONS | NL_LOG_DEBUG;
    args.gaussNewtonFirst = c.gaussNewtonFirst;
    work[20] = c.nominal > 0.0 ? c.nominal : 1.0;  // the entry's scaling start, as for a fresh solve

    std::vector<Round> rounds;
    int evaluations = 0;
    for (int round = 0; round < 2000; ++round) {
        // The model evaluates at x as the status asks.
        ++evaluations;
        bool failed = false;
        for (int k : c.failAt) failed = failed || k == evaluations;
        if (!failed) {
            f = c.residual(x);
            if (status == 2 || status == -11 || (status <= -12 && status >= -19)) jacobian = c.slope(x);
            failed = !(f > -DBL_MAX && f < DBL_MAX);
        }
        if (failed) status = status > 0 ? status + 100 : -1;
        capturedLines().clear();
        const int jeval = core(args);
        Round r{status, info, jeval, x, f, jacobian, work, intWork, {}};
        for (const CapturedLine &line : capturedLines()) r.lines.push_back(line.text);
        rounds.push_back(std::move(r));
        if (status == 0) break;
    }
    return rounds;
}

const double kTight = 1e-15;

const ScalarCase scalarCases[] = {
    {"Converges", [](double x) { return x * x - 2.0; }, [](double x) { return 2.0 * x; }, 1.0, 1, 0, -11, 1e-10,
     1e-12, 0.0, {}, 0},
    {"ConvergesFromResidualOnly", [](double x) { return x * x - 2.0; }, [](double x) { return 2.0 * x; }, 3.0, 1, 0,
     -1, 1e-10, 1e-12, 0.0, {}, 1},
    {"NoRoot", [](double x) { return x * x + 1.0; }, [](double x) { return 2.0 * x; }, 1.0, 1, 0, -11, 1e-10,
     1e-12, 0.0, {}, 0},
    {"SingularStart", [](double x) { return x * x + 1.0; }, [](double x) { return 2.0 * x; }, 0.0, 1, 0, -11, 1e-10,
     1e-12, 0.0, {}, 0},
    {"NaNResidualOnTheWay", [](double x) { return x > 1.3 ? std::nan("") : std::exp(x) - 3.0; },
     [](double x) { return std::exp(x); }, 0.0, 1, 0, -11, 1e-10, 1e-12, 0.0, {}, 0},
    {"FailedEvaluations", [](double x) { return std::atan(x - 5.0); },
     [](double x) { return 1.0 / (1.0 + (x - 5.0) * (x - 5.0)); }, 0.0, 1, 0, -11, 1e-10, 1e-12, 0.0, {3, 4, 7}, 0},
    {"FirstEvaluationFails", [](double x) { return x * x * x - 8.0; }, [](double x) { return 3.0 * x * x; }, 1.0, 1,
     0, -11, 1e-10, 1e-12, 0.0, {1}, 0},
    {"SignChangeAndBisection", [](double x) { return std::atan(x - 5.0) + 0.2 * std::sin(7.0 * x); },
     [](double x) { return 1.0 / (1.0 + (x - 5.0) * (x - 5.0)) + 1.4 * std::cos(7.0 * x); }, 0.0, 1, 0, -11, 1e-10,
     1e-12, 0.0, {}, 0},
    {"JumpWithoutRoot", [](double x) { return x < 0.7 ? -1.0 - x : 2.0 + x; }, [](double) { return 1.0; }, 0.0, 1, 0,
     -11, 1e-10, 1e-12, 0.0, {}, 0},
    {"TightTolerance", [](double x) { return std::cos(x) - x; }, [](double x) { return -std::sin(x) - 1.0; }, 2.0, 1,
     0, -11, kTight, kTight, 0.0, {}, 0},
    {"NominalValues", [](double x) { return 1e-6 * x * x - 4.0; }, [](double x) { return 2e-6 * x; }, 100.0, 1, 0,
     -11, 1e-10, 1e-12, 1000.0, {}, 0},
    {"NumericJacobian", [](double x) { return x * x * x - x - 1.0; }, [](double) { return 0.0; }, 2.0, 2, 0, -1,
     1e-10, 1e-12, 0.0, {}, 0},
    {"NumericJacobianAfterTheCallersFirst", [](double x) { return std::sinh(x) - 3.0; },
     [](double x) { return std::cosh(x); }, 0.5, 2, 1, -11, 1e-10, 1e-12, 0.0, {}, 0},
    {"NumericJacobianFailing", [](double x) { return x > 0.5 ? std::nan("") : x * x - 0.1; },
     [](double) { return 0.0; }, 0.5, 2, 0, -1, 1e-10, 1e-12, 0.0, {}, 0},
};

class ScalarPath : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarPath, EveryRoundTripAsTheGeneralIteration) {
    const ScalarCase &c = GetParam();
    const std::vector<Round> general = drive(c, nonlinearSolverCoreGeneral);
    const std::vector<Round> scalar = drive(c, nonlinearSolverCore);
    ASSERT_FALSE(general.empty());
    EXPECT_EQ(general.back().status, 0) << "the solve ends";
    ASSERT_EQ(general.size(), scalar.size());
    for (size_t k = 0; k < general.size(); ++k) {
        SCOPED_TRACE("round trip " + std::to_string(k));
        const Round &g = general[k], &s = scalar[k];
        ASSERT_EQ(g.status, s.status);
        ASSERT_EQ(g.info, s.info);
        ASSERT_EQ(g.jeval, s.jeval);
        ASSERT_TRUE(sameBits(g.x, s.x)) << g.x << " " << s.x;
        ASSERT_TRUE(sameBits(g.f, s.f));
        ASSERT_TRUE(sameBits(g.jacobian, s.jacobian));
        ASSERT_EQ(std::memcmp(g.work.data(), s.work.data(), sizeof(double) * g.work.size()), 0);
        ASSERT_EQ(g.intWork, s.intWork);
        ASSERT_EQ(g.lines, s.lines);
    }
}

INSTANTIATE_TEST_SUITE_P(OneUnknown, ScalarPath, ::testing::ValuesIn(scalarCases),
                         [](const ::testing::TestParamInfo<ScalarCase> &info) { return std::string(info.param.name); });

// The cases reach what they are named for: a verdict of each kind, and the
// iteration's reports of bisection, singular Jacobians and the failure scan.
TEST(ScalarPath, CasesReachTheirPaths) {
    struct Expect {
        const char *name;
        int32_t info;
        const char *line;  // a line some round trip logs (may be null)
    } expects[] = {
        {"Converges", NL_INFO_CONVERGED, nullptr},
        {"NoRoot", -1, "To investigate the properties of the function, you can plot the "},
        {"SingularStart", -1, "Singular Jacobian matrix"},
        {"SignChangeAndBisection", NL_INFO_CONVERGED, "Using bisection"},
        {"JumpWithoutRoot", -1, "Had interval with sign-change and still failed"},
        {"FailedEvaluations", NL_INFO_CONVERGED, "Handled error by setting error to max"},
        {"NaNResidualOnTheWay", NL_INFO_CONVERGED, "Handled error by setting error to max"},
        {"NumericJacobian", NL_INFO_CONVERGED, "Compute numeric Jacobian"},
        {"TightTolerance", NL_INFO_CONVERGED, nullptr},
        {"NominalValues", NL_INFO_CONVERGED, nullptr},
    };
    for (const Expect &e : expects) {
        SCOPED_TRACE(e.name);
        const ScalarCase *c = nullptr;
        for (const ScalarCase &k : scalarCases)
            if (std::string(k.name) == e.name) c = &k;
        ASSERT_NE(c, nullptr);
        const std::vector<Round> rounds = drive(*c, nonlinearSolverCore);
        if (e.info >= 0) {
            EXPECT_EQ(rounds.back().info, e.info);
        } else {
            EXPECT_NE(rounds.back().info, NL_INFO_CONVERGED);
        }
        if (e.line) {
            bool found = false;
            for (const Round &r : rounds)
                for (const std::string &l : r.lines) found = found || l == e.line;
            EXPECT_TRUE(found) << e.line;
        }
    }
}

}  // namespace
