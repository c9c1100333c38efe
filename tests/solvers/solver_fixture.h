// Drives VexNL the way generated model code does; the texts the runtime sends
// to the FMI logger bridge are captured (bridge_capture.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bridge_capture.h"
#include "solvers/nonlinear_solver.h"

// A system as the model sees it: residuals, and the Jacobian df_i/dx_j at
// J[i + j*n] (may be empty for numeric-Jacobian runs).
struct TestSystem {
    int n;
    std::function<void(const double *x, double *f)> residual;
    std::function<void(const double *x, double *J)> jacobian;
};

struct SolveResult {
    int info = -100;
    int qiErr = 0;
    int calls = 0;
    bool ended = false;
    std::vector<double> x, f, work;
    std::vector<int32_t> intWork;
};

struct SolveOptions {
    int solverKind = 1;
    double tolerance = 1e-10;
    int logFlags = 0;
    int simulating = 1;
    int workLength = -1;                 // -1: exactly the required length
    const double *nominals = nullptr;
    const char *const *names = nullptr;
    const char *tag = nullptr;
    int32_t *reportedOnce = nullptr;
    int startStatus = -11;
    int callLimit = 200000;
};

// The model's loop: evaluate at x0, call VexNL with -11, re-evaluate while
// the status is positive. Evaluations run inside the system's own trap.
SolveResult solveSystem(const TestSystem &sys, std::vector<double> x0, const SolveOptions &opt = {});
