// Dense linear-system solver on LAPACK (see linear_solver.h). Nothing here
// raises a model error: failures are reported through the return flags and
// log lines, so no exception ever meets a LAPACK frame.
#include "arrays/linear_solver.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/c_locale.h"
#include "support/lapack_errors.h"
#include "support/message_helpers.h"
#include "support/messages.h"

extern "C" {
// Fortran LAPACK and BLAS routines. Every argument is passed by pointer, matrices are column-major
// with a leading dimension, and each character argument is followed by a trailing size_t length,
// passed as 1 in every call below.
void dgeequ_(const int *m, const int *n, const double *a, const int *lda, double *r, double *c,
             double *rowcnd, double *colcnd, double *amax, int *info);
void dlaqge_(const int *m, const int *n, double *a, const int *lda, const double *r, const double *c,
             const double *rowcnd, const double *colcnd, const double *amax, char *equed, size_t);
void dgetrf_(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
void dgetrs_(const char *trans, const int *n, const int *nrhs, const double *a, const int *lda,
             const int *ipiv, double *b, const int *ldb, int *info, size_t);
double dlange_(const char *norm, const int *m, const int *n, const double *a, const int *lda,
               double *work, size_t);
void dgecon_(const char *norm, const int *n, const double *a, const int *lda, const double *anorm,
             double *rcond, double *work, int *iwork, int *info, size_t);
void dgeqpf_(const int *m, const int *n, double *a, const int *lda, int *jpvt, double *tau,
             double *work, int *info);
void dlaic1_(const int *job, const int *j, const double *x, const double *sest, const double *w,
             const double *gamma, double *sestpr, double *s, double *c);
void dtzrqf_(const int *m, const int *n, double *a, const int *lda, double *tau, int *info);
void dorm2r_(const char *side, const char *trans, const int *m, const int *n, const int *k,
             const double *a, const int *lda, const double *tau, double *c, const int *ldc,
             double *work, int *info, size_t, size_t);
void dtrsm_(const char *side, const char *uplo, const char *transa, const char *diag, const int *m,
            const int *n, const double *alpha, const double *a, const int *lda, double *b,
            const int *ldb, size_t, size_t, size_t, size_t);
void dlatzm_(const char *side, const int *m, const int *n, const double *v, const int *incv,
             const double *tau, double *c1, double *c2, const int *ldc, double *work, size_t);
void dgemv_(const char *trans, const int *m, const int *n, const double *alpha, const double *a,
            const int *lda, const double *x, const int *incx, const double *beta, double *y,
            const int *incy, size_t);
void dcopy_(const int *n, const double *x, const int *incx, double *y, const int *incy);
}

namespace {

// The default limit is the smallest reciprocal condition number accepted for the LU factors and
// also the ratio bound of the rank test. A nonzero options[0] selects kLimitOptions instead.
constexpr double kLimit = 2.220446049250313e-09;
constexpr double kLimitOptions = 2.220446049250313e-05;
constexpr double kEps = 2.220446049250313e-16;

// The status word lives in the caller's storage between calls. Its low two bits name the
// factorisation held in work (0 none, 1 LU, 2 complete orthogonal), and 0x100 and 0x200 record
// which scalings the factors carry. A nonzero kind makes solveCore skip factorising and only
// solve.
enum : int {
    STATUS_FACTOR_MASK = 3,
    STATUS_LU = 1,
    STATUS_COMPLETE_ORTHOGONAL = 2,
    STATUS_ROWS_SCALED = 0x100,
    STATUS_COLUMNS_SCALED = 0x200,
};

// RESULT_SINGULAR_ACCEPTED is a rank-deficient minimum-norm solution that was accepted.
// RESULT_REFUSED covers a failed equilibration, a large residual and a non-finite solution.
enum { RESULT_OK = 0, RESULT_SINGULAR_ACCEPTED = 1, RESULT_REFUSED = 2 };

bool notFinite(double v) { return !(v >= -DBL_MAX && v <= DBL_MAX); }

void logLine(const char *format, int a, int b, double v) {
    char line[200];
    snprintf_C(line, sizeof line, format, a, b, v);
    logMessage(line);
}

// Work partition: factors (n*n), row scales, column scales, tau of the QR,
// tau of the trapezoid reduction, right-hand side copy / residual.
struct Parts {
    // work must hold n*n + 5n doubles and intWork 2n + 1 ints. For n = 3: factor at 0..8, rowScale
    // 9, colScale 12, tau 15, tauZ 18, rhs 21..23; pivots 0..2, marks 3..5, rank 6. marks sit at
    // intWork + n, where solveLinearSystemChecked reads them after solveCore returns.
    double *factor, *rowScale, *colScale, *tau, *tauZ, *rhs;
    int *pivots, *marks, *rank;
    Parts(int n, double *work, int *intWork)
        : factor(work), rowScale(work + n * n), colScale(rowScale + n), tau(colScale + n),
          tauZ(tau + n), rhs(tauZ + n), pivots(intWork), marks(intWork + n), rank(intWork + 2 * n) {}
};

// Copies the n×n matrix from a (leading dimension lda) into factor (leading dimension n). Row i is
// multiplied by rowScale[i] and column j by colScale[j] only when that side's status bit is set,
// which rebuilds the matrix that dlaqge scaled.
void copyScaled(int n, const double *a, int lda, const Parts &p, int status) {
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double v = a[i + j * lda];
            if (status & STATUS_ROWS_SCALED) v *= p.rowScale[i];
            if (status & STATUS_COLUMNS_SCALED) v *= p.colScale[j];
            p.factor[i + j * n] = v;
        }
}

// Complete orthogonal factorisation with rank determination (the method of
// LAPACK's xGELSX driver).
void factorMinimumNorm(int n, const double *a, int lda, const Parts &p, int *status, double limit) {
    // The copy starts again from a because a rejected LU factorisation has already overwritten
    // factor.
    copyScaled(n, a, lda, p, *status);
    // Zero entries leave every column free for dgeqpf's column pivoting; afterwards pivots[j] is
    // the 1-based original column in position j.
    for (int j = 0; j < n; ++j) p.pivots[j] = 0;
    std::vector<double> scratch(3 * static_cast<size_t>(n) + 2 * n);
    int info = 0;
    dgeqpf_(&n, &n, p.factor, &n, p.pivots, p.tau, scratch.data(), &info);
    double *xmin = scratch.data();
    double *xmax = xmin + n;
    int rank = 0;
    // With column pivoting, |R(1,1)| is the largest diagonal entry; when it is zero the rank stays
    // 0 and no trapezoid reduction is done.
    const double r11 = std::fabs(p.factor[0]);
    if (r11 != 0.0) {
        double smax = r11, smin = r11;
        xmin[0] = 1.0;
        xmax[0] = 1.0;
        rank = 1;
        const int jobMin = 2, jobMax = 1;
        while (rank < n) {
            const int i = rank;
            double sminpr, smaxpr, s1, c1, s2, c2;
            dlaic1_(&jobMin, &rank, xmin, &smin, p.factor + i * n, p.factor + i + i * n, &sminpr, &s1, &c1);
            dlaic1_(&jobMax, &rank, xmax, &smax, p.factor + i * n, p.factor + i + i * n, &smaxpr, &s2, &c2);
            // The loop stops when the estimated reciprocal condition of the extended triangle
            // falls below limit, or when sminpr is NaN. For example, with limit 2.22e-9, smaxpr 1
            // and sminpr 1e-10, the loop stops and column i stays outside the rank.
            if (!(sminpr >= smaxpr * limit) || sminpr < smaxpr * kEps) break;
            for (int j = 0; j < rank; ++j) {
                xmin[j] *= s1;
                xmax[j] *= s2;
            }
            xmin[rank] = c1;
            xmax[rank] = c2;
            smin = sminpr;
            smax = smaxpr;
            ++rank;
        }
    }
    // Reduces the rank×n trapezoid [R11 R12] to upper triangular form by orthogonal
    // transformations from the right, stored in tauZ and the columns beyond rank. It is not needed
    // at rank 0 or n.
    if (rank > 0 && rank < n) dtzrqf_(&rank, &n, p.factor, &n, p.tauZ, &info);
    *p.rank = rank;
    *status = (*status & ~STATUS_FACTOR_MASK) | STATUS_COMPLETE_ORTHOGONAL;
}

// Solves in place: b holds the right-hand side on entry and the solution on return. It factorises
// only when *status names no factorisation, tries LU first unless LINSOLVE_MIN_NORM is set, and
// otherwise falls back to the complete orthogonal factorisation.
int solveCore(int system, int flags, const double *a, int lda, int n, double *b,
              const double *secondRhs, double *work, int *intWork, int *status,
              const char *const *names, const int *options, const double *residualTolerance,
              double limit) {
    Parts p(n, work, intWork);
    for (int i = 0; i < n; ++i)
        if (notFinite(b[i])) logLine("Rhs component %d of system %d is %e", i + 1, system, b[i]);
    std::memcpy(p.rhs, b, sizeof(double) * n);
    bool equilibrationFailed = false;
    if ((*status & STATUS_FACTOR_MASK) == 0) {
        *status = 0;
        for (int i = 0; i < n; ++i) p.rowScale[i] = p.colScale[i] = 1.0;
        copyScaled(n, a, lda, p, 0);
        if (flags & LINSOLVE_EQUILIBRATE) {
            double rowcnd = 0, colcnd = 0, amax = 0;
            int info = 0;
            dgeequ_(&n, &n, a, &lda, p.rowScale, p.colScale, &rowcnd, &colcnd, &amax, &info);
            if (info == 0) {
                char equed = 'N';
                // dlaqge scales factor only on the sides where it judges scaling worthwhile and
                // reports them in equed ('N', 'R', 'C' or 'B'); the status bits copy that choice
                // for the solve.
                dlaqge_(&n, &n, p.factor, &n, p.rowScale, p.colScale, &rowcnd, &colcnd, &amax, &equed, 1);
                if (equed == 'R' || equed == 'B') *status |= STATUS_ROWS_SCALED;
                if (equed == 'C' || equed == 'B') *status |= STATUS_COLUMNS_SCALED;
            } else {
                equilibrationFailed = true;
                for (int i = 0; i < n; ++i) p.rowScale[i] = p.colScale[i] = 1.0;
            }
        }
        if (!(flags & LINSOLVE_MIN_NORM)) {
            if (equilibrationFailed) {
                // A zero row or column: the matrix is singular and nothing was
                // factorised. Refuse instead of handing back the right-hand side.
                for (int i = 0; i < n; ++i) p.marks[i] = 0;
                return RESULT_REFUSED;
            }
            // The 1-norm is taken from the scaled matrix before dgetrf overwrites it, because
            // dgecon needs the norm of the unfactored matrix.
            const double anorm = dlange_("1", &n, &n, p.factor, &n, nullptr, 1);
            int info = 0;
            dgetrf_(&n, &n, p.factor, &n, p.pivots, &info);
            if (info == 0) {
                double rcond = 0.0;
                std::vector<double> w(4 * static_cast<size_t>(n));
                std::vector<int> iw(n);
                dgecon_("1", &n, p.factor, &n, &anorm, &rcond, w.data(), iw.data(), &info, 1);
                // For example, rcond 1e-12 is below the default limit 2.22e-9, so the kind stays 0
                // and the complete orthogonal factorisation follows.
                if (rcond >= limit) *status = (*status & ~STATUS_FACTOR_MASK) | STATUS_LU;
            }
        }
        if ((*status & STATUS_FACTOR_MASK) == 0) factorMinimumNorm(n, a, lda, p, status, limit);
    }
    // Solve.
    if (*status & STATUS_ROWS_SCALED)
        for (int i = 0; i < n; ++i) b[i] *= p.rowScale[i];
    const int one = 1;
    int rank = n;
    if ((*status & STATUS_FACTOR_MASK) == STATUS_LU) {
        int info = 0;
        // dgetrs applies dgetrf's row interchanges and triangular factors. Every mark is cleared
        // because each component is uniquely computed.
        dgetrs_("N", &n, &one, p.factor, &n, p.pivots, b, &n, &info, 1);
        for (int i = 0; i < n; ++i) p.marks[i] = 0;
    } else {
        rank = *p.rank;
        std::vector<double> w(static_cast<size_t>(n) + 1);
        int info = 0;
        dorm2r_("L", "T", &n, &one, &n, p.factor, &n, p.tau, b, &n, w.data(), &info, 1, 1);
        for (int i = 0; i < n; ++i) p.marks[i] = 0;
        // Components from rank on are zeroed for the minimum-norm choice, and the original columns
        // in those pivot positions are marked as not uniquely computable; pivots are 1-based.
        for (int i = rank; i < n; ++i) {
            b[i] = 0.0;
            p.marks[p.pivots[i] - 1] = 1;
        }
        if (rank > 0) {
            const double alpha = 1.0;
            dtrsm_("L", "U", "N", "N", &rank, &one, &alpha, p.factor, &n, b, &n, 1, 1, 1, 1);
        }
        if (rank < n) {
            // Each reflection of the trapezoid reduction acts on row i and
            // the n - rank trailing rows: its vector is 1 followed by row i of
            // the reduced trapezoid beyond column rank, so it spans
            // n - rank + 1 rows, whatever i is.
            const int m = n - rank + 1;
            for (int i = 0; i < rank; ++i)
                dlatzm_("L", &m, &one, p.factor + i + rank * n, &n, p.tauZ + i, b + i, b + rank, &n,
                        w.data(), 1);
        }
        // Undoes the column pivoting: entry i belongs to original column pivots[i]. y is a copy
        // because scattering in place would overwrite entries not yet moved.
        std::vector<double> y(b, b + n);
        for (int i = 0; i < n; ++i) b[p.pivots[i] - 1] = y[i];
    }
    // The factors solved the scaled system for x divided by colScale, so multiplying back gives x
    // of the original matrix; the row scales were applied to b before the solve.
    if (*status & STATUS_COLUMNS_SCALED)
        for (int j = 0; j < n; ++j) b[j] *= p.colScale[j];
    int result = RESULT_OK;
    if ((*status & STATUS_FACTOR_MASK) == STATUS_COMPLETE_ORTHOGONAL && rank < n) {
        result = RESULT_SINGULAR_ACCEPTED;
        // residual = rhs - A x with the unscaled matrix.
        const double minusOne = -1.0, plusOne = 1.0;
        double *res = p.rhs;
        // dgemv with alpha -1 and beta 1 turns the kept right-hand side into rhs - A x in place.
        dgemv_("N", &n, &n, &minusOne, a, &lda, b, &one, &plusOne, res, &one, 1);
        double tol = limit;
        if (residualTolerance && *residualTolerance >= 0.0) {
            double sr = 0.0, s2 = 0.0;
            for (int i = 0; i < n; ++i) sr += std::fabs(res[i]);
            if (secondRhs)
                for (int i = 0; i < n; ++i) s2 += std::fabs(secondRhs[i]);
            // s relates the residual to secondRhs in 1-norm, and limit keeps the division finite
            // when secondRhs is absent. For example, residualTolerance 1e-4, sr 0.5 and s2 10 give
            // s of about 0.05 and tol = max(2.22e-9, 1e-7 * 0.05) = 5e-9.
            const double s = sr / (limit + s2);
            tol = std::fmax(limit, 0.001 * *residualTolerance * std::fmin(1.0, s));
        }
        bool large = false;
        for (int i = 0; i < n; ++i)
            if (std::fabs(res[i]) > tol || notFinite(res[i])) {
                logLine("Residual component %d of system %d is %e", i + 1, system, res[i]);
                large = true;
            }
        // A nonzero options[2] accepts the solution despite a large residual; options, when given,
        // must hold at least three entries.
        if (large && !(options && options[2] != 0)) result = RESULT_REFUSED;
    }
    // Non-finite solution components are logged, by name cut at 140 characters or by index. They
    // refuse the solution unless options[2] is nonzero, and this applies to LU solutions too.
    for (int i = 0; i < n; ++i) {
        if (!notFinite(b[i])) continue;
        char line[400];
        if (names) {
            const char *name = names[i] ? names[i] : "";
            snprintf_C(line, sizeof line, "In system %d %.140s%s = %e", system, name,
                       std::strlen(name) > 140 ? "..." : "", b[i]);
        } else {
            snprintf_C(line, sizeof line, "Solution component %d of system %d is %e", i + 1, system, b[i]);
        }
        logMessage(line);
        if (!(options && options[2] != 0)) result = RESULT_REFUSED;
    }
    return result;
}

}  // namespace

// Always returns 0; the outcome reaches the caller through *failed, *status and the message lines.
// *status must name no factorisation on the first call and stay unchanged between calls for the
// factors in work to be reused.
int solveLinearSystemChecked(const int *system, const int *flags, const double *a, const int *lda,
                             const int *n, double *bx, const double *secondRhs, const double *time,
                             const int *expectedResult, const int *logFlags, double *work,
                             int *intWork, int *status, const char *const *names, int *failed,
                             const int *options, const double *residualTolerance,
                             const char *equationText) {
    // Missing pointers, n ≤ 0 or lda < n return 0 at once, without touching bx or setting *failed.
    if (!n || *n <= 0 || !a || !bx || !work || !intWork || !status || !lda || *lda < *n) return 0;
    const double limit = (options && *options != 0) ? kLimitOptions : kLimit;
    const int sys = system ? *system : 0;
    takeLapackArgumentError();
    const int result = solveCore(sys, flags ? *flags : 0, a, *lda, *n, bx, secondRhs, work, intWork,
                                 status, names, options, residualTolerance, limit);
    if (takeLapackArgumentError()) {
        // A routine refused its arguments (already logged) and returned
        // without its work: nothing of this solution holds, nor the factors.
        *status = 0;
        writeMessageInteger(1, "...    Linear system of equations not solved, number = ", &sys, 55);
        if (failed) *failed = 1;
        return 0;
    }
    if (result == RESULT_OK) return 0;
    // An accepted singular solution stays silent unless the caller expected exactly that result
    // and bit 0x1000 of logFlags is set; it never sets *failed.
    if (result == RESULT_SINGULAR_ACCEPTED &&
        !(expectedResult && *expectedResult == result && logFlags && (*logFlags & 0x1000)))
        return 0;
    const double t = time ? *time : 0.0;
    if (result == RESULT_SINGULAR_ACCEPTED)
        writeMessageReal(1, "... System of equations is singular at Time = ", &t, 46);
    else
        writeMessageReal(1, "LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = ", &t, 49);
    if (equationText) {
        char line[200];
        snprintf_C(line, sizeof line, "...    Linear system of equations: %.50s", equationText);
        writeMessage(1, line);
    } else {
        writeMessageInteger(1, "...    Linear system of equations number = ", &sys, 43);
    }
    const int count = *n;
    // marks is the range of intWork after the pivots, filled by solveCore. After a refused
    // equilibration it is all zero, so no variable is listed.
    const int *marks = intWork + count;
    if (names) {
        writeMessageText(1, "... Variables which cannot be uniquely computed:", 48);
        for (int i = 0; i < count; ++i) {
            if (!marks[i]) continue;
            std::string name = names[i] ? names[i] : "";
            if (name.size() > 140) name = name.substr(0, 140) + "...";
            name += " = ";
            writeMessageReal(1, name.c_str(), &bx[i], static_cast<int>(name.size()));
        }
    } else {
        writeMessageText(1, "...    Variables X(i) which cannot be uniquely computed:", 56);
        for (int i = 0; i < count; ++i) {
            if (!marks[i]) continue;
            const int index = i + 1;
            writeMessageInteger(1, "...     ", &index, 8);
        }
    }
    if (result == RESULT_SINGULAR_ACCEPTED) {
        writeMessageText(1, "... Simulation continues with minimum norm solution.", 52);
        return 0;
    }
    // Reached for every refusal: a failed equilibration, a large residual or a non-finite
    // solution.
    writeMessageText(1, "... NOT ACCEPTING SINCE TOO LARGE RESDIUAL", 42);
    if (failed) *failed = 1;
    return 0;
}

// Form without second right-hand side, names, options, residual tolerance or equation text. It
// uses the default limit, a residual tolerance equal to limit, and lists variables by index.
int solveLinearSystem(const int *system, const int *flags, const double *a, const int *lda,
                      const int *n, double *bx, const double *time, const int *expectedResult,
                      const int *logFlags, double *work, int *intWork, int *status, int *failed) {
    return solveLinearSystemChecked(system, flags, a, lda, n, bx, nullptr, time, expectedResult,
                                    logFlags, work, intWork, status, nullptr, failed, nullptr,
                                    nullptr, nullptr);
}
