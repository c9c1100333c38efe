// Dense helpers of the non-linear iteration: the overflow-safe norm, QR with
// column pivoting, accumulation of Q, the dogleg step, and the rank-one
// update of a QR factorisation by Givens rotations.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "solvers/nonlinear_core.h"
#include "solvers/nonlinear_solver.h"
#include "support/c_locale.h"
#include "support/messages.h"

namespace {
constexpr double kEps = 2.220446049250313e-16;
constexpr double kGiant = DBL_MAX;
}  // namespace

// Returns the 2-norm of v[0..n-1] without squaring large or tiny entries directly: scale is the
// largest magnitude seen so far and sum is the sum of (|v[i]|/scale)^2, rescaled whenever a larger
// entry appears. Example {3, 4}: after 3, scale=3 and sum=1; 4 is larger, so q=0.75,
// sum=1+1*0.5625=1.5625, scale=4, and the result is 4*1.25=5.
double euclideanNorm(int n, const double *v) {
    if (n <= 0) return 0.0;
    if (n == 1) return std::fabs(v[0]);
    double scale = 0.0;
    double sum = 1.0;
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(v[i]);
        // An infinite or NaN entry fails this test and makes the result DBL_MAX, so callers get a
        // huge finite norm instead of NaN.
        if (!(a <= DBL_MAX)) return DBL_MAX;  // infinite or not a number
        if (a == 0.0) continue;
        // While scale is still 0 the first nonzero entry comes here with q=0, which turns the
        // starting sum of 1 into that entry's own term.
        if (a > scale) {
            const double q = scale / a;
            sum = 1.0 + sum * q * q;
            scale = a;
        } else {
            const double q = a / scale;
            sum += q * q;
        }
    }
    // Every entry was zero, so sum is meaningless and the norm is 0.
    if (scale == 0.0) return 0.0;
    const double r = scale * std::sqrt(sum);
    // The product can still overflow for entries near DBL_MAX, so it is clamped.
    return r <= DBL_MAX ? r : DBL_MAX;
}

// Householder QR of the m-by-n column-major matrix a with leading dimension lda, optionally with
// column pivoting. On return the part above the diagonal holds R, rdiag holds R's diagonal, column
// j from row j down holds the reflection vector that formQ turns into Q, acnorm holds the original
// column norms and, with pivot set, ipvt holds the 1-based original column at each position. wa
// needs n entries and keeps the reference norms used when rdiag is downdated.
template <class Count>
void qrFactorPivot(Count m, Count n, double *a, int lda, int pivot, int32_t *ipvt, int lipvt,
                   double *rdiag, double *acnorm, double *wa, const char *const *names,
                   const double *x, int logFlags) {
    (void)lipvt;
    const bool diagnose = (logFlags & NL_LOG_DEBUG) != 0;
    bool anySmallBefore = false;
    for (int j = 0; j < n; ++j) {
        acnorm[j] = euclideanNorm(m, a + j * lda);
        rdiag[j] = acnorm[j];
        wa[j] = rdiag[j];
        if (pivot) ipvt[j] = j + 1;
        // Records whether a column was tiny before any elimination, which selects the extra note
        // in the diagnostic header.
        if (acnorm[j] < 1e-9) anySmallBefore = true;
    }
    bool headerPrinted = false;
    const int minmn = m < n ? m : n;
    for (int j = 0; j < minmn; ++j) {
        // The column with the largest remaining norm moves to position j; only the kmax entries
        // take j's old values, since rdiag[j] is rewritten below and wa[j] is not read again.
        if (pivot) {
            int kmax = j;
            for (int k = j; k < n; ++k)
                if (rdiag[k] > rdiag[kmax]) kmax = k;
            if (kmax != j) {
                for (int i = 0; i < m; ++i) {
                    const double t = a[i + j * lda];
                    a[i + j * lda] = a[i + kmax * lda];
                    a[i + kmax * lda] = t;
                }
                rdiag[kmax] = rdiag[j];
                wa[kmax] = wa[j];
                const int32_t k = ipvt[j];
                ipvt[j] = ipvt[kmax];
                ipvt[kmax] = k;
            }
        }
        double *aj = a + j * lda;
        // Norm of column j from the diagonal down; its magnitude becomes |R(j,j)|.
        double ajnorm = euclideanNorm(m - j, aj + j);
        if (diagnose && ajnorm < 1e-9) {
            char line[700];
            if (!headerPrinted) {
                logMessage("The non-linear system is difficult to solve, this could either be\n"
                           "due to a dependency between equations, or due to bad start-values.");
                if (!anySmallBefore)
                    logMessage("Note: None of the columns are small on their own - the problem only "
                               "occurred after eliminating other dependencies between variables.");
                headerPrinted = true;
            }
            // 1-based original variable at this position, used to index names and x, which are in
            // variable order.
            const int var = pivot ? ipvt[j] : j + 1;
            snprintf_C(line, sizeof line,
                       "Variable %d(%.400s)=%g has small pivot %g and is hard to solve%s", var,
                       names && names[var - 1] ? names[var - 1] : "?", x ? x[var - 1] : 0.0,
                       ajnorm, j + 1 == minmn ? "." : ",");
            logMessage(line);
        }
        if (ajnorm != 0.0) {
            // The sign follows aj[j] so adding 1 cannot cancel: aj[j]=-2 with norm 3 gives
            // ajnorm=-3, aj[j] becomes 2/3 and then 5/3, and R(j,j)=-ajnorm=3.
            if (aj[j] < 0.0) ajnorm = -ajnorm;
            for (int i = j; i < m; ++i) aj[i] /= ajnorm;
            aj[j] += 1.0;
            // Each later column is reflected by I - aj aj^T / aj[j] over rows j..m-1.
            for (int k = j + 1; k < n; ++k) {
                double *ak = a + k * lda;
                double sum = 0.0;
                for (int i = j; i < m; ++i) sum += aj[i] * ak[i];
                const double temp = sum / aj[j];
                for (int i = j; i < m; ++i) ak[i] -= temp * aj[i];
                // Entry ak[j] now belongs to R, so the remaining norm of column k shrinks by
                // sqrt(1-(ak[j]/rdiag[k])^2), clamped at zero against rounding.
                if (pivot && rdiag[k] != 0.0) {
                    const double t = ak[j] / rdiag[k];
                    const double s = 1.0 - t * t;
                    rdiag[k] *= std::sqrt(s > 0.0 ? s : 0.0);
                    const double q = rdiag[k] / wa[k];
                    // Once the downdated norm has fallen so far below wa[k], the last exactly
                    // computed norm, that 0.05*(rdiag/wa)^2 is within kEps, it is recomputed from
                    // rows j+1 on and becomes the new reference.
                    if (0.05 * q * q <= kEps) {
                        rdiag[k] = euclideanNorm(m - j - 1, ak + j + 1);
                        wa[k] = rdiag[k];
                    }
                }
            }
        }
        // A column with zero norm is left unreflected and gives R(j,j)=0.
        rdiag[j] = -ajnorm;
    }
}

// Replaces q, as left by qrFactorPivot, with the full m-by-m orthogonal factor Q, so q needs m
// columns of leading dimension ldq and wa needs m entries.
template <class Count>
void formQ(Count m, Count n, double *q, int ldq, double *wa) {
    const int minmn = m < n ? m : n;
    // The R entries above the diagonal are not part of any reflection vector and are cleared.
    for (int j = 1; j < minmn; ++j)
        for (int i = 0; i < j; ++i) q[i + j * ldq] = 0.0;
    // When m>n the extra columns start as identity columns.
    for (int j = n; j < m; ++j) {
        for (int i = 0; i < m; ++i) q[i + j * ldq] = 0.0;
        q[j + j * ldq] = 1.0;
    }
    // Reflections are applied from the last to the first, each to columns k..m-1 of the product
    // built so far.
    for (int l = 0; l < minmn; ++l) {
        const int k = minmn - 1 - l;
        double *qk = q + k * ldq;
        for (int i = k; i < m; ++i) {
            // wa takes reflection vector k and column k becomes e_k before being reflected; a zero
            // wa[k] marks a column that qrFactorPivot left unreflected.
            wa[i] = qk[i];
            qk[i] = 0.0;
        }
        qk[k] = 1.0;
        if (wa[k] != 0.0) {
            for (int j = k; j < m; ++j) {
                double *qj = q + j * ldq;
                double sum = 0.0;
                for (int i = k; i < m; ++i) sum += qj[i] * wa[i];
                const double temp = sum / wa[k];
                for (int i = k; i < m; ++i) qj[i] -= temp * wa[i];
            }
        }
    }
}

// Dogleg step in the column order of the factorisation (R = Q^T J P); the
// result x is returned in the variables' own order. wa3 holds the step in
// factorisation order while it is formed.
template <class Count>
void doglegStep(Count n, const double *r, int lr, const double *diag, const double *qtb,
                double delta, double *x, double *wa1, double *wa2, double *wa3,
                const int32_t *ipvt, int gaussNewton) {
    (void)lr;
    // y is the step in factorisation order until the permutation at the end.
    double *y = wa3;
    // diag is in variable order, so position k reads the scaling of the variable placed there;
    // without ipvt the two orders coincide.
    auto dg = [&](int k) { return ipvt ? diag[ipvt[k] - 1] : diag[k]; };
    // Gauss-Newton direction by back substitution; rows whose solution
    // would overflow scale the whole direction down instead.
    double rhsScale = 1.0;
    // r is R's upper triangle packed by rows, each row starting at its diagonal; subtracting k
    // steps jj back to the diagonal of row n-k, e.g. 5, 3 and 0 for n=3.
    int jj = n * (n + 1) / 2;
    for (int k = 1; k <= n; ++k) {
        const int j = n - k;
        jj -= k;
        int l = jj + 1;
        double sum = 0.0;
        for (int i = j + 1; i < n; ++i) sum += r[l++] * y[i];
        double temp = r[jj];
        if (temp == 0.0) {
            // A zero diagonal becomes kEps times the largest |R(i,j)| in column j, with ll
            // stepping by n-i-1 from row i to row i+1, or kEps itself if that column is all zero.
            int ll = j;
            for (int i = 0; i <= j; ++i) {
                temp = std::fmax(temp, std::fabs(r[ll]));
                ll += n - i - 1;
            }
            temp *= kEps;
            if (temp == 0.0) temp = kEps;
        }
        y[j] = (qtb[j] * rhsScale - sum) / temp;
        // Once an entry exceeds 1e200 the solved entries and the right-hand side factor for the
        // remaining rows are scaled by 1e-50 together, so the direction stays consistent while its
        // length shrinks.
        if (std::fabs(y[j]) > 1e200) {
            rhsScale *= 1e-50;
            for (int i = j; i < n; ++i) y[i] *= 1e-50;
        }
    }
    for (int j = 0; j < n; ++j) {
        wa1[j] = 0.0;
        // wa2 is the scaled Gauss-Newton step; its norm qnorm is compared with the trust radius
        // delta.
        wa2[j] = dg(j) * y[j];
    }
    const double qnorm = euclideanNorm(n, wa2);
    // With gaussNewton set, or a scaled step within delta, y is kept as the Gauss-Newton step.
    if (!(gaussNewton || qnorm <= delta)) {
        // Scaled gradient direction.
        int l = 0;
        // wa1 gathers R^T qtb row by row over the packed R and is then divided by the scaling.
        for (int j = 0; j < n; ++j) {
            const double temp = qtb[j];
            for (int i = j; i < n; ++i) wa1[i] += r[l++] * temp;
            wa1[j] /= dg(j);
        }
        const double gnorm = euclideanNorm(n, wa1);
        double sgnorm = 0.0;
        // If that scaled gradient is zero, sgnorm stays 0 and this alpha shrinks the Gauss-Newton
        // step to length delta.
        double alpha = delta / qnorm;
        if (gnorm != 0.0) {
            for (int j = 0; j < n; ++j) wa1[j] = (wa1[j] / gnorm) / dg(j);
            l = 0;
            for (int j = 0; j < n; ++j) {
                double sum = 0.0;
                for (int i = j; i < n; ++i) sum += r[l++] * wa1[i];
                wa2[j] = sum;
            }
            const double temp = euclideanNorm(n, wa2);
            // sgnorm is the length along the normalised scaled gradient that minimises the linear
            // model: gnorm over the squared norm of R times that direction.
            sgnorm = (gnorm / temp) / temp;
            alpha = 0.0;
            // Only when that point lies inside delta does alpha move towards the Gauss-Newton
            // point; otherwise alpha stays 0 and the step is the scaled gradient cut at delta.
            if (sgnorm < delta) {
                const double bnorm = euclideanNorm(n, qtb);
                double t = (bnorm / gnorm) * (bnorm / qnorm) * (sgnorm / delta);
                const double dq = delta / qnorm;
                const double sd = sgnorm / delta;
                // t and alpha give the point on the segment from the gradient point to the
                // Gauss-Newton point whose scaled length equals delta.
                t = t - dq * sd * sd + std::sqrt((t - dq) * (t - dq) + (1.0 - dq * dq) * (1.0 - sd * sd));
                alpha = (dq * (1.0 - sd * sd)) / t;
            }
        }
        const double temp = (1.0 - alpha) * std::fmin(sgnorm, delta);
        for (int j = 0; j < n; ++j) y[j] = temp * wa1[j] + alpha * y[j];
    }
    // Position k of the factorisation belongs to variable ipvt[k]-1.
    for (int k = 0; k < n; ++k) x[ipvt ? ipvt[k] - 1 : k] = y[k];
}

// Updates the triangular factor after a rank-one change: s holds the m-by-n lower trapezoid by
// columns, which read by rows is R. A first sweep of rotations folds v into its last entry and
// turns the last column into a spike w; v[n-1] times u, read through ipvt, is added, and a second
// sweep removes the spike. Each rotation is stored as one number in v[j] or w[j] for
// applyGivensRotations, and sing reports a zero diagonal in the result.
template <class Count>
void rankOneUpdate(Count m, Count n, double *s, int ls, const double *u, double *v, double *w,
                   int *sing, const int32_t *ipvt) {
    (void)ls;
    auto uu = [&](int i) { return ipvt ? u[ipvt[i] - 1] : u[i]; };
    // 0-based positions in the packed lower trapezoid (R by rows).
    int jj = (n * (2 * m - n + 1)) / 2 - (m - n) - 1;
    int l = jj;
    for (int i = n - 1; i < m; ++i) w[i] = s[l++];
    for (int j = n - 2; j >= 0; --j) {
        // jj moves back to the diagonal of column j.
        jj -= m - j;
        w[j] = 0.0;
        if (v[j] != 0.0) {
            double cs, sn, tau;
            // The rotation folds v[j] into v[n-1]: v[j]=4, v[n-1]=3 gives cotan 0.75, sn 0.8, cs
            // 0.6, v[n-1]=5 and tau=1/0.6. A stored 1/cs has magnitude above 1 and a stored sn at
            // most 1, which is how the decoder tells them apart; a cs too small to invert is
            // stored as 1.
            if (std::fabs(v[n - 1]) < std::fabs(v[j])) {
                const double cotan = v[n - 1] / v[j];
                sn = 0.5 / std::sqrt(0.25 + 0.25 * cotan * cotan);
                cs = sn * cotan;
                tau = 1.0;
                if (std::fabs(cs) * kGiant > 1.0) tau = 1.0 / cs;
            } else {
                const double tn = v[j] / v[n - 1];
                cs = 0.5 / std::sqrt(0.25 + 0.25 * tn * tn);
                sn = cs * tn;
                tau = sn;
            }
            v[n - 1] = sn * v[j] + cs * v[n - 1];
            v[j] = tau;
            l = jj;
            // Rotating column j against w fills w from row j down, forming the spike.
            for (int i = j; i < m; ++i) {
                const double temp = cs * s[l] - sn * w[i];
                w[i] = sn * s[l] + cs * w[i];
                s[l] = temp;
                ++l;
            }
        }
    }
    for (int i = 0; i < m; ++i) w[i] += v[n - 1] * uu(i);
    *sing = 0;
    // The second sweep rotates each spike entry w[j] into the diagonal s[jj], moving jj forward
    // column by column, and stores the encoded rotation back in w[j].
    for (int j = 0; j < n - 1; ++j) {
        if (w[j] != 0.0) {
            double cs, sn, tau;
            if (std::fabs(s[jj]) < std::fabs(w[j])) {
                const double cotan = s[jj] / w[j];
                sn = 0.5 / std::sqrt(0.25 + 0.25 * cotan * cotan);
                cs = sn * cotan;
                tau = 1.0;
                if (std::fabs(cs) * kGiant > 1.0) tau = 1.0 / cs;
            } else {
                const double tn = w[j] / s[jj];
                cs = 0.5 / std::sqrt(0.25 + 0.25 * tn * tn);
                sn = cs * tn;
                tau = sn;
            }
            l = jj;
            for (int i = j; i < m; ++i) {
                const double temp = cs * s[l] + sn * w[i];
                w[i] = -sn * s[l] + cs * w[i];
                s[l] = temp;
                ++l;
            }
            w[j] = tau;
        }
        if (s[jj] == 0.0) *sing = 1;
        jj += m - j;
    }
    l = jj;
    // What is left in w is the new last column, whose diagonal is checked as well.
    for (int i = n - 1; i < m; ++i) s[l++] = w[i];
    if (s[jj] == 0.0) *sing = 1;
}

// Applies to the m rows of column-major a the rotations that rankOneUpdate stored in v and w, in
// the same order: between column j and column n-1, first for j descending, then ascending. Each
// stored number is decoded back into a cosine and sine by its magnitude; with fewer than two
// columns there is nothing to rotate.
template <class Count>
void applyGivensRotations(Count m, Count n, double *a, int lda, const double *v, const double *w) {
    if (n < 2) return;
    for (int j = n - 2; j >= 0; --j) {
        double cs, sn;
        if (std::fabs(v[j]) > 1.0) {
            cs = 1.0 / v[j];
            sn = std::sqrt(1.0 - cs * cs);
        } else {
            sn = v[j];
            cs = std::sqrt(1.0 - sn * sn);
        }
        for (int i = 0; i < m; ++i) {
            const double temp = cs * a[i + j * lda] - sn * a[i + (n - 1) * lda];
            a[i + (n - 1) * lda] = sn * a[i + j * lda] + cs * a[i + (n - 1) * lda];
            a[i + j * lda] = temp;
        }
    }
    for (int j = 0; j < n - 1; ++j) {
        double cs, sn;
        if (std::fabs(w[j]) > 1.0) {
            cs = 1.0 / w[j];
            sn = std::sqrt(1.0 - cs * cs);
        } else {
            sn = w[j];
            cs = std::sqrt(1.0 - sn * sn);
        }
        for (int i = 0; i < m; ++i) {
            const double temp = cs * a[i + j * lda] + sn * a[i + (n - 1) * lda];
            a[i + (n - 1) * lda] = -sn * a[i + j * lda] + cs * a[i + (n - 1) * lda];
            a[i + j * lda] = temp;
        }
    }
}

// The general iteration and the one of a scalar system (see OneUnknown).
#define VEX_NONLINEAR_LINALG(Count)                                                                        \
    template void qrFactorPivot(Count, Count, double *, int, int, int32_t *, int, double *, double *,      \
                                double *, const char *const *, const double *, int);                      \
    template void formQ(Count, Count, double *, int, double *);                                           \
    template void doglegStep(Count, const double *, int, const double *, const double *, double, double *, \
                             double *, double *, double *, const int32_t *, int);                         \
    template void rankOneUpdate(Count, Count, double *, int, const double *, double *, double *, int *,    \
                                const int32_t *);                                                         \
    template void applyGivensRotations(Count, Count, double *, int, const double *, const double *);
VEX_NONLINEAR_LINALG(int)
VEX_NONLINEAR_LINALG(OneUnknown)
#undef VEX_NONLINEAR_LINALG
