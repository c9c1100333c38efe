// One-dimensional table values, the shared interval search and the 1-D
// spline builders (Akima, Fritsch-Butland, Steffen).
#include <cmath>
#include <cstdlib>
#include <vector>

#include "files/table_interpolation.h"
#include "support/modelica_utilities.h"

// Compares with a tolerance of 1e-10 times the larger magnitude. That scale has a floor of 1e-10,
// so values near zero are compared with an absolute tolerance of 1e-20. Example: 1 and 1+5e-11 are
// equal, 1 and 1+2e-10 are not.
int32_t tableNearlyEqual(double a, double b) {
    double scale = std::fmax(std::fmax(std::fabs(a), std::fabs(b)), 1e-10);
    return std::fabs(b - a) < 1e-10 * scale ? 1 : 0;
}

namespace {

// Hint first, then bisection; v(k) is the k-th abscissa.
template <class Abscissa>
size_t searchInterval(Abscissa v, size_t n, size_t hint, double x) {
    // With fewer than two abscissae there is no interval, and 0 is returned.
    if (n < 2) return 0;
    // Clamping keeps v(hint + 1) in range for any hint, including one left by an earlier call.
    if (hint > n - 2) hint = n - 2;
    size_t lo, hi;
    // Bisection keeps v(lo) <= x < v(hi), except that x below v(0) leaves 0 and x at or above
    // v(n-1) leaves n-2. Example: abscissae 0,1,2,3, hint 0, x = 2.5 gives lo=0, hi=3; mid 1 moves
    // lo to 1, mid 2 moves lo to 2, result 2. A NaN x fails both comparisons and returns the hint.
    if (x < v(hint)) {
        lo = 0;
        hi = hint;
    } else if (x >= v(hint + 1)) {
        lo = hint;
        hi = n - 1;
    } else {
        return hint;
    }
    while (lo + 1 < hi) {
        size_t mid = (lo + hi) / 2;
        if (x < v(mid)) hi = mid;
        else lo = mid;
    }
    return lo;
}

}  // namespace

size_t searchRowInterval(const double *values, size_t n, size_t stride, size_t hint, double x) {
    // The row search reads the abscissa column of a row-major table, with stride being the row
    // length. The column search reads contiguous values.
    return searchInterval([=](size_t k) { return values[k * stride]; }, n, hint, x);
}

size_t searchColumnInterval(const double *values, size_t n, size_t hint, double x) {
    return searchInterval([=](size_t k) { return values[k]; }, n, hint, x);
}

double wrapIntoPeriod(double x, double lo, double hi) {
    if (x >= lo && x <= hi) return x;
    double T = hi - lo;
    // Example with lo=0, hi=10: x=25 gives r=5 and returns 5, x=20 gives r=0 and returns hi, and
    // x=-3 gives r=-3, which is moved up to 7.
    double r = std::fmod(x - lo, T);
    if (x > hi) return r == 0 ? hi : lo + r;
    if (r < 0) r += T;
    double y = lo + r;
    return y > hi ? hi : y;   // rounding of r + T
}

namespace {

enum class SplineKind { Akima, FritschButland, Steffen };

// Derivative estimates g_k at the nodes of one output column.
void nodeSlopes(SplineKind kind, const std::vector<double> &h, const std::vector<double> &s, std::vector<double> &g,
                std::vector<double> &e) {
    size_t n = h.size() + 1;
    // e holds the n-1 interval slopes at e[2..n], plus two slopes extended linearly at each end,
    // so every node has two slopes on each side. Each node weights its left slope e[k+1] by how
    // much the slopes to its right change, and its right slope e[k+2] by the change to its left.
    // When both weights are zero the mean is taken. Example: slopes 1,1,1 give g=1 everywhere.
    if (kind == SplineKind::Akima) {
        // Extended slopes e_0 .. e_(n+2).
        for (size_t k = 0; k + 1 < n; ++k) e[k + 2] = s[k];
        e[1] = 2 * s[0] - s[1];
        e[0] = 3 * s[0] - 2 * s[1];
        e[n + 1] = 2 * e[n] - e[n - 1];
        e[n + 2] = 3 * e[n] - 2 * e[n - 1];
        for (size_t k = 0; k < n; ++k) {
            double w1 = std::fabs(e[k + 3] - e[k + 2]);
            double w2 = std::fabs(e[k + 1] - e[k]);
            g[k] = w1 + w2 > 0 ? (w1 * e[k + 1] + w2 * e[k + 2]) / (w1 + w2) : 0.5 * e[k + 1] + 0.5 * e[k + 2];
        }
        return;
    }
    // For the monotone kinds, the end derivatives are the end secants. An interior derivative is 0
    // wherever the neighbouring slopes differ in sign or either one is zero.
    g[0] = s[0];
    g[n - 1] = s[n - 2];
    for (size_t k = 1; k + 1 < n; ++k) {
        double sl = s[k - 1], sr = s[k];
        bool sameSign = sl != 0 && sr != 0 && ((sl > 0) == (sr > 0));
        if (!sameSign) {
            g[k] = 0;
        } else if (kind == SplineKind::FritschButland) {
            double hl = h[k - 1], hr = h[k];
            // Weighted harmonic mean of the two slopes. Example: hl=hr=1, sl=1, sr=3 gives
            // 6/(3/3+3/1) = 1.5.
            g[k] = 3 * (hl + hr) / ((2 * hl + hr) / sr + (hl + 2 * hr) / sl);
        } else {
            // p is the slope at node k of the parabola through the three neighbouring points. It
            // is limited to twice the smaller slope magnitude, with the slopes' common sign.
            // Example: hl=hr=1, sl=1, sr=5 gives p=3; since 3/2 > 1, the result is 2.
            double p = (sl * h[k] + sr * h[k - 1]) / (h[k - 1] + h[k]);
            if (std::fabs(p) / 2 > std::fabs(sl) || std::fabs(p) / 2 > std::fabs(sr)) {
                g[k] = 2 * std::fmin(std::fabs(sl), std::fabs(sr));
                if (sl < 0) g[k] = -g[k];
            } else {
                g[k] = p;
            }
        }
    }
}

SplineSegment *buildSegments(SplineKind kind, const double *table, size_t rowCount, size_t columnCount,
                             const int32_t *columns, size_t outputCount) {
    // At least three rows are needed, since nodeSlopes reads s[1]. columns[m] names a 1-based
    // table column. Segments are stored interval-major, with segment k of output m at
    // k*outputCount+m, the layout table1DValue reads.
    if (table == nullptr || rowCount < 3 || columns == nullptr || outputCount == 0) return nullptr;
    size_t n = rowCount;
    SplineSegment *segments = static_cast<SplineSegment *>(std::calloc((n - 1) * outputCount, sizeof(SplineSegment)));
    if (segments == nullptr) return nullptr;
    try {
        // The work vectors are sized once and reused for each output column; e is filled only for
        // Akima. A bad_alloc from them releases the segment array and yields null.
        std::vector<double> h(n - 1), s(n - 1), g(n), e(n + 3);
        for (size_t m = 0; m < outputCount; ++m) {
            size_t col = static_cast<size_t>(columns[m] - 1);
            auto x = [&](size_t k) { return table[k * columnCount]; };
            auto y = [&](size_t k) { return table[k * columnCount + col]; };
            for (size_t k = 0; k + 1 < n; ++k) {
                h[k] = x(k + 1) - x(k);
                s[k] = (y(k + 1) - y(k)) / h[k];
            }
            nodeSlopes(kind, h, s, g, e);
            for (size_t k = 0; k + 1 < n; ++k) {
                SplineSegment &seg = segments[k * outputCount + m];
                // On interval k, with d = u - x_k, the cubic is y_k + c2*d + c1*d^2 + c0*d^3. c1
                // and c0 make it reach y_(k+1) with slope g_(k+1) at d = h_k. Example: h=1, s=1
                // and g_k=g_(k+1)=1 give c1=c0=0, a straight line.
                seg.c2 = g[k];
                seg.c1 = (3 * s[k] - 2 * g[k] - g[k + 1]) / h[k];
                seg.c0 = (g[k] + g[k + 1] - 2 * s[k]) / (h[k] * h[k]);
            }
        }
    } catch (const std::bad_alloc &) {
        std::free(segments);
        return nullptr;
    }
    return segments;
}

}  // namespace

SplineSegment *akimaCoefficients(const double *table, size_t rowCount, size_t columnCount, const int32_t *columns,
                                 size_t outputCount) {
    return buildSegments(SplineKind::Akima, table, rowCount, columnCount, columns, outputCount);
}

SplineSegment *fritschButlandCoefficients(const double *table, size_t rowCount, size_t columnCount,
                                          const int32_t *columns, size_t outputCount) {
    return buildSegments(SplineKind::FritschButland, table, rowCount, columnCount, columns, outputCount);
}

SplineSegment *steffenCoefficients(const double *table, size_t rowCount, size_t columnCount, const int32_t *columns,
                                   size_t outputCount) {
    return buildSegments(SplineKind::Steffen, table, rowCount, columnCount, columns, outputCount);
}

// icol is the 1-based output index, and columns maps it to a 1-based table column; the first
// column holds the abscissae. A one-row table returns its single value for any u.
double table1DValue(ExternalCombiTable1D *object, int32_t icol, double u) {
    if (object == nullptr || object->table == nullptr || object->columns == nullptr) return 0;
    if (icol < 1 || static_cast<size_t>(icol) > object->outputCount) {
        ModelicaFormatError("The output index %d is out of range for a table with %lu outputs.\n", icol,
                            static_cast<unsigned long>(object->outputCount));
        return 0;
    }
    const double *t = object->table;
    size_t n = object->rowCount, nc = object->columnCount;
    size_t m = static_cast<size_t>(icol - 1);
    size_t col = static_cast<size_t>(object->columns[m] - 1);
    auto x = [&](size_t k) { return t[k * nc]; };
    auto y = [&](size_t k) { return t[k * nc + col]; };
    if (n == 1) return y(0);
    double uMin = x(0), uMax = x(n - 1);
    int32_t smooth = object->smoothness;
    auto segment = [&](size_t k) -> const SplineSegment * {
        return object->segments ? &object->segments[k * object->outputCount + m] : nullptr;
    };
    bool spline = smooth == TABLE_AKIMA || smooth == TABLE_FRITSCH_BUTLAND || smooth == TABLE_STEFFEN;

    if (object->extrapolation == TABLE_PERIODIC) {
        if (!std::isfinite(u)) {
            ModelicaFormatError("The value u (=%lf) of a periodic table is not a finite number.\n", u);
            return 0;
        }
        // After wrapping, u lies in [uMin, uMax] and goes on to the normal interval search.
        u = wrapIntoPeriod(u, uMin, uMax);
    } else if (u < uMin || u > uMax) {
        bool left = u < uMin;
        switch (object->extrapolation) {
        case TABLE_HOLD:
            return left ? y(0) : y(n - 1);
        // Linear and constant tables extend the secant of the end interval. Splines continue along
        // the tangent at the end node: on the left this is c2 of the first segment; on the right
        // it is 3*c0*d^2 + 2*c1*d + c2 of the last segment at its full width d.
        case TABLE_LAST_TWO_POINTS: {
            if (smooth == TABLE_LINEAR || smooth == TABLE_CONSTANT) {
                size_t r = left ? 0 : n - 2;
                return y(r) + (y(r + 1) - y(r)) * (u - x(r)) / (x(r + 1) - x(r));
            }
            if (spline) {
                if (object->segments == nullptr) return 0;
                if (left) return y(0) + segment(0)->c2 * (u - uMin);
                const SplineSegment *s = segment(n - 2);
                double d = uMax - x(n - 2);
                return y(n - 1) + ((3 * s->c0 * d + 2 * s->c1) * d + s->c2) * (u - uMax);
            }
            ModelicaError("Unknown smoothness kind\n");
            return 0;
        }
        case TABLE_NO_EXTRAPOLATION:
            ModelicaFormatError(
                "Extrapolation error: The value u (=%lf) must be %s or equal\nthan the %s abscissa value %s (=%lf) "
                "defined in the table.\n",
                u, left ? "greater" : "less", left ? "minimum" : "maximum", left ? "u_min" : "u_max",
                left ? uMin : uMax);
            return 0;
        default:
            ModelicaError("Unknown extrapolation kind\n");
            return 0;
        }
    }
    // The interval found becomes the hint for the next call, so a slowly moving u usually costs
    // only the hint check.
    size_t r = searchRowInterval(t, n, nc, object->lastRow, u);
    object->lastRow = r;
    switch (smooth) {
    case TABLE_LINEAR:
        return y(r) + (y(r + 1) - y(r)) * (u - x(r)) / (x(r + 1) - x(r));
    case TABLE_CONSTANT:
        // u reaches x(r+1) only at the last abscissa, where the search returns n-2, so that point
        // takes the last value. Example: abscissae 0,1,2 and u=2 give r=1 and y(2).
        return u >= x(r + 1) ? y(r + 1) : y(r);
    case TABLE_AKIMA:
    case TABLE_FRITSCH_BUTLAND:
    case TABLE_STEFFEN: {
        const SplineSegment *s = segment(r);
        // A table without segments yields 0.
        if (s == nullptr) return 0;
        double d = u - x(r);
        return ((s->c0 * d + s->c1) * d + s->c2) * d + y(r);
    }
    default:
        ModelicaError("Unknown smoothness kind\n");
        return 0;
    }
}

namespace {
// The time and 1-D records begin with the same four fields.
struct TableHead {
    char *key;
    double *table;
    size_t rowCount;
    size_t columnCount;
};
}  // namespace

// Reads through the leading fields that both record types share. An empty or missing table gives
// 0.
double tableFirstAbscissa(const void *object) {
    const TableHead *h = static_cast<const TableHead *>(object);
    if (h == nullptr || h->table == nullptr || h->rowCount == 0) return 0;
    return h->table[0];
}

double tableLastAbscissa(const void *object) {
    const TableHead *h = static_cast<const TableHead *>(object);
    if (h == nullptr || h->table == nullptr || h->rowCount == 0) return 0;
    // The last abscissa is the first entry of the last row.
    return h->table[(h->rowCount - 1) * h->columnCount];
}
