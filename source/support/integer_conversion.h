// The one conversion from a double to a 32-bit integer that the runtime uses
// wherever it truncates (Integer and Boolean values kept as doubles, array
// counts, Modelica integer()). A plain cast of NaN or of a value outside the
// int32 range is undefined behaviour; this one has a defined result:
//   - finite values in range are truncated toward zero (2.9 -> 2, -2.9 -> -2,
//     2147483647.5 -> 2147483647, -2147483648.9 -> -2147483648);
//   - values above the range, +infinity included, give INT32_MAX;
//   - values below the range, -infinity included, give INT32_MIN;
//   - NaN gives 0.
#pragma once

#include <cmath>
#include <cstdint>

inline int32_t truncateToInt32(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0) return INT32_MAX;
    if (x <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Rounded down first (Modelica integer()), then converted as above.
inline int32_t floorToInt32(double x) { return truncateToInt32(std::floor(x)); }

// Truncated toward zero as in a model's int(x), with the result the target
// processor's conversion gives where a plain cast is undefined: NaN and values
// outside the int32 range give INT32_MIN (the integer-indefinite value).
inline int32_t truncateToIndefiniteInt32(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(x);
}
