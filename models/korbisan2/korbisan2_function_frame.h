// The compiled Modelica functions of the Korbisan2 model and the frame they
// share. Each function pushes its full Modelica name on the thread's function
// stack (error reports list it), checks the sizes of its array inputs, keeps
// the work-memory and string marks it found and restores them on return.
//
// Errors raised inside a function do not come back: the reporter empties the
// function stack and the error leaves through the evaluation's error trap.
// So nothing in these frames may need a destructor; the frame is a plain
// record and every exit path restores it by hand.
#pragma once

#include <cstdint>

#include "arrays/arrays.h"
#include "solvers/builtins.h"
#include "support/messages.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace korbisan2 {

// ---- frame ------------------------------------------------------------------------------
struct FunctionFrame {
    FunctionStackEntry entry;   // lives in the caller's stack frame while the function runs
    int32_t savedFunctionFlag;
    ThreadContext *context;     // the thread's context, looked up once per call
};

inline void enterFunction(FunctionFrame *frame, const char *name) {
    ThreadContext *context = threadContext();
    frame->context = context;
    frame->savedFunctionFlag = context->functionFlag;
    frame->entry.name = name;
    frame->entry.next = context->functionStack;
    context->functionStack = &frame->entry;
}

inline void leaveFunction(const FunctionFrame *frame) {
    ThreadContext *context = frame->context;
    context->functionStack = frame->entry.next;
    context->functionFlag = frame->savedFunctionFlag;
}

// Array outputs survive the function: the kept mark moves past them.
inline RealArray allocateOutput(MemoryMark *kept, int n) {
    RealArray out = RealAllocVector(n);
    takeMarkPlace(&kept->place);
    RealSetAll(out, 0.0);
    return out;
}

// Protected arrays lie behind the outputs and go with the kept mark.
inline RealArray allocateLocal(int n) { return RealSetAll(RealAllocVector(n), 0.0); }

inline void checkDimensions(bool matching, const char *condition) {
    if (!matching) assertCondition(0, condition, "Dimension check of input to function failed");
}

// Guarded arithmetic with the Modelica texts of the operands.
inline double divide(double numerator, const char *numeratorText, double denominator, const char *denominatorText) {
    return denominator != 0 ? numerator / denominator
                            : reportDivisionByZero(numeratorText, numerator, denominatorText, denominator);
}
inline double reciprocal(double denominator, const char *denominatorText) {
    return denominator != 0 ? 1 / denominator : reportReciprocalByZero(denominatorText, denominator);
}
inline double squareRoot(double x, const char *text) {
    return x >= 0 ? __builtin_sqrt(x) : reportDomainError(text, x, "sqrt");
}

inline int vectorSize(RealArray a) { return a.dims[0]; }

// ---- records of the pump curves ------------------------------------------------------------
struct FlowParameters {
    int32_t count;
    RealArray V_flow;
    RealArray dp;
};

struct PowerParameters {
    RealArray V_flow;
    RealArray P;
};

// The argument orders are those of the calling code, not the field orders.
inline FlowParameters *pressureCurveRecord(FlowParameters *out, RealArray V_flow, RealArray dp, int32_t count) {
    out->count = count;
    out->V_flow = V_flow;
    out->dp = dp;
    return out;
}
inline PowerParameters *powerCurveRecord(PowerParameters *out, RealArray P, RealArray V_flow) {
    out->V_flow = V_flow;
    out->P = P;
    return out;
}

// ---- pump curves ---------------------------------------------------------------------------
double characteristicsPower(const PowerParameters *per, double V_flow, double r_N, const RealArray *d, double delta);
double characteristicsPressure(double V_flow, double r_N, const RealArray *d, double dpMax, double V_flow_max,
                               const FlowParameters *per);
double characteristicsPressureDer(double V_flow, double r_N, const RealArray *d, double dpMax, double V_flow_max,
                                  const FlowParameters *per, double V_flow_der, double r_N_der,
                                  const RealArray *d_der, double dpMax_der, double V_flow_max_der,
                                  const FlowParameters *per_der);
const char *getArrayAsString(const RealArray *array, const char *name, int32_t minimumLength,
                             int32_t significantDigits);

// ---- interpolation and smoothing -----------------------------------------------------------
double cubicHermite(double x, double x1, double x2, double y1, double y2, double s1, double s2);
double cubicHermiteDer(double x, double x1, double x2, double y1, double y2, double s1, double s2, double x_der,
                       double x1_der, double x2_der, double y1_der, double y2_der, double s1_der, double s2_der);
double cubicHermiteLinearExtrapolation(double x, double x1, double x2, double y1, double y2, double s1, double s2);
double cubicHermiteLinearExtrapolationDer(double x, double x1, double x2, double y1, double y2, double s1,
                                          double s2, double x_der, double x1_der, double x2_der, double y1_der,
                                          double y2_der, double s1_der, double s2_der);
int32_t isMonotonic(const RealArray *x, int32_t strict);
RealArray splineDerivatives(const RealArray *x, const RealArray *y, int32_t ensureMonotonicity);
double regStep(double x, double y1, double y2, double x_small);
double smoothMax(double a, double b, double delta);
double regNonZeroPower(double x, double n, double delta);

// ---- filter design -------------------------------------------------------------------------
struct FilterCoefficients {
    RealArray cr;
    RealArray c0;
    RealArray c1;
};
struct FilterRoots {
    RealArray r;
    RealArray a;
    RealArray b;
    RealArray g;
};
FilterCoefficients toHighestPowerOne(const RealArray *den1, const RealArray *den2);
RealArray criticalDamping(int32_t order, int32_t normalized);
FilterCoefficients coefficientsLowPass(const RealArray *cr_in, const RealArray *c0_in, const RealArray *c1_in,
                                       double f_cut);
FilterRoots rootsLowPass(const RealArray *cr_in, const RealArray *c0_in, const RealArray *c1_in, double f_cut);

// ---- table objects -------------------------------------------------------------------------
// The model's four tables are slots 0 to 3 of the instance's external-object
// table; an id is the slot index. Each constructor call puts its table in its
// own slot: the heat-gain time table timTab, the heat pump's condenser heat
// flow and electric power maps (2-D), the operational envelope's boundary
// (1-D).
enum {
    TABLE_ID_HEAT_GAIN = 0,
    TABLE_ID_CONDENSER_HEAT_FLOW = 1,
    TABLE_ID_ELECTRIC_POWER = 2,
    TABLE_ID_ENVELOPE = 3,
    TABLE_ID_COUNT = 4
};

// The id passed unchanged; the calling code truncates the tableID value first.
inline int32_t externalObjectOf(int32_t id) { return id; }
// A tableID value of W as the calling statement passes it: truncated like
// int(x), then checked against the model's slots. The value is host-writable,
// so any other id raises a model error naming the statement instead of
// reaching past the table.
int32_t tableIdOf(double tableIdValue, const char *statementText);

int32_t externalCombiTimeTable(const char *tableName, const char *fileName, const RealArray *table,
                               double startTime, const IntegerArray *columns, int32_t smoothness,
                               int32_t extrapolation, double shiftTime, int32_t timeEvents, int32_t verbose,
                               int32_t id, int32_t replace);
int32_t externalCombiTable1D(const char *tableName, const char *fileName, const RealArray *table,
                             const IntegerArray *columns, int32_t smoothness, int32_t extrapolation,
                             int32_t verbose, int32_t id, int32_t replace);
int32_t externalCombiTable2D(const char *tableName, const char *fileName, const RealArray *table,
                             int32_t smoothness, int32_t extrapolation, int32_t verbose, int32_t id,
                             int32_t replace);
void externalCombiTimeTableDestructor(void *object, ModelData *md);
void externalCombiTable1DDestructor(void *object, ModelData *md);
void externalCombiTable2DDestructor(void *object, ModelData *md);

double getNextTimeEvent(int32_t id, double t);
double getTimeTableTmin(int32_t id);
double getTimeTableTmax(int32_t id);
double getTimeTableValueNoDer(int32_t id, int32_t icol, double t, double nextTimeEvent, double preNextTimeEvent);
double getTable1DAbscissaUmin(int32_t id);
double getTable1DAbscissaUmax(int32_t id);
double getTable1DValue(int32_t id, int32_t icol, double u);
RealArray getTable2DAbscissaUmin(int32_t id);
RealArray getTable2DAbscissaUmax(int32_t id);
double getTable2DValue(int32_t id, double u1, double u2);

// ---- boundary check, Boolean vectors, texts, heating curve ---------------------------------
void checkBoundary(const char *mediumName, const StringArray *substanceNames, int32_t singleState, int32_t define_p,
                   const RealArray *X_boundary, const char *modelName);
int32_t allTrue(const IntegerArray *b);
int32_t anyTrue(const IntegerArray *b);
int32_t isEmpty(const char *string);
double heatingCurveFunctionUnique19(double TOutdoor, double TRoom, int32_t isDay);

}  // namespace korbisan2
