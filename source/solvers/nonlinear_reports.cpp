// Reports of the non-linear solver: the failure report (always printed unless
// logging is quiet), the success report (with non-linear logging on) and the
// named vector lines both of them use.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "solvers/nonlinear_solver.h"
#include "support/c_locale.h"
#include "support/message_helpers.h"
#include "support/messages.h"

namespace {

// The per-system counters are shared with instances on other threads, which
// count into them atomically.
int32_t counterValue(const int32_t *counts, int system) {
    // system is 1-based; the relaxed load reads the count without ordering other memory, and the
    // const_cast is needed because atomic_ref takes a non-const reference.
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(counts[system - 1])).load(std::memory_order_relaxed);
}

}  // namespace

// Prints one "name = value" line per entry, indented by pad spaces clamped to 0..100, with a null
// name left empty; n<=0 or null values print nothing, and without names the values go out as one
// unnamed vector.
void printNamedVector(int n, const double *values, const char *const *names, int indent) {
    if (n <= 0 || !values) return;
    if (!names) {
        logMessageRealVector("", values, n, 0);
        return;
    }
    const int pad = indent < 0 ? 0 : (indent > 100 ? 100 : indent);
    for (int i = 0; i < n; ++i) {
        std::string line(pad, ' ');
        line += names[i] ? names[i] : "";
        // A prefix of 140 or more characters, indent included, is cut to 140 and marked "...",
        // e.g. indent 4 and a 150-character name give 143 characters before " = ".
        if (line.size() >= 140) {
            line.resize(140);
            line += "...";
        }
        line += " = ";
        // The last argument is the length of the prefix just built.
        logMessageReal(line.c_str(), values[i], static_cast<int>(line.size()));
    }
}

// Success report: the sum of |f|, this system's accumulated counters, the solution by name, then
// the residual vector; all pointer arguments are only read.
void reportNonlinearSuccess(const int *system, const int *n, const double *x, const double *f,
                            const int32_t *residualCounts, const int32_t *jacobianCounts,
                            const int *systemCount, const char *const *names) {
    // s is the sum of absolute residuals, 0 when no residual array exists.
    double s = 0.0;
    if (f)  // a set-up that refused its arrays has no residual to sum
        for (int i = 0; i < *n; ++i) s += std::fabs(f[i]);
    logMessageReal("  Solution: Infinity-norm of residue = ", s, 39);
    // Counters print only for a system number in 1..systemCount with both arrays present, each
    // line only for a positive count; the residue label switches to a form padded to align with
    // the Jacobian line when that line follows.
    if (*system >= 1 && *system <= *systemCount && residualCounts && jacobianCounts) {
        const int32_t rc = counterValue(residualCounts, *system);
        const int32_t jc = counterValue(jacobianCounts, *system);
        if (rc > 0) {
            if (jc > 0)
                logMessageInteger("            Acc. number of residue     calc.:", rc, 51);
            else
                logMessageInteger("            Acc. number of residue calculations:", rc, 48);
        }
        if (jc > 0) logMessageInteger("            Acc. number of symbolic Jacobian calc.:", jc, 51);
    }
    printNamedVector(*n, x, names, 0);
    logMessage("Residual:");
    logMessageRealVector("", f, *n, 0);
}

// Failure report written through writeMessage: time and phase, the optional tag, help text, the
// stop reason with counters under certain log flags, estimates from the diagonal of packedR, and
// the last solution and residual.
void reportNonlinearFailure(const double *time, const int *system, const int *info, const int *n,
                            const int *solverKind, const double *tolerance, const double *x,
                            const double *f, const int32_t *residualCounts,
                            const int32_t *jacobianCounts, const int *systemCount,
                            const char *const *names, const double *packedR, const char *tag,
                            int simulating, int logFlags, int32_t *reportedOnce) {
    char line[600];
    writeMessage(0, "\nERROR: Failed to solve nonlinear system using Newton solver.");
    if (simulating)
        snprintf_C(line, sizeof line, "  Time: %.16G", *time);
    else
        snprintf_C(line, sizeof line, "  During initialization at time: %.16G", *time);
    writeMessage(0, line);
    if (tag) {
        // The tag is cut at 400 characters so the line fits the 600-byte buffer.
        snprintf_C(line, sizeof line, "  %.400s", tag);
        writeMessage(0, line);
    }
    writeMessage(0, "");
    // The full help prints for the first failure only, after which reportedOnce is set to 1 and
    // later calls print the short pointer; a null reportedOnce gets the full help every time.
    if (reportedOnce && *reportedOnce == 1) {
        writeMessage(0, "  For debugging help refer to the first error message of this type.");
    } else {
        writeMessage(0, "  Common causes:");
        if (simulating) {
            writeMessage(0, "   * The system of equations has no solution - the residual will be above zero.\n"
                            "     - In some cases the event-logic can cause this.");
            writeMessage(0, "   * Starting values are too far from the solution.\n"
                            "     - In rare cases this could occur at events.");
        } else {
            writeMessage(0, "   * The system of equations has no solution - the residual will be above zero.\n"
                            "     - This may be caused by initial conditions not being fully specified, check the translation log.\n"
                            "     - In some cases the event-logic can cause this.");
            writeMessage(0, "   * Starting values are too far from the solution, see homotopy in the manual.\n"
                            "     - In rare cases this could occur at events.");
        }
        writeMessage(0, "   * The equations are too discontinuous for the nonlinear solver - the residual will have knees.\n"
                        "     - Likely caused by over-using noEvent.");
        if (!simulating)
            writeMessage(0, "  Especially consider the first two items above when the nonlinear solver fails during initialization.");
        writeMessage(0, "");
        writeMessageText(0, "  To get more information consider the options:", 100);
        writeMessageText(0, "   * Simulation/Setup/Translation/Generate listing of translated Modelica code in vxmodel.mof", 150);
        writeMessageText(0, "   * Simulation/Setup/Translation/List non-linear iteration variables", 150);
        if (!simulating)
            writeMessage(0, "   * Simulation/Setup/Debug/Store variables after failed initialization\n"
                            "     - If a failure to solve a nonlinear equation caused failed initialization.");
        writeMessage(0, "   * The options under the group Simulation/Setup/Debug/Nonlinear solver diagnostics");
        if (reportedOnce) *reportedOnce = 1;
    }
    writeMessage(0, "");
    // Any of these flag bits adds the stop reason and the accumulated counters.
    if (logFlags & (0x40 | 0x80 | 0x100 | 0x20000)) {
        const int code = *info;
        if (code == 0)
            writeMessage(0, "  The nonlinear solver stopped due to:");
        else if (code >= 2 && code <= 4)
            writeMessage(0, "  The nonlinear solver stopped since:");
        if (code == 0) {
            writeMessageText(0, "   * Improper input parameters (wrong initialization)", 53);
        } else if (code == 2) {
            writeMessageText(0, "   * Number of calls to nonlinear solver VexNL has reached or exceeded", 70);
            // The limit is (n+1) times 200 for solverKind 2 and 100 otherwise: n=3 gives 800 or
            // 400.
            const int limit = (*solverKind == 2 ? 200 : 100) * (*n + 1);
            writeMessageInteger(0, "     the maximum allowed number of function calls=", &limit, 52);
        } else if (code == 3) {
            snprintf_C(line, sizeof line,
                       "   * The tolerance of %G is too small. No further improvement", *tolerance);
            writeMessage(0, line);
            writeMessageText(0, "     in the approximate solution is possible.", 45);
        } else if (code == 4) {
            writeMessageText(0, "   * Iteration is not making good progress.", 43);
        } else {
            snprintf_C(line, sizeof line, "  Argument INFO = %d of solver VexNL is wrong.", code);
            writeMessage(0, line);
        }
        if (*system >= 1 && *system <= *systemCount && residualCounts && jacobianCounts) {
            const int rc = counterValue(residualCounts, *system);
            const int jc = counterValue(jacobianCounts, *system);
            if (rc > 0)
                writeMessageInteger(0, "  Accumulated number of residual calculations:", &rc, jc > 0 ? 50 : 46);
            if (jc > 0)
                writeMessageInteger(0, "  Accumulated number of symbolic Jacobian calculations:", &jc, 55);
        }
        writeMessage(0, "");
    }
    double s = 0.0;
    if (f)  // a set-up that refused its arrays has no residual to sum
        for (int i = 0; i < *n; ++i) s += std::fabs(f[i]);
    // A NaN or infinite sum becomes DBL_MAX, which later means no residual was evaluated and
    // suppresses the residual print.
    if (!(s < DBL_MAX)) s = DBL_MAX;
    // packedR is R packed by rows, so pos advances by n-j to the next diagonal (0, 3, 5 for n=3);
    // hi and lo are the largest and smallest |R(j,j)|, and a NaN diagonal sets both to NaN.
    if (packedR && *n > 0) {
        double hi = 0.0, lo = DBL_MAX;
        int pos = 0;
        for (int j = 0; j < *n; ++j) {
            const double d = std::fabs(packedR[pos]);
            if (d > hi || std::isnan(d)) hi = d;
            if (d < lo || std::isnan(d)) lo = d;
            pos += *n - j;
        }
        // The estimates are 1/lo and hi/lo; a NaN lo passes this test because NaN != 0.
        if (lo != 0.0) {
            snprintf_C(line, sizeof line, "  Jacobian inverse norm estimate: %g\n  Condition number estimate: %g",
                       1.0 / lo, hi / lo);
            writeMessage(0, line);
        } else {
            writeMessage(0, "  The Jacobian is estimated to be singular.");
        }
        if (s >= DBL_MAX) {
            writeMessageText(0, "  Failed to evaluate any residual. Try to give better start-values.", 70);
        } else {
            snprintf_C(line, sizeof line, "  1-norm of the residual = %G", s);
            writeMessage(0, line);
        }
        // A sum above 1e6 points to start values; otherwise the Jacobian counts as near singular
        // when hi exceeds 1e6 times lo or, with one unknown, its only diagonal is below 0.01, and
        // a sum under 0.001 adds emphasis there or the note on knees otherwise.
        if (s > 1e6) {
            writeMessage(0, "  The residual is large, using better start values can be a solution.");
        } else if ((*n == 1 && lo < 0.01) || lo * 1e6 < hi) {
            writeMessage(0, "  The estimates indicate that the Jacobian is close to singular, suggesting that there is no solution.");
            if (s < 0.001) {
                writeMessage(0, "   - Especially since the norm of the last residual vector is small.");
                if (simulating) writeMessage(0, "   - Check if any variable has reached its physical limit.");
            }
        } else if (s < 0.001) {
            writeMessage(0, "  The residual is small, but it is not clear that it is close to a singular point.\n"
                            "   - It could be that there are discontinuities (knees).");
        }
    }
    writeMessage(0, "");
    writeMessageText(0, "  Last value of the solution:", 34);
    printNamedVector(*n, x, names, 4);
    // The residual prints only when its sum was finite.
    if (s < DBL_MAX) {
        writeMessageText(0, "  Last value of the residual:", 34);
        int nn = *n;
        writeMessageRealVectorIndented(0, "", f, &nn, 0, 4);
    }
    writeMessageText(0, " ", 1);
}
