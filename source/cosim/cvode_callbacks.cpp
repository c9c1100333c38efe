// The functions CVODE calls: right-hand side, root function, error weights and
// the finite-difference Jacobian (by column groups or column by column).
//
// CVODE is C code: nothing may propagate out of these functions. A model error
// is caught inside the model call; a failure is returned as a code. A failure
// that must end the step (any QiErr other than 1) is only recorded in the
// integrator record here and handled by the step after CVODE has returned,
// because ending the instance would free the integrator under CVODE's feet.
#include <cmath>
#include <cstring>
#include <new>

#include <cvode/cvode.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "cosim/cvode_integrator.h"
#include "driver/finite_values.h"
#include "linsol/wide_kernels.h"

namespace {

const double unitRoundoff = 2.220446049250313e-16;   // 2^-52

// Evaluates the model at (solverT, y), solverT on CVODE's clock, with the
// given demand, inside the frame that keeps the instance's own time, states
// and inputs. 0 success, 1 QiErr 1 (recoverable), -1 any other failure
// (recorded in the record).
int evaluateAt(FmuInstance *c, double solverT, double *y, int32_t demand, const char *name,
               const ComputedReads &reads) {
    IntegratorRecord *r = c->integrator;
    double *keptX = c->X;
    double keptTime = c->time;
    const double t = r->solverClock.unitTime(solverT);
    interpolateInputs(c, t);
    c->level = 0;
    c->time = t;
    c->X = y;
    int32_t q;
    if (demand == DEMAND_CROSSINGS && c->terminated) {
        q = 0;
    } else {
        q = callModel(c, demand, name, nullptr, &reads, fmi2Discard);
    }
    interpolateInputs(c, keptTime);
    c->time = keptTime;
    c->X = keptX;
    // The values computed belong to (t, y), not to the instance's own point.
    c->level = 0;
    if (q == 0) return 0;
    if (q == QIERR_ERROR) return 1;
    if (!r->callbackFailure) {
        r->callbackFailure = 1;
        r->callbackQiErr = q;
    }
    return -1;
}

int rhsInto(FmuInstance *c, double solverT, double *y, double *ydot) {
    // CVODE takes the derivatives alone.
    const ComputedReads reads{true, false, nullptr, 0};
    int result = evaluateAt(c, solverT, y, DEMAND_DERIVATIVES, "fmi2GetDerivatives", reads);
    // A derivative that is not finite fails the model call like a model
    // error: CVODE tries a smaller step, and the step fails when that does
    // not help.
    if (result != 0) return result;
    IntegratorRecord *r = c->integrator;
    if (c->nX == 0) {
        ydot[0] = 0.0;
    } else {
        memcpy(ydot, c->F, sizeof(double) * r->stateCount);
    }
    return 0;
}

// Right-hand side of the Jacobian's perturbed points: 0, 1 or -1 as above.
int jacobianRhs(FmuInstance *c, double solverT, double *y, double *out) {
    c->integrator->jacobianRhsEvaluations += 1;
    return rhsInto(c, solverT, y, out);
}

double increment(double yj, double srur, double minInc, double ewt) {
    double inc = std::fmax(srur * std::fabs(yj), minInc / ewt);
    return yj < 0 ? -inc : inc;
}

// An allocation of the callback itself failed. CVODE would retry a
// recoverable failure with a smaller step into the same shortage: the failure
// is recorded as out of memory, which ends the step, and CVODE is stopped.
int outOfMemory(FmuInstance *c, const char *name) {
    IntegratorRecord *r = c->integrator;
    if (!r->callbackFailure) {
        r->callbackFailure = 1;
        r->callbackQiErr = QIERR_OUT_OF_MEMORY;
    }
    instanceLog(c, c->instanceName, fmi2Error, "", "%s: out of memory", name);
    return -1;
}

// 1 / (rtol |y| + atol) into w; false when a denominator is not positive.
// CVODE asks at every step: one pass without a branch per state, which the
// compiler vectorises (four lanes an instruction in the AVX2 build), the
// failure judged at its end.
VEX_WIDE_KERNEL bool errorWeightsInto(double *__restrict w, const double *__restrict y,
                                      const double *__restrict atol, const double *__restrict rtol, int64_t n) {
    // A select of doubles vectorises where a running bool does not; a NaN
    // denominator fails like a non-positive one.
    double positive = 1.0;
    for (int64_t i = 0; i < n; ++i) {
        const double d = rtol[i] * std::fabs(y[i]) + atol[i];
        positive = d > 0 ? positive : 0.0;
        w[i] = 1.0 / d;
    }
    return positive > 0;
}

} // namespace

int integratorRhs(double solverT, N_Vector y, N_Vector ydot, void *instance) noexcept {
    FmuInstance *c = static_cast<FmuInstance *>(instance);
    try {
        return rhsInto(c, solverT, N_VGetArrayPointer(y), N_VGetArrayPointer(ydot));
    } catch (const std::bad_alloc &) {
        return outOfMemory(c, "fmi2GetDerivatives");
    } catch (...) {
        return -1;
    }
}

int integratorRoots(double solverT, N_Vector y, double *gout, void *instance) noexcept {
    FmuInstance *c = static_cast<FmuInstance *>(instance);
    try {
        IntegratorRecord *r = c->integrator;
        // Only the indicators are kept from this evaluation (evaluateAt
        // drops the level): a model that can compute them alone is asked for
        // them alone. The word is cleared on every way out.
        struct Alone {
            int32_t &word;
            ~Alone() { word = 0; }
        } alone{c->IUSER[IUSER_INDICATORS_ALONE]};
        alone.word = r->indicatorsAlone;
        // CVODE takes the watched indicators alone; the check of them
        // gathers them into gout as it reads them.
        bool gathered = false;
        const ComputedReads reads{false, true, r->watchedCrossings, r->watchedCount, gout, &gathered};
        int result =
            evaluateAt(c, solverT, N_VGetArrayPointer(y), DEMAND_CROSSINGS, "fmi2GetEventIndicators", reads);
        if (result != 0) {
            // CVODE cannot retry a failed root function: the step decides
            // after CVODE has returned (QiErr 1 stops it at the last point
            // the indicators could be evaluated; evaluateAt has recorded any
            // other failure).
            if (!r->callbackFailure) {
                r->callbackFailure = 1;
                r->callbackQiErr = QIERR_ERROR;
            }
            return -1;
        }
        r->crossingsSolverTime = std::fmax(r->crossingsSolverTime, solverT);
        if (gathered) {
            // The check's pass has copied them.
        } else if (r->watchedCrossings) {
            for (int32_t j = 0; j < r->watchedCount; ++j) gout[j] = c->Z[r->watchedCrossings[j]];
        } else {
            memcpy(gout, c->Z, sizeof(double) * c->nZ);
        }
        return 0;
    } catch (const std::bad_alloc &) {
        return outOfMemory(c, "fmi2GetEventIndicators");
    } catch (...) {
        return -1;
    }
}

int integratorErrorWeights(N_Vector y, N_Vector ewt, void *instance) noexcept {
    try {
        FmuInstance *c = static_cast<FmuInstance *>(instance);
        IntegratorRecord *r = c->integrator;
        if (!r || !r->absoluteTolerances || !r->relativeTolerances) return -1;
        // Every vector here is serial (CVODE clones its own from y): their
        // fields are read directly, not through SUNDIALS' calls.
        const int64_t n = NV_LENGTH_S(y);
        if (NV_LENGTH_S(r->absoluteTolerances) != n || NV_LENGTH_S(r->relativeTolerances) != n) return -1;
        return errorWeightsInto(NV_DATA_S(ewt), NV_DATA_S(y), NV_DATA_S(r->absoluteTolerances),
                                NV_DATA_S(r->relativeTolerances), n)
                   ? 0
                   : -1;
    } catch (...) {
        return -1;
    }
}

int jacobianIncrements(FmuInstance *c, N_Vector fy, double *minInc) {
    IntegratorRecord *r = c->integrator;
    if (CVodeGetErrWeights(r->cvodeMemory, r->errorWeights) != CV_SUCCESS) return 1;
    double fnorm = N_VWrmsNorm(fy, r->errorWeights);
    double h = 0;
    if (CVodeGetCurrentStep(r->cvodeMemory, &h) != CV_SUCCESS) return 1;
    double n = (double)N_VGetLength(fy);
    *minInc = fnorm != 0.0 ? 1000.0 * std::fabs(h) * unitRoundoff * n * fnorm : 1.0;
    return 0;
}

int columnJacobian(FmuInstance *c, double solverT, N_Vector yv, N_Vector fyv, SUNMatrix J, double minInc) {
    IntegratorRecord *r = c->integrator;
    const double srur = std::sqrt(unitRoundoff);
    double *y = N_VGetArrayPointer(yv);
    const double *fy = N_VGetArrayPointer(fyv);
    const double *ewt = N_VGetArrayPointer(r->errorWeights);
    int64_t n = SUNDenseMatrix_Columns(J);
    for (int64_t j = 0; j < n; ++j) {
        double *column = SUNDenseMatrix_Column(J, j);
        double yj = y[j];
        double inc = increment(yj, srur, minInc, ewt[j]);
        int result = 1;
        for (int attempt = 0; attempt < 5; ++attempt) {
            y[j] = yj + inc;
            inc = (yj + inc) - yj;
            result = jacobianRhs(c, solverT, y, column);
            if (result <= 0) break;
            inc /= -5.0;
        }
        y[j] = yj;
        if (result < 0) return -1;
        if (result != 0) return 1;
        for (int64_t i = 0; i < n; ++i) column[i] = (column[i] - fy[i]) / inc;
    }
    return 0;
}

int groupedJacobian(FmuInstance *c, double solverT, N_Vector yv, N_Vector fyv, SUNMatrix J, double minInc,
                    const int32_t *table) {
    if (!table || table[0] <= 0) return 1;
    IntegratorRecord *r = c->integrator;
    const double srur = std::sqrt(unitRoundoff);
    double *y = N_VGetArrayPointer(yv);
    const double *fy = N_VGetArrayPointer(fyv);
    const double *ewt = N_VGetArrayPointer(r->errorWeights);
    double *perturbed = N_VGetArrayPointer(r->work1);
    double *saved = N_VGetArrayPointer(r->work2);
    int64_t n = SUNDenseMatrix_Columns(J);
    // Applied increments, one per column; the matrix's last column is free
    // storage until the group that owns it is formed, so use a local buffer.
    double incStack[64];
    double *inc = n <= 64 ? incStack : new (std::nothrow) double[n];
    if (!inc) return outOfMemory(c, "fmi2DoStep");
    struct Free {
        double *p, *stack;
        ~Free() { if (p != stack) delete[] p; }
    } freeInc{inc, incStack};

    int32_t groups = table[0];
    const int32_t *groupPart = table + 1;
    const int32_t *mapPart = groupPart;
    for (int32_t g = 0; g < groups; ++g) mapPart += 1 + mapPart[0];
    for (int32_t g = 0; g < groups; ++g) {
        int32_t size = groupPart[0];
        const int32_t *columns = groupPart + 1;
        groupPart += 1 + size;
        for (int32_t k = 0; k < size; ++k) {
            int32_t col = columns[k] - 1;
            if (col < 0 || col >= n) return 1;
            double yc = y[col];
            double h = increment(yc, srur, minInc, ewt[col]);
            saved[col] = yc;
            y[col] = yc + h;
            inc[col] = (yc + h) - yc;
        }
        int result = jacobianRhs(c, solverT, y, perturbed);
        for (int32_t k = 0; k < size; ++k) y[columns[k] - 1] = saved[columns[k] - 1];
        if (result < 0) return -1;
        if (result != 0) return 1;
        int32_t kind = mapPart[0];
        if (kind == 0) {
            const int32_t *map = mapPart + 1;
            for (int64_t row = 0; row < n; ++row) {
                int32_t col = map[row] - 1;
                if (col >= 0 && col < n) SM_ELEMENT_D(J, row, col) = (perturbed[row] - fy[row]) / inc[col];
            }
            mapPart += 1 + n;
        } else if (kind == 1) {
            int32_t count = mapPart[1];
            const int32_t *p = mapPart + 2;
            for (int32_t k = 0; k < count; ++k) {
                int32_t col = p[0] - 1, rows = p[1];
                for (int32_t m = 0; m < rows; ++m) {
                    int32_t row = p[2 + m] - 1;
                    if (row >= 0 && row < n && col >= 0 && col < n)
                        SM_ELEMENT_D(J, row, col) = (perturbed[row] - fy[row]) / inc[col];
                }
                p += 2 + rows;
            }
            mapPart = p;
        } else {
            return 1;
        }
    }
    return 0;
}

bool jacobianGroupsPattern(const int32_t *table, int64_t n, MatrixPattern *pattern) {
    if (!table || table[0] <= 0 || n < 1) return false;
    MatrixPattern found;
    const int32_t groups = table[0];
    const int32_t *mapPart = table + 1;
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t k = 1; k <= mapPart[0]; ++k)
            if (mapPart[k] < 1 || mapPart[k] > n) return false;
        mapPart += 1 + mapPart[0];
    }
    // The entries the grouped Jacobian writes: those of the row maps.
    for (int32_t g = 0; g < groups; ++g) {
        int32_t kind = mapPart[0];
        if (kind == 0) {
            for (int64_t row = 0; row < n; ++row) {
                int32_t column = mapPart[1 + row];
                if (column < 0 || column > n) return false;
                if (column > 0) {
                    found.rows.push_back((int32_t)row);
                    found.columns.push_back(column - 1);
                }
            }
            mapPart += 1 + n;
        } else if (kind == 1) {
            int32_t count = mapPart[1];
            const int32_t *p = mapPart + 2;
            for (int32_t k = 0; k < count; ++k) {
                int32_t column = p[0], rows = p[1];
                if (column < 1 || column > n || rows < 0) return false;
                for (int32_t m = 0; m < rows; ++m) {
                    if (p[2 + m] < 1 || p[2 + m] > n) return false;
                    found.rows.push_back(p[2 + m] - 1);
                    found.columns.push_back(column - 1);
                }
                p += 2 + rows;
            }
            mapPart = p;
        } else {
            return false;
        }
    }
    *pattern = std::move(found);
    return true;
}

int denseJacobian(double solverT, N_Vector y, N_Vector fy, SUNMatrix J, void *instance, N_Vector, N_Vector,
                  N_Vector) noexcept {
    FmuInstance *c = static_cast<FmuInstance *>(instance);
    // Only inputs moved since the last Jacobian: it serves the new start too.
    if (integratorKeptJacobian(c, J, 0)) return 0;
    int result = 1;
    try {
        double minInc = 0;
        if (jacobianIncrements(c, fy, &minInc)) return 1;
        c->IUSER[IUSER_LINEARIZATION] = 1;
        result = 1;
        const int32_t *groups = modelDescriptor.jacobianGroups;
        if (groups) result = groupedJacobian(c, solverT, y, fy, J, minInc, groups);
        if (result > 0) {
            SUNMatZero(J);
            result = columnJacobian(c, solverT, y, fy, J, minInc);
        }
    } catch (const std::bad_alloc &) {
        result = outOfMemory(c, "fmi2DoStep");
    } catch (...) {
        result = -1;
    }
    c->IUSER[IUSER_LINEARIZATION] = 0;
    if (result == 0) integratorKeptJacobian(c, J, 1);
    return result;
}
