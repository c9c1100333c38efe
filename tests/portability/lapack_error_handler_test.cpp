// The units' own LAPACK and BLAS error handler, linked as in a unit ahead of
// the static reference libraries: a routine called with an invalid argument
// is reported through the runtime's message path as an error, marks the
// thread so that the caller fails, and writes nothing to standard error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge_capture.h"
#include "support/lapack_errors.h"
#include "support/messages.h"

extern "C" {
// The trailing size_t parameters are the hidden Fortran character lengths, one for each character
// argument: one for dgetrs and dgemv, three for dtrsv.
void dgetrs_(const char *trans, const int *n, const int *nrhs, const double *a, const int *lda, const int *ipiv,
             double *b, const int *ldb, int *info, size_t);
void dtrsv_(const char *uplo, const char *trans, const char *diag, const int *n, const double *a, const int *lda,
            double *x, const int *incx, size_t, size_t, size_t);
void dgemv_(const char *trans, const int *m, const int *n, const double *alpha, const double *a, const int *lda,
            const double *x, const int *incx, const double *beta, double *y, const int *incy, size_t);
}

namespace {

struct HandlerCase {
    const char *label;
    std::function<void()> call;
    // A nullptr here marks a valid call; any other value is the single error line the handler must
    // log.
    const char *expectedLine;  // nullptr: a valid call, nothing reported
};

// Prints only the label, because a std::function cannot be printed.
void PrintTo(const HandlerCase &c, std::ostream *os) { *os << c.label; }

// Shared by every case. a is diag(2) in column order, and pivots {1, 2} swap no rows, so the valid
// solve is well formed; it overwrites x with the solution.
double a[4] = {2.0, 0.0, 0.0, 2.0}, x[2] = {1.0, 1.0}, y[2] = {0.0, 0.0};
int pivots[2] = {1, 2}, two = 2, one = 1, zero = 0, minusOne = -1, info = 0;
const double alpha = 1.0, beta = 0.0;

const std::vector<HandlerCase> &handlerCases() {
    // Built once, on the first call, and reused by the instantiation below.
    static const std::vector<HandlerCase> cases = {
        {"LapackNegativeOrder", [] { dgetrs_("N", &minusOne, &one, a, &two, pivots, x, &two, &info, 1); },
         "LAPACK routine DGETRS was called with an invalid argument 2"},
        {"BlasUnknownTriangle", [] { dtrsv_("X", "N", "N", &two, a, &two, x, &one, 1, 1, 1); },
         "LAPACK routine DTRSV was called with an invalid argument 1"},
        {"BlasZeroStride", [] { dgemv_("N", &two, &two, &alpha, a, &two, x, &one, &beta, y, &zero, 1); },
         "LAPACK routine DGEMV was called with an invalid argument 11"},
        {"BlasUnknownOperation", [] { dgemv_("Q", &two, &two, &alpha, a, &two, x, &one, &beta, y, &one, 1); },
         "LAPACK routine DGEMV was called with an invalid argument 1"},
        {"ValidSolve", [] { dgetrs_("N", &two, &one, a, &two, pivots, x, &two, &info, 1); }, nullptr},
    };
    return cases;
}

class LapackErrorHandler : public testing::TestWithParam<HandlerCase> {};

// Clearing the captured lines and taking any leftover mark first keeps earlier tests from
// affecting this one.
TEST_P(LapackErrorHandler, ReportsThroughTheLoggerAndMarksTheCaller) {
    capturedLines().clear();
    takeLapackArgumentError();
    // Standard error is captured so that the test can prove the handler printed nothing there.
    testing::internal::CaptureStderr();
    GetParam().call();
    const std::string errorOutput = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errorOutput, "");
    // Taking the mark also clears it, so the second take just below must return false.
    const bool marked = takeLapackArgumentError();
    EXPECT_FALSE(takeLapackArgumentError()) << "the mark is taken once";
    // A valid call must leave no mark and log no line.
    if (!GetParam().expectedLine) {
        EXPECT_FALSE(marked);
        EXPECT_TRUE(capturedLines().empty());
        return;
    }
    EXPECT_TRUE(marked);
    ASSERT_EQ(capturedLines().size(), 1u);
    EXPECT_EQ(capturedLines()[0].text, GetParam().expectedLine);
    EXPECT_EQ(capturedLines()[0].level, MESSAGE_ERROR);
}

// Each instantiated test is named after its case label.
INSTANTIATE_TEST_SUITE_P(Calls, LapackErrorHandler, testing::ValuesIn(handlerCases()),
                         [](const testing::TestParamInfo<HandlerCase> &info) { return info.param.label; });

}  // namespace
