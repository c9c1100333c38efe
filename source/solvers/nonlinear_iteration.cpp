// The iteration behind VexNL: Powell's hybrid method (trust region with a
// dogleg step, QR factorisation with column pivoting, Broyden rank-one updates
// between Jacobians) as a reverse-communication state machine. Every point at
// which the method needs residuals or a Jacobian returns to the caller with a
// state code; everything kept across that return lives in the caller's work
// arrays.
//
// On top of the published method: residual rows are scaled by Jacobian row
// sums, variables by magnitude and nominal value; singular Jacobians are
// retried at perturbed points; failed evaluations count as points of infinite
// residual; scalar equations keep a sign-change interval and use bisection
// and a line search; with debug logging a failed solve prints a scan of the
// residual along the search direction.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "solvers/nonlinear_core.h"
#include "solvers/nonlinear_solver.h"
#include "support/c_locale.h"
#include "support/message_helpers.h"
#include "support/messages.h"
#include "support/simulator_services.h"

namespace {

// Double machine epsilon. Its square root is the default relative step of the numeric Jacobian,
// and acceptance uses it as the floor below which a step bound can no longer change x.
constexpr double kEps = 2.220446049250313e-16;

// Sign-change flags of a scalar system (intWork[19]).
enum : int32_t {
    // recordSign sets these two bits for a scalar system when a residual below or above zero is
    // seen. With both set (intervalKnown), lo and hi hold points of opposite residual sign, though
    // not necessarily with lo below hi.
    SIGN_NEGATIVE_SEEN = 1,
    SIGN_POSITIVE_SEEN = 2,
    // step sets this when it replaces a trial point with a bisection point, and trial clears it
    // once that point is evaluated.
    SIGN_BISECTION = 4,
    // jacobianReady records the sign of each nonzero scalar derivative here. If a later derivative
    // has the other sign while no interval is known, the solve switches to the line search.
    SIGN_JACOBIAN_RECORDED = 8,
    SIGN_JACOBIAN_POSITIVE = 0x10,
    // Set once when the interval is narrower than 1e-13. The next bisection then goes to an end of
    // the interval instead of its midpoint.
    SIGN_BISECTION_END = 0x40,
};

// Labels of the handlers run dispatches. Each handler returns the next one, and Return leaves run
// with status already set to the code the caller must answer.
enum class Next {
    Return,
    NewJacobian,
    NumericJacobian,
    JacobianReady,
    RetryTest,
    AfterRetry,
    Step,
    Trial,
    Acceptance,
    LineSearchStart,
    LineSearchNext,
    Finish,
    ScanStep,
};

// The solver state of a single call. Nothing survives in the object itself. All state across calls
// is kept in the caller's work arrays, which the constructor views through pointers. Count is int
// or OneUnknown, so n is either a run-time value or the constant 1.
template <class Count>
class Iteration {
public:
    // The work array is laid out as 20 header doubles, then diag, qtf, wa1 to wa4 and rs (n each),
    // then r, the packed upper triangle of n(n+1)/2. ipvt starts at integer word 20. verbose needs
    // both bits of the 0x180 mask.
    explicit Iteration(const NonlinearCoreArgs &a)
        : a_(a), n(a.n), x(a.x), f(a.f), fjac(a.fjac), ld(a.ldfjac), H(a.work), I(a.intWork),
          status(*a.status), info(*a.info),
          diag(a.work + 20), qtf(diag + n), wa1(qtf + n), wa2(wa1 + n), wa3(wa2 + n),
          wa4(wa3 + n), rs(wa4 + n), r(rs + n), ipvt(a.intWork + 20),
          verbose((a.logFlags & 0x180) == 0x180), diagnostic((a.logFlags & NL_LOG_DEBUG) != 0) {}

    int run();

private:
    // A reference to the caller's arguments: it is valid only during the single run call made by
    // the core entry points.
    const NonlinearCoreArgs &a_;
    const Count n;
    double *x, *f, *fjac;
    const int ld;
    double *H;
    int32_t *I;
    // References into the caller's words, so every assignment to status or info is what the caller
    // sees on return.
    int32_t &status;
    int32_t &info;
    double *diag, *qtf, *wa1, *wa2, *wa3, *wa4, *rs, *r;
    int32_t *ipvt;
    const bool verbose, diagnostic;

    // Header doubles.
    double &actred() { return H[0]; }
    double &delta() { return H[1]; }
    double &fnorm() { return H[2]; }
    double &fnorm1() { return H[3]; }
    double &pnorm() { return H[4]; }
    double &prered() { return H[5]; }
    double &ratio() { return H[6]; }
    // Scaled residual norm at the point where the failure scan starts. Rows of the scan are
    // compared against it.
    double &scanReference() { return H[7]; }
    // State of a numeric Jacobian kept between evaluations: the unperturbed value of the current
    // column's unknown, its step h, and the relative step factor.
    double &njSaved() { return H[10]; }
    double &njStep() { return H[11]; }
    double &njFactor() { return H[12]; }
    // State of the singular-Jacobian retries: the current perturbation factor, the amount added to
    // the perturbed unknown, and the residual norm before the first retry.
    double &retryFactor() { return H[14]; }
    double &retryPerturbation() { return H[15]; }
    double &retrySavedNorm() { return H[16]; }
    // Last scalar point with a negative residual, and last with a positive one.
    double &lo() { return H[17]; }
    double &hi() { return H[18]; }
    // Integer words.
    int32_t &nfev() { return I[0]; }
    int32_t &njev() { return I[1]; }
    int32_t &iter() { return I[3]; }
    int32_t &fScaled() { return I[5]; }     // 1 when f holds scaled residuals
    int32_t &savedInfo() { return I[7]; }   // info kept during the failure scan
    int32_t &ncfail() { return I[8]; }
    int32_t &ncsuc() { return I[9]; }
    int32_t &nslow1() { return I[10]; }
    int32_t &nslow2() { return I[11]; }
    // 1 while numeric columns are pending, 2 after an evaluation failure has switched later
    // columns to backward differences only, 0 when done.
    int32_t &njState() { return I[12]; }
    int32_t &firstJacobian() { return I[13]; }
    // 1 when the factorisation comes from a fresh Jacobian, 0 after a Broyden update. nslow2
    // counts slow steps only while this is 1.
    int32_t &jeval() { return I[14]; }
    int32_t &sing() { return I[15]; }
    int32_t &njColumn() { return I[16]; }
    int32_t &njDirection() { return I[17]; }  // 0 forward, 1 backward after forward, 2 backward only
    // 0 means no retry. k>=1 means unknown k-1 is perturbed. -1 means retries are abandoned, which
    // also forces a numeric Jacobian in newJacobian.
    int32_t &retryIndex() { return I[18]; }
    int32_t &signFlags() { return I[19]; }

    // With no nominals every unknown has nominal 1.
    double nominal(int j) const { return a_.nominals ? a_.nominals[j] : 1.0; }
    // Length of the packed triangle r, for example 6 when n is 3.
    int lr() const { return n * (n + 1) / 2; }
    bool intervalKnown() { return (signFlags() & 3) == 3; }

    void log(const char *text) { logMessage(text); }
    void logValueLine(const char *text, double v) {
        char line[240];
        snprintf_C(line, sizeof line, "%s %.16G", text, v);
        logMessage(line);
    }

    // The fScaled flag makes scaling idempotent, so calling scaleF or unscaleF twice never scales
    // by rs twice.
    void scaleF() {
        if (fScaled()) return;
        for (int i = 0; i < n; ++i) f[i] *= rs[i];
        fScaled() = 1;
    }
    void unscaleF() {
        if (!fScaled()) return;
        for (int i = 0; i < n; ++i) f[i] /= rs[i];
        fScaled() = 0;
    }
    // A NaN norm, from a residual that could not be evaluated, becomes DBL_MAX, so that point
    // counts as infinitely bad.
    static double normOrMax(double v) { return (std::isnan(v) || v < 0.0) ? DBL_MAX : v; }
    // A zero residual records nothing. Each sign keeps only its most recent point.
    void recordSign(double xv, double fv) {
        if (n != 1) return;
        if (fv < 0.0) {
            lo() = xv;
            signFlags() |= SIGN_NEGATIVE_SEEN;
        } else if (fv > 0.0) {
            hi() = xv;
            signFlags() |= SIGN_POSITIVE_SEEN;
        }
    }

    Next start();
    Next newJacobian();
    Next beginNumericJacobian();
    Next numericJacobian(bool failed);
    Next jacobianReady();
    Next retryTest();
    Next afterRetry();
    Next step();
    Next trial(bool failed);
    Next acceptance();
    Next lineSearchStart();
    Next lineSearchNext();
    Next finish();
    Next scanStep(bool failed);
    bool trialEndsConverged();
    void printScanRow(double alpha, double norm, const double *res, bool last);
};

template <class Count>
int Iteration<Count>::run() {
    Next next;
    // Zero or a negative code starts a solve. A positive code is the caller answering the last
    // request.
    if (status < 1) {
        next = start();
    } else {
        // A continuation. Guard against a caller or state that would never
        // let the solve end: past this many evaluations it ends as failed.
        const int32_t hardLimit = 4 * a_.maxfev + 20 * n + 200;
        const int32_t code = status;
        // Codes 5 and 105 belong to the failure scan, which only runs after finish and ends by
        // itself.
        if (code != 5 && code != 105 && nfev() > hardLimit) {
            // Codes above 100 report a failed evaluation of the request with the same code minus
            // 100.
            if (code > 100) status = code - 100;
            info = NL_INFO_FUNCTION_LIMIT;
            // Put back what an interrupted trial or numeric column moved.
            if (code % 100 == 4 || (code % 100 >= 11 && code % 100 <= 19)) {
                for (int j = 0; j < n; ++j) std::swap(x[j], wa2[j]);
                for (int i = 0; i < n; ++i) std::swap(f[i], wa4[i]);
            } else if (code % 100 == 3) {
                x[njColumn()] = njSaved();
                std::memcpy(f, wa4, sizeof(double) * n);
                fScaled() = 0;
            } else {
                fScaled() = 0;
            }
            next = Next::Finish;
        } else if (interruptCheck(nfev(), n, x, a_.names) != 0) {
            info = NL_INFO_NO_PROGRESS_SLOW;
            nfev() = -1;
            next = Next::Finish;
        } else {
            switch (code) {
            // Residuals at x were delivered: the next step is a Jacobian there.
            case 1:
                ++nfev();
                fScaled() = 0;
                next = Next::NewJacobian;
                break;
            case 2:
                ++njev();
                fScaled() = 0;
                next = Next::JacobianReady;
                break;
            case 3: next = numericJacobian(false); break;
            case 4:
            case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19:
                next = trial(false);
                break;
            case 5: next = scanStep(false); break;
            // A line search probe was evaluated. An exact zero converges, and a probe that
            // completes the sign-change interval gets a Jacobian there. Otherwise the search moves
            // on.
            case 6:
                ++nfev();
                fScaled() = 0;
                if (f[0] == 0.0) {
                    info = NL_INFO_CONVERGED;
                    next = Next::Finish;
                    break;
                }
                recordSign(x[0], f[0]);
                next = intervalKnown() ? Next::NewJacobian : Next::LineSearchNext;
                break;
            // Residuals at a shifted retry point, scaled with the current row scales so that
            // retryTest compares like with like.
            case 88:
                ++nfev();
                fScaled() = 0;
                scaleF();
                fnorm() = normOrMax(euclideanNorm(n, f));
                next = Next::RetryTest;
                break;
            // Residuals could not be evaluated. Outside retries, the first failure shifts every
            // unknown by 1e-8(|x|+nominal), for example 3e-8 for x=2 and nominal 1, and asks
            // again. retryIndex -1 marks that shift, so a second failure ends the solve with f set
            // to DBL_MAX.
            case 101:
                ++nfev();
                status = 1;
                fScaled() = 0;
                if (retryIndex() != 0) {
                    if (retryIndex() == -1) {
                        for (int i = 0; i < n; ++i) f[i] = DBL_MAX;
                        info = NL_INFO_NO_PROGRESS_SLOW;
                        next = Next::Finish;
                    } else {
                        fnorm() = DBL_MAX;
                        next = Next::NewJacobian;
                    }
                } else {
                    if (verbose) log("Trying to modify values.");
                    for (int j = 0; j < n; ++j) x[j] += (std::fabs(x[j]) + nominal(j)) * 1e-8;
                    retryIndex() = -1;
                    status = 1;
                    next = Next::Return;
                }
                break;
            // The caller could not supply a Jacobian, so it is formed by differences instead.
            case 102:
                status = 2;
                fScaled() = 0;
                next = beginNumericJacobian();
                break;
            // A difference column's evaluation failed. njState 2 makes the remaining columns use
            // backward differences only.
            case 103:
                status = 3;
                njState() = 2;
                if (verbose) log("Error for numeric Jacobian");
                next = numericJacobian(true);
                break;
            case 104: next = trial(true); break;
            case 105: next = scanStep(true); break;
            // A failed line-search probe records no sign and the search continues with the next,
            // larger offset.
            case 106:
                ++nfev();
                status = 6;
                next = Next::LineSearchNext;
                break;
            // A failed retry point counts as an infinite norm, so retryTest moves back toward the
            // saved point.
            case 188:
                ++nfev();
                status = 88;
                fnorm() = DBL_MAX;
                next = Next::RetryTest;
                break;
            default:
                // Not a code the solver hands out: end the solve as improper.
                info = NL_INFO_IMPROPER_INPUT;
                next = Next::Finish;
                break;
            }
        }
    }
    // The dispatch loop ends only through Return, whose value is jeval at that moment.
    for (;;) {
        switch (next) {
        case Next::Return: return jeval();
        case Next::NewJacobian: next = newJacobian(); break;
        case Next::NumericJacobian: next = beginNumericJacobian(); break;
        case Next::JacobianReady: next = jacobianReady(); break;
        case Next::RetryTest: next = retryTest(); break;
        case Next::AfterRetry: next = afterRetry(); break;
        case Next::Step: next = step(); break;
        case Next::Trial: next = trial(false); break;
        case Next::Acceptance: next = acceptance(); break;
        case Next::LineSearchStart: next = lineSearchStart(); break;
        case Next::LineSearchNext: next = lineSearchNext(); break;
        case Next::Finish: next = finish(); break;
        case Next::ScanStep: next = scanStep(false); break;
        }
    }
}

template <class Count>
Next Iteration<Count>::start() {
    // Clear the saved counters and values of the previous solve.
    for (int k = 0; k <= 8; ++k) H[k] = 0.0;
    H[10] = H[11] = H[12] = 0.0;
    H[14] = H[15] = H[16] = 0.0;
    // Codes -20 to -40 restart from the previous solve's factorisation. They keep the row scales
    // rs, header 13 and integer words 4 and 6.
    const bool restart = status <= -20 && status >= -40;
    // Every integer word but 4 and 6, which a restart keeps: cleared as one
    // block (a word-by-word loop that skips the two costs a tenth of a
    // scalar solve's round trip).
    const int32_t kept4 = I[4], kept6 = I[6];
    std::memset(I, 0, 20 * sizeof(int32_t));
    I[4] = kept4;
    I[6] = kept6;
    if (!restart) {
        for (int i = 0; i < n; ++i) rs[i] = 1.0;
        H[13] = 0.0;
        I[4] = I[6] = 0;
    } else if (status <= -31) {
        status += 10;
        if (n > 1) signFlags() = 1;
    }
    nfev() = njev() = 0;
    info = NL_INFO_IMPROPER_INPUT;
    bool improper = (a_.mode != 1 && a_.mode != 2) || n < 1 || a_.tolA < 0.0 || a_.maxfev < 1 ||
                    a_.factor <= 0.0 || ld < n;
    // The > test also rejects NaN nominals.
    if (!improper && a_.nominals)
        for (int j = 0; j < n; ++j)
            if (!(a_.nominals[j] > 0.0)) improper = true;
    if (improper) return Next::Finish;
    iter() = 1;
    firstJacobian() = 1;
    ncsuc() = ncfail() = nslow1() = nslow2() = 0;
    info = NL_INFO_IN_PROGRESS;
    // Codes from -10 to -40 mean the caller already put f at x, so the solve counts that
    // evaluation and goes on to a Jacobian. Any other code asks for residuals first.
    if (status < -40 || status > -10) {
        status = 1;
        return Next::Return;
    }
    nfev() = 1;
    return Next::NewJacobian;
}

template <class Count>
Next Iteration<Count>::newJacobian() {
    unscaleF();
    recordSign(x[0], f[0]);
    jeval() = 1;
    // A restart reuses fjac (holding Q), r, diag and ipvt from before and only forms qtf = Q^T f.
    // Codes -21 to -30 become 11 to 20, a count that step lowers by one per step until it reaches
    // 10.
    if (status >= -30 && status <= -20) {
        // First step from the factorisation saved by the previous solve.
        scaleF();
        fnorm() = normOrMax(euclideanNorm(n, f));
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k) sum += fjac[k + i * ld] * f[k];
            qtf[i] = sum;
        }
        for (int j = 0; j < n; ++j) wa3[j] = diag[j] * x[j];
        status = status == -20 ? 2 : -status - 10;
        return Next::Step;
    }
    // With firstJacobianFromCaller, the first Jacobian of a new solve comes from the caller even
    // in mode 2. Every later one, and every one after retries are abandoned, is numeric.
    if (a_.mode == 2 || retryIndex() == -1) {
        if (firstJacobian() && a_.firstJacobianFromCaller && status < 0) {
            firstJacobian() = 0;
        } else {
            firstJacobian() = 0;
            if (verbose) log("Compute numeric Jacobian");
            return beginNumericJacobian();
        }
    }
    firstJacobian() = 0;
    // The caller's Jacobian is already in fjac. Codes -12 to -19 become the limited-start count 11
    // to 18.
    if (status == -20 || status == -11) {
        status = 2;
        ++njev();
        return Next::JacobianReady;
    }
    if (status <= -12 && status >= -19) {
        status = -status - 1;
        ++njev();
        return Next::JacobianReady;
    }
    status = 2;
    return Next::Return;
}

template <class Count>
Next Iteration<Count>::beginNumericJacobian() {
    unscaleF();
    // The step factor is about 1.49e-8, or 1e-6 once six slow Jacobian steps make numericJacobian
    // use central differences.
    njFactor() = nslow2() >= 6 ? 1e-6 : std::sqrt(kEps);
    // wa4 keeps the unscaled residuals at x: the base of every difference quotient and what f gets
    // back afterwards.
    std::memcpy(wa4, f, sizeof(double) * n);
    njState() = 1;
    njColumn() = 0;
    njDirection() = 0;
    const int j = 0;
    // The step is relative to the larger of |x| and the nominal, for example 1.49e-8*200 ≈ 2.98e-6
    // for x=200.
    double h = njFactor() * std::fmax(std::fabs(x[j]), nominal(j));
    if (h == 0.0) h = njFactor();
    njSaved() = x[j];
    njStep() = h;
    x[j] = njSaved() + h;
    status = 3;
    return Next::Return;
}

template <class Count>
Next Iteration<Count>::numericJacobian(bool failed) {
    const int j = njColumn();
    const double h = njStep();
    // Central differences exactly when the larger step factor was chosen in beginNumericJacobian.
    const bool central = nslow2() >= 6;
    double *col = fjac + j * ld;
    if (failed) {
        // A failed forward evaluation retries the same column backward only.
        if (njDirection() == 0) {
            njDirection() = 2;
            x[j] = njSaved() - h;
            status = 3;
            return Next::Return;
        }
        // Both directions failed: the point and its residuals are restored and the solve ends.
        if (njDirection() == 2) {
            x[j] = njSaved();
            std::memcpy(f, wa4, sizeof(double) * n);
            fScaled() = 0;
            njState() = 2;
            if (diagnostic) log("Cannot evaluate numeric Jacobian");
            info = NL_INFO_NO_PROGRESS;
            return Next::Finish;
        }
        // The backward half of a central difference failed: keep the forward column.
    } else if (njDirection() == 0) {
        for (int i = 0; i < n; ++i) col[i] = (f[i] - wa4[i]) / h;
        if (central) {
            njDirection() = 1;
            x[j] = njSaved() - h;
            return Next::Return;
        }
    } else if (njDirection() == 1) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += std::fabs(col[i]);
        for (int i = 0; i < n; ++i) {
            const double back = (wa4[i] - f[i]) / h;
            if (diagnostic && std::fabs(back - col[i]) > 0.001 * sum) {
                char line[700];
                snprintf_C(line, sizeof line, "Jacobian element(%d %.400s,%d)= is %g or %g [sum=%g]",
                           j + 1, a_.names && a_.names[j] ? a_.names[j] : "", i + 1, col[i], back,
                           sum);
                log(line);
            }
            col[i] = 0.5 * (col[i] + back);
        }
    } else {
        for (int i = 0; i < n; ++i) col[i] = (wa4[i] - f[i]) / h;
    }
    // Next column.
    x[j] = njSaved();
    const int next = j + 1;
    // All columns are done. f gets back the base residuals, and nfev rises by n at once, because
    // code 3 does not count single evaluations.
    if (next >= n) {
        std::memcpy(f, wa4, sizeof(double) * n);
        fScaled() = 0;
        njState() = 0;
        nfev() += n;
        return Next::JacobianReady;
    }
    njColumn() = next;
    // After any failure the remaining columns use backward steps only.
    njDirection() = njState() == 2 ? 2 : 0;
    double hn = njFactor() * std::fmax(std::fabs(x[next]), nominal(next));
    if (hn == 0.0) hn = njFactor();
    njSaved() = x[next];
    njStep() = hn;
    x[next] = njDirection() == 2 ? njSaved() - hn : njSaved() + hn;
    status = 3;
    return Next::Return;
}

template <class Count>
Next Iteration<Count>::jacobianReady() {
    unscaleF();
    // For a scalar system, a derivative whose sign differs from the recorded one, with no interval
    // yet, means the residual is not monotone here. The line search then looks for a sign change.
    if (n == 1) {
        const double J = fjac[0];
        const int32_t fl = signFlags();
        if ((fl & SIGN_JACOBIAN_RECORDED) && !intervalKnown() && J != 0.0 &&
            ((J > 0.0) != ((fl & SIGN_JACOBIAN_POSITIVE) != 0)))
            return Next::LineSearchStart;
        if (J > 0.0)
            signFlags() |= SIGN_JACOBIAN_RECORDED | SIGN_JACOBIAN_POSITIVE;
        else if (J < 0.0)
            signFlags() |= SIGN_JACOBIAN_RECORDED;
    }
    // Row scaling by the Jacobian row sums.
    int zeroRows = 0;
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) s += std::fabs(fjac[i + j * ld]) * (std::fabs(x[j]) + nominal(j));
        if (verbose) {
            char line[120];
            snprintf_C(line, sizeof line, "Residual scale row %d, J_sum=%g", i + 1, s);
            log(line);
        } else if (diagnostic && s == 0.0) {
            char line[80];
            snprintf_C(line, sizeof line, "Row %d of Jacobian is zero", i + 1);
            log(line);
        }
        // zeroRows counts zero rows whose residual is also zero. A zero row with a nonzero
        // residual sets it to n+1, a value the zero-pivot count cannot equal, so a retry is still
        // made.
        if (s == 0.0) {
            if (f[i] != 0.0)
                zeroRows = n + 1;
            else if (zeroRows <= n)
                ++zeroRows;
        }
        rs[i] = 1.0 / (s + 1.0);
        for (int j = 0; j < n; ++j) fjac[i + j * ld] *= rs[i];
    }
    scaleF();
    fnorm() = normOrMax(euclideanNorm(n, f));
    // wa1: rdiag, wa2: column norms, wa3: scratch.
    qrFactorPivot(n, n, fjac, ld, 1, ipvt, n, wa1, wa2, wa3, a_.names, x, a_.logFlags);
    // Counts zero diagonal entries of R. Their largest-to-smallest ratio gives the logged
    // condition estimate.
    int zeros = 0;
    double dmax = 0.0, dmin = DBL_MAX;
    for (int j = 0; j < n; ++j) {
        const double d = std::fabs(wa1[j]);
        if (d == 0.0) ++zeros;
        dmax = std::fmax(dmax, d);
        dmin = std::fmin(dmin, d);
    }
    if (verbose) {
        if (zeros == 0)
            logValueLine("Condition estimate of Jacobian matrix", dmax / dmin);
        else
            log("Singular Jacobian matrix");
    } else if (diagnostic && zeros) {
        log("Singular Jacobian matrix");
    }
    // Retries happen only for a singularity not fully explained by zero rows with zero residual,
    // while retries are not abandoned, and not for a scalar system that already has a sign-change
    // interval.
    if (zeros && fnorm() != 0.0 && zeros != zeroRows && retryIndex() != -1 &&
        !(n == 1 && intervalKnown())) {
        if (retryIndex() == 0) {
            retrySavedNorm() = fnorm();
            retryFactor() = 1e-5;
            if (a_.logFlags & NL_LOG_RESULTS) {
                char line[160];
                snprintf_C(line, sizeof line,
                           "Jacobian is singular. Trying up to %d different points for Jacobian computation.",
                           static_cast<int>(n));
                log(line);
            }
        } else {
            // Undoes the previous unknown's perturbation before the next unknown is perturbed.
            x[retryIndex() - 1] -= retryPerturbation();
        }
        ++retryIndex();
        // After all n unknowns the factor changes per round: 1e-5, -1e-5, 1e-4, -1e-4, 1e-3,
        // -1e-3, 2e-3, and so on, doubling every second round. Once its magnitude exceeds 0.2 (at
        // 0.256) the retries stop.
        if (retryIndex() > n) {
            retryIndex() = 1;
            const double fac = retryFactor();
            if (fac > 0.0)
                retryFactor() = -fac;
            else
                retryFactor() = std::fabs(fac) < 1.5e-4 ? -10.0 * fac : -2.0 * fac;
            if (a_.logFlags & NL_LOG_RESULTS) {
                char line[160];
                snprintf_C(line, sizeof line,
                           "Jacobian is still singular. Trying another %d points for Jacobian computation.",
                           static_cast<int>(n));
                log(line);
            }
            if (std::fabs(retryFactor()) > 0.2) {
                retryIndex() = -1;
                if (diagnostic && a_.mode == 1) log("Using Numeric Jacobian");
            }
        }
        if (retryIndex() >= 1) {
            const int k = retryIndex() - 1;
            // For example, x_k=50 and factor 1e-5 give a shift of 5e-4.
            retryPerturbation() = std::fmax(std::fabs(x[k]), 1.0) * retryFactor();
            x[k] += retryPerturbation();
        }
        // f goes back unscaled, and status 1 asks for residuals at the shifted point. Code 1 then
        // leads back here through a new Jacobian.
        unscaleF();
        status = 1;
        return Next::Return;
    }
    // The Jacobian is regular at the shifted point but the residual grew. The shift is halved back
    // toward the saved point and residuals are requested with code 88.
    if (retryIndex() > 0 && fnorm() > retrySavedNorm()) {
        const int k = retryIndex() - 1;
        retryPerturbation() *= 0.5;
        x[k] -= retryPerturbation();
        if (diagnostic) log("Have found non-singular matrix, but larger error");
        unscaleF();
        status = 88;
        return Next::Return;
    }
    return Next::AfterRetry;
}

template <class Count>
Next Iteration<Count>::retryTest() {
    const int k = retryIndex() - 1;
    if (k < 0) return Next::AfterRetry;
    // Keeps halving while the norm has not dropped below the saved one and the shift is still at
    // least 1e-14 relative to max(x_k, 1). It steps back when larger and further out when equal.
    if (fnorm() >= retrySavedNorm() &&
        std::fabs(retryPerturbation()) >= std::fmax(x[k], 1.0) * 1e-14) {
        const bool larger = fnorm() > retrySavedNorm();
        retryPerturbation() *= 0.5;
        if (larger)
            x[k] -= retryPerturbation();
        else
            x[k] += retryPerturbation();
        unscaleF();
        status = 88;
        return Next::Return;
    }
    // Halving found no better point: retries are abandoned, so the next Jacobian is numeric.
    if (fnorm() >= retrySavedNorm()) {
        retryIndex() = -1;
        unscaleF();
        if (fnorm() == DBL_MAX) {
            // The point cannot be evaluated: ask for the residuals again.
            status = 1;
            return Next::Return;
        }
        return Next::NewJacobian;
    }
    return Next::AfterRetry;
}

template <class Count>
Next Iteration<Count>::afterRetry() {
    retryIndex() = 0;
    // The step bound starts at the factor once per solve: a new Jacobian
    // taken before the first accepted step keeps the bound the failed trial
    // steps have reduced (header 13 marks it as set).
    if (iter() == 1 && H[13] == 0.0) {
        // The variable scales 1/(|x|+nominal) are set before the first step bound.
        for (int j = 0; j < n; ++j) diag[j] = 1.0 / (std::fabs(x[j]) + nominal(j));
        delta() = a_.factor;
        H[13] = 1.0;
    }
    // qtf = Q^T f (f scaled).
    for (int i = 0; i < n; ++i) qtf[i] = f[i];
    // Applies the Householder reflections that qrFactorPivot left in the columns of fjac, in
    // column order, to turn f into Q^T f.
    for (int j = 0; j < n; ++j) {
        const double *cj = fjac + j * ld;
        if (cj[j] != 0.0) {
            double sum = 0.0;
            for (int i = j; i < n; ++i) sum += cj[i] * qtf[i];
            const double temp = -sum / cj[j];
            for (int i = j; i < n; ++i) qtf[i] += cj[i] * temp;
        }
    }
    // Packs R row by row into r: diagonal from rdiag (wa1), the rest from fjac. For n=3 and column
    // 2, the entries go to r[2], r[4] and r[5].
    sing() = 0;
    for (int j = 0; j < n; ++j) {
        int l = j;
        for (int i = 0; i < j; ++i) {
            r[l] = fjac[i + j * ld];
            l += n - i - 1;
        }
        r[l] = wa1[j];
        if (wa1[j] == 0.0) sing() = 1;
    }
    // Overwrites fjac with the explicit Q that later Broyden updates rotate.
    formQ(n, n, fjac, ld, wa1);
    for (int j = 0; j < n; ++j) {
        const double d = 1.0 / (std::fabs(x[j]) + nominal(j));
        // After six slow Jacobian steps the scales can only shrink, which widens the trust region
        // in those unknowns.
        diag[j] = nslow2() >= 6 ? std::fmin(diag[j], d) : d;
    }
    return Next::Step;
}

// Whether the step just computed ends the solve as converged without an
// evaluation of its trial point: the trial point rounds to the current point
// in every unknown, no step has been taken yet (the residuals are those the
// caller evaluated there with its Jacobian, scaled once), the caller's
// residuals repeat at a repeated point, and they are within the tolerance.
// Evaluated, the trial would give the same residuals, the step would be
// refused for want of a decrease, and the test in acceptance would end the
// solve at the current point. A solve that starts at the solution of the
// solve before it, at unchanged inputs, ends so. The iteration log shows
// every trial, so with it on the trial is made.
template <class Count>
bool Iteration<Count>::trialEndsConverged() {
    if (!a_.repeatableResiduals || a_.mode != 1 || iter() != 1 || (a_.logFlags & NL_LOG_ITERATIONS) ||
        (status >= 11 && status <= 19) || (signFlags() & SIGN_BISECTION))
        return false;
    // The comparison is bitwise, so 0.0 and -0.0 count as different.
    for (int j = 0; j < n; ++j)
        if (std::memcmp(&wa2[j], &x[j], sizeof(double)) != 0) return false;
    return (pnorm() <= a_.tolB && fnorm() <= a_.tolB) || fnorm() == 0.0;
}

template <class Count>
Next Iteration<Count>::step() {
    // The Gauss-Newton option holds only until five consecutive slow steps.
    const int gn = a_.gaussNewtonFirst && nslow1() < 5;
    // Step into wa1 (variables' order); wa2, wa3, wa4 are scratch.
    doglegStep(n, r, lr(), diag, qtf, delta(), wa1, wa2, wa3, wa4, ipvt, gn);
    // After the negation wa1 is the step that is added to x.
    for (int j = 0; j < n; ++j) wa1[j] = -wa1[j];
    if (n == 1 && intervalKnown()) {
        const double a = std::fmin(lo(), hi()), b = std::fmax(lo(), hi());
        const double t = x[0] + wa1[0];
        // Only a trial point outside the interval (or not a number) is
        // replaced. The current point is often an end of the interval
        // itself: a step that rounds to it (at the root) must stay, or
        // bisection walks away from a solution it cannot then accept.
        if (!(t >= a && t <= b)) {
            if (verbose) log("Using bisection");
            double target;
            // A target past the interval goes to its nearer end once. A NaN target goes to b, for
            // example. After that, bisection always takes the midpoint.
            if (b - a < 1e-13 && !(signFlags() & SIGN_BISECTION_END)) {
                target = a > t ? a : b;
                signFlags() |= SIGN_BISECTION_END;
            } else {
                target = 0.5 * (a + b);
            }
            wa1[0] = target - x[0];
            signFlags() |= SIGN_BISECTION;
        }
    }
    for (int j = 0; j < n; ++j) {
        wa2[j] = x[j] + wa1[j];
        wa3[j] = diag[j] * wa1[j];
    }
    // pnorm is the step length in diag-scaled variables, the measure compared with delta and tolB.
    pnorm() = euclideanNorm(n, wa3);
    // On the first iteration the bound shrinks to the length of the first step.
    if (iter() == 1) delta() = std::fmin(delta(), pnorm());
    if (trialEndsConverged()) {
        info = NL_INFO_CONVERGED;
        return Next::Finish;
    }
    // Keep x and f (x in wa2, f in wa4); put the trial point into x.
    for (int j = 0; j < n; ++j) std::swap(x[j], wa2[j]);
    std::memcpy(wa4, f, sizeof(double) * n);
    if (status >= 11 && status <= 19) {
        --status;
        if (status == 10) {
            // The limited start ends here, the last step taken unevaluated.
            fScaled() = 0;
            // x holds the unevaluated trial point. f gets the unscaled residuals of the point
            // before it.
            for (int i = 0; i < n; ++i) f[i] = wa4[i] / rs[i];
            info = NL_INFO_CONVERGED;
            status = 0;
            return Next::Return;
        }
        return Next::Return;
    }
    // Code 4 asks for residuals at the trial point.
    status = 4;
    return Next::Return;
}

template <class Count>
Next Iteration<Count>::trial(bool failed) {
    // A failed trial (code 104) proceeds as an evaluated one with an infinite norm.
    if (failed) status = 4;
    // x <-> wa2: x current, wa2 trial; f <-> wa4: f current (scaled), wa4 trial.
    for (int j = 0; j < n; ++j) std::swap(x[j], wa2[j]);
    for (int i = 0; i < n; ++i) std::swap(f[i], wa4[i]);
    fScaled() = 1;
    ++nfev();
    if (failed) {
        if (verbose) log("Handled error by setting error to max");
        fnorm1() = DBL_MAX;
    } else {
        // The sign is taken from the unscaled trial residual at the trial point, before row
        // scaling.
        recordSign(wa2[0], wa4[0]);
        for (int i = 0; i < n; ++i) wa4[i] *= rs[i];
        fnorm1() = euclideanNorm(n, wa4);
        if (std::isnan(fnorm1())) fnorm1() = DBL_MAX;
    }
    if (verbose) logValueLine("Scaled residual", fnorm1());
    bool forceAccept = false;
    // After a bisection point with a known interval: a point that does not decrease the norm caps
    // pnorm by the scaled interval width. If the current x lies outside the interval, the point is
    // accepted anyway.
    if (n == 1 && (signFlags() & (SIGN_NEGATIVE_SEEN | SIGN_POSITIVE_SEEN | SIGN_BISECTION)) == 7) {
        signFlags() &= ~SIGN_BISECTION;
        if (fnorm1() < DBL_MAX && !(fnorm1() < fnorm())) {
            pnorm() = std::fmin(pnorm(), std::fabs(hi() - lo()) * diag[0]);
            const double a = std::fmin(lo(), hi()), b = std::fmax(lo(), hi());
            if (x[0] < a || x[0] > b) forceAccept = true;
        }
    }
    // Relative decrease of the squared norm, for example 1-(1/2)^2 = 0.75 for norm 2 going to 1.
    // Any increase gives -1.
    actred() = fnorm1() < fnorm() ? 1.0 - (fnorm1() / fnorm()) * (fnorm1() / fnorm()) : -1.0;
    // wa3 = R * P^T p + qtf.
    int l = 0;
    // The linear model's residual at the step is R P^T p + Q^T f. Its norm gives the predicted
    // decrease, and ratio compares the actual decrease to it.
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = i; j < n; ++j) sum += r[l++] * wa1[ipvt[j] - 1];
        wa3[i] = sum + qtf[i];
    }
    const double t = euclideanNorm(n, wa3);
    prered() = t < fnorm() ? 1.0 - (t / fnorm()) * (t / fnorm()) : 0.0;
    ratio() = prered() > 0.0 ? actred() / prered() : 0.0;
    if (verbose) {
        logValueLine("Old Residual", fnorm());
        if (prered() >= 0.0) logValueLine("Predicted relative decrease", 1.0 - std::sqrt(1.0 - prered()));
        if (fnorm1() == DBL_MAX)
            log("Failed to evaluate");
        else
            logValueLine("Actual relative decrease", 1.0 - fnorm1() / fnorm());
    }
    if (!forceAccept) {
        if (ratio() < 0.1) {
            ++ncfail();
            ncsuc() = 0;
            // The bound is cut to 1% when the first iteration's trial was enormous, which includes
            // a failed evaluation.
            delta() *= (iter() == 1 && fnorm1() > 1e30) ? 0.01 : 0.5;
        } else {
            ncfail() = 0;
            ++ncsuc();
            if (ratio() >= 0.5 || ncsuc() > 1) delta() = std::fmax(delta(), 2.0 * pnorm());
            if (std::fabs(ratio() - 1.0) <= 0.1) delta() = 2.0 * pnorm();
        }
    }
    // Even a step refused by the bound logic is taken if it gives a ratio of at least 1e-4.
    if (forceAccept || ratio() >= 1e-4) {
        for (int j = 0; j < n; ++j) x[j] = wa2[j];
        for (int i = 0; i < n; ++i) f[i] = wa4[i];
        fnorm() = fnorm1();
        ++iter();
        info = NL_INFO_IN_PROGRESS;
    }
    // nslow1 counts consecutive steps with under 0.1% decrease. nslow2 counts steps under 10%
    // decrease taken from a fresh Jacobian.
    nslow1() = actred() >= 0.001 ? 0 : nslow1() + 1;
    if (actred() >= 0.1)
        nslow2() = 0;
    else if (jeval())
        ++nslow2();
    return Next::Acceptance;
}

template <class Count>
Next Iteration<Count>::acceptance() {
    // Converges when both the scaled step and the scaled residual are within tolB, or the residual
    // is exactly zero.
    if ((pnorm() <= a_.tolB && fnorm() <= a_.tolB) || fnorm() == 0.0) {
        info = NL_INFO_CONVERGED;
    } else {
        if (nfev() >= a_.maxfev) {
            info = NL_INFO_FUNCTION_LIMIT;
        } else if (0.1 * std::fmax(pnorm(), 0.1 * delta()) <= kEps) {
            info = NL_INFO_TOLERANCE_TOO_SMALL;
            if (diagnostic) logValueLine("Cannot reach precision since step bound is",
                                         0.1 * std::fmax(pnorm(), 0.1 * delta()));
        } else if (nslow2() >= 10) {
            info = NL_INFO_NO_PROGRESS;
            if (diagnostic) log("Too many Jacobian evaluations due to slow iterations");
        } else if (nslow1() >= 45) {
            info = NL_INFO_NO_PROGRESS_SLOW;
            if (diagnostic) log("Too many slow iterations with no progress");
        }
        // Any failure code from 2 to 5 still counts as converged when both norms are within the
        // looser tolA.
        if (info >= 2 && info <= 5 && pnorm() <= a_.tolA && fnorm() <= a_.tolA) info = NL_INFO_CONVERGED;
    }
    if (info >= 1 && info <= 5) return Next::Finish;
    // A Broyden update is used unless three trials failed in a row, the trial residual grew
    // tenfold or more, or the residual is already below 5e-12. Each of those gets a new Jacobian
    // instead.
    if (ncfail() != 3 && (actred() > -1.0 || fnorm1() < 10.0 * fnorm()) && fnorm() > 5e-12) {
        // A scalar system with no interval after more than four slow steps searches for a sign
        // change instead.
        if (n == 1 && !intervalKnown() && nslow1() > 4) return Next::LineSearchStart;
        // Broyden update of R, Q and qtf. wa4 holds the scaled trial residuals,
        // wa3 = R p + qtf, wa1 = p.
        for (int j = 0; j < n; ++j) {
            const double *qj = fjac + j * ld;
            double sum = 0.0;
            for (int i = 0; i < n; ++i) sum += qj[i] * wa4[i];
            // wa2 is (Q^T f_trial - (R p + Q^T f))/pnorm, and wa1 is diag^2 p/pnorm: the two
            // vectors of the rank-one update.
            wa2[j] = (sum - wa3[j]) / pnorm();
            wa1[j] = diag[j] * ((diag[j] * wa1[j]) / pnorm());
            // qtf moves to the trial residuals only when the trial point was accepted.
            if (ratio() >= 1e-4) qtf[j] = sum;
        }
        int s = 0;
        rankOneUpdate(n, n, r, lr(), wa1, wa2, wa3, &s, ipvt);
        sing() = s;
        applyGivensRotations(n, n, fjac, ld, wa2, wa3);
        // The same rotations are applied to qtf, treated as a one-row matrix.
        applyGivensRotations(Count(1), n, qtf, 1, wa2, wa3);
        jeval() = 0;
        return Next::Step;
    }
    // For n>1 only the restart path in start makes signFlags nonzero, and then the solve ends here
    // instead of taking a new Jacobian.
    if (n == 1 || signFlags() == 0) return Next::NewJacobian;
    info = NL_INFO_NO_PROGRESS;
    return Next::Finish;
}

template <class Count>
Next Iteration<Count>::lineSearchStart() {
    unscaleF();
    if (verbose) log("Line search to find interval with sign change");
    const double nom = nominal(0);
    // A step smaller than 1e-10 times the nominal is replaced by that size, positive.
    if (std::fabs(wa1[0]) < 1e-10 * nom) wa1[0] = 1e-10 * nom;
    // The starting point and residuals are kept in wa2 and wa3, and the first probe is x+wa1.
    for (int j = 0; j < n; ++j) {
        wa2[j] = x[j];
        wa3[j] = f[j];
        x[j] = wa2[j] + wa1[j];
    }
    status = 6;
    return Next::Return;
}

template <class Count>
Next Iteration<Count>::lineSearchNext() {
    bool stop = false;
    for (int j = 0; j < n; ++j) {
        // Probes alternate sides and grow by 1.2 each time: p, -1.2p, 1.44p, -1.728p and so on,
        // until a probe completes the sign-change interval.
        wa1[j] *= -1.2;
        if (std::fabs(wa1[j]) > 1e30 * nominal(j)) stop = true;
    }
    // The offset passed 1e30 times the nominal without a sign change: the start point is restored
    // and the solve ends.
    if (stop) {
        for (int j = 0; j < n; ++j) {
            x[j] = wa2[j];
            f[j] = wa3[j];
        }
        fScaled() = 0;
        // Gives the failure scan a scalar direction of (|x|+nominal)*0.001. Here a missing nominal
        // counts as 0, not 1.
        if (n == 1) wa1[0] = (std::fabs(x[0]) + (a_.nominals ? a_.nominals[0] : 0.0)) * 0.001;
        info = NL_INFO_NO_PROGRESS_SLOW;
        return Next::Finish;
    }
    for (int j = 0; j < n; ++j) x[j] = wa2[j] + wa1[j];
    status = 6;
    return Next::Return;
}

template <class Count>
Next Iteration<Count>::finish() {
    // The scan runs only with debug logging and only for a failure other than improper input.
    if (diagnostic && info != NL_INFO_CONVERGED && info != NL_INFO_IMPROPER_INPUT && n >= 1) {
        // Failure scan along the search direction. x and f are saved (wa2,
        // wa3) and put back afterwards: logging never changes results.
        unscaleF();
        savedInfo() = info;
        scanReference() = fnorm();
        for (int j = 0; j < n; ++j) {
            // The scan moves along 0.001 of the last step, from the saved x.
            wa1[j] *= 0.001;
            wa2[j] = x[j];
            wa3[j] = f[j];
        }
        if (n == 1 && intervalKnown()) {
            log("Had interval with sign-change and still failed");
            char line[120];
            snprintf_C(line, sizeof line, "Interval: [%g %g]", lo(), hi());
            log(line);
        }
        {
            int nn = n;
            writeMessageRealVector(0, "Search direction ", wa1, &nn, 17);
        }
        log("To investigate the properties of the function, you can plot the ");
        log("function in the search direction by pasting the following ");
        log("commands in the Vexilo command window:");
        log("  Amat={<...>};");
        log("  plotArray(Amat[:,1],Amat[:,2],-1);");
        log("The columns in Amat below are: {Line-search-alpha,scaled-residua-norm, residual[1] "
            "(unscaled), residual[2] (unscaled), ...}");
        log("The search is done from the starting point in both direction along the "
            "search-direction, the line-search-alpha is 0 at the starting point.");
        log("If the graph has discontinuities, local minima above zero,");
        log(" and/or knees that indicates the cause of the problem.");
        log("");
        log("Amat={");
        // After an interrupt nfev is -1, and the starting row is left out.
        if (nfev() >= 0) printScanRow(0.0, fnorm(), wa3, false);
        const double wn = euclideanNorm(n, wa1);
        // Only a nonzero, finite direction is scanned. Code 5 then asks for each scan point in
        // turn.
        if (wn > 0.0 && wn < 1e100) {
            for (int j = 0; j < n; ++j) x[j] = wa2[j] + wa1[j];
            status = 5;
            return Next::Return;
        }
        log("}};");
        log("plotArray(Amat[:,1],Amat[:,2],-1);");
        log("");
    }
    unscaleF();
    status = 0;
    return Next::Return;
}

template <class Count>
void Iteration<Count>::printScanRow(double alpha, double norm, const double *res, bool last) {
    std::string line;
    int count = 0;
    char num[64];
    // Ends a log line after every fifth number. For n=4 the six numbers give one full line and
    // then a last one with the closing brace.
    auto add = [&](const char *fmt, double v) {
        snprintf_C(num, sizeof num, fmt, v);
        line += num;
        if (++count % 5 == 0) {
            logMessage(line.c_str());
            line.clear();
        }
    };
    add("{ %.16g", alpha);
    add(", %.16g", norm);
    for (int i = 0; i < n; ++i) add(", %.16g", res[i]);
    line += last ? "}};" : "},";
    logMessage(line.c_str());
}

template <class Count>
Next Iteration<Count>::scanStep(bool failed) {
    ++nfev();
    bool cont = false;
    if (!failed) {
        // Scan residuals are scaled by the last row scales, so their norms compare with the scaled
        // reference norm.
        for (int i = 0; i < n; ++i) wa4[i] = f[i] * rs[i];
        double nrm = euclideanNorm(n, wa4);
        if (std::isnan(nrm)) nrm = DBL_MAX;
        const double ref = scanReference();
        const double wn = euclideanNorm(n, wa1);
        // The scan continues while the norm stays under 1.1 times the reference, while the solve's
        // evaluation count is under 20, or (for a scalar) under 1000 times the reference. The
        // direction must also remain nonzero and finite.
        cont = (nrm < 1.1 * ref || nfev() < 20 || (n == 1 && nrm < 1000.0 * ref)) && wn > 0.0 &&
               wn < 1e100;
        // The sign follows the parity of nfev, and the size is the current offset length.
        const double alpha = (nfev() % 2 ? -1.0 : 1.0) * wn;
        printScanRow(alpha, nrm, f, !cont);
    } else {
        log("}};");
    }
    if (cont) {
        for (int j = 0; j < n; ++j) {
            // Points alternate sides of the start and grow 10% each time.
            wa1[j] *= -1.1;
            x[j] = wa2[j] + wa1[j];
        }
        status = 5;
        return Next::Return;
    }
    log("plotArray(Amat[:,1],Amat[:,2],-1);");
    log("");
    // The starting point, residuals and failure code are put back, so the scan leaves the result
    // unchanged.
    for (int j = 0; j < n; ++j) {
        x[j] = wa2[j];
        f[j] = wa3[j];
    }
    fScaled() = 0;
    info = savedInfo();
    status = 0;
    return Next::Return;
}

}  // namespace

int nonlinearSolverCoreGeneral(const NonlinearCoreArgs &args) {
    Iteration<int> it(args);
    return it.run();
}

// Scalar systems run the OneUnknown build. Every other n runs the general one.
int nonlinearSolverCore(const NonlinearCoreArgs &args) {
    if (args.n == 1) {
        Iteration<OneUnknown> it(args);
        return it.run();
    }
    return nonlinearSolverCoreGeneral(args);
}
