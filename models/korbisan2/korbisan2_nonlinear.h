// The protocol the model's five algebraic loops share: each system keeps its
// workspace in the model's areas of ModelData, is cleared at its first entry
// after an initial call, starts each solve from its start values, falls back
// to a local continuation (or asks dsblock_ for the global homotopy) when the
// plain solve fails, and keeps a linearisation point while IUSER[3] is set.
// The loop itself is the runtime's solveNonlinearSystem.
#pragma once

#include <cstdint>

#include "korbisan2_model.h"
#include "solvers/nonlinear_system.h"

namespace korbisan2 {

// Positions of one system's workspace: doubles in modelDoubles, integers in
// modelIntegers (0-based).
struct SystemLayout {
    int jacobian, solverWork, residuals, iterationValues, referenceValues, referenceResiduals, temporaries;
    int solverIntegers, referenceKept, solvedInInitialization;
};

struct SystemRun;

// What one system is: constant data of the model.
struct SystemDescription {
    int number;                   // 1-based
    int n;
    const char *tag;
    const char *const *names;
    const double *nominals;
    const int32_t *slots;         // W slots of the iteration variables, in the solver's order
    SystemLayout at;
    // Writes the n start values (may raise a model error: that ends the
    // whole evaluation, it is outside the system's trap).
    void (*startValues)(SystemRun &run, double *values);
    // Residuals from the W slots into run.residuals(); the Jacobian too when
    // withJacobian.
    void (*residuals)(SystemRun &run, bool withJacobian);
    // The pump-flow systems write their start values only at the plain
    // solve of the first entry after an initial call; every later solve and
    // entry goes on from the values in the W slots. The others rewrite them
    // at each solve outside the continuation stages.
    bool startsOnlyAtFirstEntry = false;
    // The residual function reads only the unknowns and values it does not
    // write, so the solver may skip an evaluation at a point it has just
    // evaluated (NonlinearSystem::residualsRepeatable).
    bool residualsRepeatable = false;
};

// One execution of a system.
struct SystemRun {
    const SystemDescription *system;
    ModelData *md;
    double *W;
    const double *DP;
    int32_t *IUSER;
    int32_t *QiErr;
    double stage;                 // -2 entry, -1 plain solve, 1.0 .. 0 local stages, 1 - lambda under global homotopy

    double *doubles() const { return modelDoubles(md); }
    double *residualsOut() const { return doubles() + system->at.residuals; }
    double *jacobian() const { return doubles() + system->at.jacobian; }
    double *temporaries() const { return doubles() + system->at.temporaries; }
};

// Runs the system as the equations enter it. Returns false when the part
// must be left at once (QiErr, or terminateWord, holds why).
bool solveSystem(const SystemDescription &system, int32_t *demand, int32_t *level, ModelData *md, double *W,
                 const double *DP, int32_t *IUSER, int32_t *QiErr);

// ---- steps of the protocol the speed-continued pump-flow loops share ----

// True at the system's first entry after an initial call; its workspace is
// then cleared.
bool clearAtFirstEntry(const SystemDescription &s, ModelData *md);
// The runtime's description of the system with the caller's callbacks and
// the model's counters; the arrays it works in.
NonlinearSystem systemSolver(const SystemDescription &s, void (*residual)(void *, int32_t),
                             void (*adjustResiduals)(void *, int32_t), int (*continueAfterFailure)(void *),
                             void (*startPointFailed)(void *));
NonlinearSystemArrays systemArrays(const SystemDescription &s, ModelData *md);
// While the model is linearised (linearised nonzero) the first solve keeps
// its point and residuals; later solves start from the kept point.
void keepLinearisationPoint(const SystemDescription &s, ModelData *md, int32_t linearised);
// The solver options both kinds of loops start from.
NonlinearSolveOptions systemSolveOptions(ModelData *md, const int32_t *demand, const int32_t *level,
                                         const int32_t *IUSER, int32_t *QiErr, int32_t linearised);
// The W slots follow the point the solver proposes; then the model's
// residuals (and Jacobian when the status asks for it).
void evaluateSystemAtPoint(SystemRun &run, int32_t status);
// While the model is linearised the kept point stays the solution.
void subtractKeptResiduals(SystemRun &run);
// A start point that cannot be evaluated may come from extrapolated values:
// when the model extrapolates (IUSER[4]) the history is dropped.
void dropSystemExtrapolation(SystemRun &run);

}  // namespace korbisan2
