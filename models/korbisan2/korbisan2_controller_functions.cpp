// The fluid-boundary check, the Boolean-vector reductions, the empty-text
// test of the table file names and the controller's heating curve.
#include <cmath>

#include "korbisan2_function_frame.h"
#include "support/modelica_external.h"
#include "support/modelica_utilities.h"
#include "support/strings.h"

namespace korbisan2 {

// Checks a fluid boundary's settings and stops the run on the first bad one. A single-state medium
// with define_p false fails an assertion. Each mass fraction must not be negative. The fractions
// must sum to 1 within 1e-10, otherwise a ModelicaError carries a full listing. Checks run in that
// order, so a negative fraction is reported before a sum error.
void checkBoundary(const char *mediumName, const StringArray *substanceNames, int32_t singleState, int32_t define_p,
                   const RealArray *X_boundary, const char *modelName) {
    // The string mark is restored at the end, so the texts built here do not outlive the call.
    char *stringMark = getStringMark();
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Fluid.Utilities.checkBoundary");
    MemoryMark kept = takeMark(frame.context);
    int n = vectorSize(*X_boundary);
    if (singleState && !define_p) {
        const char *message = concatString("\nWrong value of parameter define_p (= false) in model \"", modelName);
        message = concatString(message, "\":\nThe selected medium \"");
        message = concatString(message, mediumName);
        message = concatString(message,
                               "\" has Medium.singleState=true.\nTherefore, an boundary density cannot be defined "
                               "and\ndefine_p = true is required.\n");
        assertCondition(!singleState || (singleState && define_p), " not singleState or singleState and define_p",
                        message);
    }
    for (int i = 1; i <= n; ++i) {
        double xi = RealElement(*X_boundary, i);
        // The negated test also catches NaN, which fails every comparison, so a NaN fraction gets
        // the same message and assertion.
        if (!(xi >= 0)) {
            const char *message = concatString("\nWrong boundary mass fractions in medium \"", mediumName);
            message = concatString(message, "\" in model \"");
            message = concatString(message, modelName);
            message = concatString(message, "\":\nThe boundary value X_boundary(");
            message = concatString(message, IntegerToString(i, 1, 0));
            message = concatString(message, ") = ");
            message = concatString(message, RealToString(xi, 1, 0, 6));
            message = concatString(message, "\nis negative. It must be positive.\n");
            assertCondition(RealElement(*X_boundary, i) >= 0, "X_boundary[i] >= 0.0", message);
        }
    }
    double sum = RealSum(*X_boundary);
    // An empty X_boundary skips the sum check, since its sum 0 would otherwise fail. Example:
    // {0.3, 0.6} sums to 0.9, and |0.9 - 1| = 0.1 exceeds 1e-10, so the error is raised.
    if (n > 0 && std::fabs(sum - 1) > 1e-10) {
        // The list survives while the pieces of each line are freed.
        const char *list = keepString("", stringMark);
        releaseToLastMark();
        // Each pass appends one line such as "   X_boundary[2] = 0.6 \"name\"" to the list and
        // keeps the result at the string mark, so only the growing list takes lasting string
        // space.
        for (int i = 1; i <= n; ++i) {
            const char *line = concatString(list, "   X_boundary[");
            line = concatString(line, IntegerToString(i, 1, 0));
            line = concatString(line, "] = ");
            line = concatString(line, RealToString(RealElement(*X_boundary, i), 1, 0, 6));
            line = concatString(line, " \"");
            line = concatString(line, StringElement(*substanceNames, i));
            line = concatString(line, "\"\n");
            list = keepString(line, stringMark);
        }
        const char *message = concatString("The boundary mass fractions in medium \"", mediumName);
        message = concatString(message, "\" in model \"");
        message = concatString(message, modelName);
        message = concatString(message, "\"\ndo not sum up to 1. Instead, sum(X_boundary) = ");
        message = concatString(message, RealToString(sum, 1, 0, 6));
        message = concatString(message, ":\n");
        message = concatString(message, list);
        ModelicaError(message);
    }
    // The work-memory mark and the string mark are both restored before leaving, as on every exit
    // that returns normally.
    releaseToMark(frame.context, kept);
    setStringMark(stringMark);
    leaveFunction(&frame);
}

// An empty vector gives false, because the result starts as n > 0. After that, any zero element
// turns the result false for good.
int32_t allTrue(const IntegerArray *b) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Math.BooleanVectors.allTrue");
    MemoryMark kept = takeMark(frame.context);
    int n = b->dims[0];
    int32_t result = n > 0;
    for (int i = 0; i < n; ++i) result = result && b->data[i];
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return result;
}

// An empty vector gives false. Any nonzero element makes the result true.
int32_t anyTrue(const IntegerArray *b) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Math.BooleanVectors.anyTrue");
    MemoryMark kept = takeMark(frame.context);
    int n = b->dims[0];
    int32_t result = 0;
    for (int i = 0; i < n; ++i) result = result || b->data[i];
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return result;
}

// A string is empty when it has no characters or only white space. For "  ", len is 2 and the
// first non-space index is 3 > 2, so the result is true. No memory mark is taken because nothing
// is allocated.
int32_t isEmpty(const char *string) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Utilities.Strings.isEmpty");
    int nextIndex = ModelicaStrings_skipWhiteSpace(string, 1);
    int len = ModelicaStrings_length(string);
    int32_t result = len < 1 || nextIndex > len;
    leaveFunction(&frame);
    return result;
}

// Returns the supply set point in degrees Celsius, not kelvin. The line runs through 55 °C at -20
// °C outdoors and reaches the room temperature when TOutdoor equals TRoom. Example: with TRoom =
// 293.15 the slope is -35/40 = -0.875. At TOutdoor = 263.15 this gives 55 - 0.875 * 10 = 46.25, or
// 36.25 at night.
double heatingCurveFunctionUnique19(double TOutdoor, double TRoom, int32_t isDay) {
    FunctionFrame frame;
    enterFunction(&frame, "heatPumpSystem.hPSystemController.hPControls.heatCurve.HeatingCurveFunction_Unique19");
    const double TDesign = 328.15;
    const double nightSetback = 10;
    double TSet = 288.15;
    // TRoom = 253.15 makes the denominator zero, which divide reports.
    double slope = divide(TRoom - TDesign, "TRoom-TDesign", TRoom - 253.15, "TRoom-253.15");
    TSet = TDesign - 273.15 + slope * (TOutdoor - 273.15 + 20);
    if (!isDay) TSet = TSet - nightSetback;
    leaveFunction(&frame);
    return TSet;
}

}  // namespace korbisan2
