// Spatial distribution: a ring of (position, value) points over a domain of
// length 1 in absolute coordinates. The boundary point at the inflow end
// follows the travelled distance; points overrun by it are dropped, and a new
// point is opened when the boundary has moved far enough from its neighbour.
#include "solvers/spatial_distribution.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "arrays/arrays.h"
#include "support/messages.h"

namespace {

// Ring neighbours with wraparound: for capacity 10, succ(9) is 0 and pred(0) is 9.
int succ(const SpatialBuffer &b, int i) { return i + 1 == b.capacity ? 0 : i + 1; }
int pred(const SpatialBuffer &b, int i) { return i == 0 ? b.capacity - 1 : i - 1; }

// Occupied slots run from lower forward to upper, wrapping when lower > upper: with capacity 10,
// lower 8 and upper 2, slots 8, 9, 0, 1, 2 count and 5 does not.
bool inRange(const SpatialBuffer &b, int i) {
    if (i < 0 || i >= b.capacity) return false;
    if (b.lower <= b.upper) return i >= b.lower && i <= b.upper;
    return i >= b.lower || i <= b.upper;
}

// A buffer is used only with both arrays, at least four slots, ends in range and at least two
// points.
bool usable(const SpatialBuffer *b) {
    return b && b->positions && b->pointValues && b->capacity >= 4 && b->lower >= 0 && b->lower < b->capacity &&
           b->upper >= 0 && b->upper < b->capacity && b->lower != b->upper;
}

// After lower or upper move, the cursor may sit outside the occupied slots; the walk then restarts
// at lower.
void keepCursor(SpatialBuffer &b) {
    if (!inRange(b, b.cursor)) b.cursor = b.lower;
}

bool allocateRing(SpatialBuffer &b, int capacity) {
    // Both arrays share one block, values in its second half, so freeing positions frees both; a
    // failure leaves capacity 0.
    std::free(b.positions);
    b.positions = nullptr;
    b.pointValues = nullptr;
    b.capacity = 0;
    if (capacity < 4) return false;
    double *ring = static_cast<double *>(std::calloc(2 * (size_t)capacity, sizeof(double)));
    if (!ring) return false;
    b.positions = ring;
    b.pointValues = ring + capacity;
    b.capacity = capacity;
    return true;
}

// Value at position p: linear between the neighbouring points, the end
// values outside.
double valueAt(SpatialBuffer &b, double p, bool inclusiveForward) {
    // The walk starts at the cursor from the last read, so nearby reads take few steps. Example:
    // positions 0, 0.5, 1, values 2, 4, 6, p = 0.25: the walk stops at index 1 and the result is 2
    // + 2 * 0.25 / 0.5 = 3.
    keepCursor(b);
    int c = b.cursor;
    auto forward = [&](int i) { return inclusiveForward ? p >= b.positions[i] : p > b.positions[i]; };
    while (c != b.upper && forward(c)) c = succ(b, c);
    while (c != b.lower && b.positions[pred(b, c)] > p) c = pred(b, c);
    b.cursor = c;
    if (p <= b.positions[b.lower]) return b.pointValues[b.lower];
    if (p >= b.positions[b.upper]) return b.pointValues[b.upper];
    if (c == b.lower) return b.pointValues[b.lower];
    const int a = pred(b, c);
    const double pa = b.positions[a], pc = b.positions[c];
    // Coinciding positions give the later point's value instead of dividing by zero.
    if (!(pc > pa)) return b.pointValues[c];
    return b.pointValues[a] + (b.pointValues[c] - b.pointValues[a]) * (p - pa) / (pc - pa);
}

}  // namespace

int spatialDistributionAllocate(SpatialBuffer *buffers, int n, int capacity) {
    if (!buffers) return 1;
    for (int k = 0; k < n; ++k) {
        std::memset(&buffers[k], 0, sizeof buffers[k]);
        // On failure the rings already made are freed and the result is 1; success is 0.
        if (!allocateRing(buffers[k], capacity)) {
            spatialDistributionFree(buffers, k);
            return 1;
        }
    }
    return 0;
}

void spatialDistributionFree(SpatialBuffer *buffers, int n) {
    if (!buffers) return;
    for (int k = 0; k < n; ++k) {
        std::free(buffers[k].positions);
        std::memset(&buffers[k], 0, sizeof buffers[k]);
    }
}

int spatialDistributionInit(SpatialBuffer *buffers, int k, int capacity, double x0, double value) {
    if (!buffers || k < 0) return 1;
    SpatialBuffer &b = buffers[k];
    // For capacity 40, m = 4 and the points are x0, x0+1e-9, x0+0.125, x0+0.375, x0+0.625,
    // x0+0.875, x0+1-1e-9, x0+1, with upper = 7.
    const int m = capacity / 10;
    if (m + 4 > capacity) return 1;
    // An existing ring is reused only at the same capacity; otherwise it is replaced and its
    // points are lost.
    if (!b.positions || b.capacity != capacity) {
        if (!allocateRing(b, capacity)) return 1;
    }
    b.length = 1.0;
    int i = 0;
    b.positions[i++] = x0;
    b.positions[i++] = x0 + 1e-9;
    for (int j = 0; j < m; ++j) b.positions[i++] = (j + 0.5) / m + x0;
    b.positions[i++] = (x0 + 1.0) - 1e-9;
    b.positions[i++] = x0 + 1.0;
    for (int j = 0; j < i; ++j) b.pointValues[j] = value;
    b.lower = 0;
    b.cursor = 1;
    b.upper = m + 3;
    return 1;
}

void spatialDistributionStep(SpatialBuffer *buffers, double in0, double in1, double x, int positiveVelocity,
                             int k) {
    if (!buffers || k < 0) return;
    SpatialBuffer &b = buffers[k];
    if (!usable(&b)) return;
    // Example: capacity 100 gives a spacing of 0.014 before a new point opens, and a share of
    // 0.007.
    const double spacing = 1.4 / b.capacity;
    const double share = 0.7 / b.capacity;
    if (positiveVelocity) {
        if (x >= b.positions[b.lower]) {
            // Points passed by x are dropped by advancing lower, but the two points before upper
            // stay: when only they remain, the first is moved just past x instead.
            while (succ(b, b.lower) != b.upper && x > b.positions[succ(b, b.lower)]) {
                const int next = succ(b, b.lower);
                if (succ(b, next) == b.upper) {
                    b.positions[next] = x + 1e-8;
                    break;
                }
                b.lower = next;
            }
        } else if (b.positions[succ(b, b.lower)] - x >= spacing) {
            const int slot = pred(b, b.lower);
            bool open = true;
            if (slot == b.upper) {
                // With the ring full, the upper point is given up only when share times its value
                // distance from in0 is at most the in0 distances of the two lower points;
                // otherwise no slot opens and the lower point is overwritten.
                open = share * std::fabs(in0 - b.pointValues[b.upper]) <=
                       std::fabs(in0 - b.pointValues[succ(b, b.lower)]) + std::fabs(in0 - b.pointValues[b.lower]);
                if (open) b.upper = pred(b, b.upper);
            }
            if (open) b.lower = slot;
        }
        keepCursor(b);
        b.positions[b.lower] = x;
        b.pointValues[b.lower] = in0;
    } else {
        // Mirror image for negative velocity: the boundary is x + 1 at the upper end, with in1 as
        // the inflow value.
        const double boundary = x + 1.0;
        if (boundary <= b.positions[b.upper]) {
            while (pred(b, b.upper) != b.lower && boundary < b.positions[pred(b, b.upper)]) {
                const int previous = pred(b, b.upper);
                if (pred(b, previous) == b.lower) {
                    b.positions[previous] = x + 0.999999999;
                    break;
                }
                b.upper = previous;
            }
        } else if (boundary - b.positions[pred(b, b.upper)] >= spacing) {
            const int slot = succ(b, b.upper);
            bool open = true;
            if (slot == b.lower) {
                open = share * std::fabs(in1 - b.pointValues[b.lower]) <=
                       std::fabs(in1 - b.pointValues[pred(b, b.upper)]) + std::fabs(in1 - b.pointValues[b.upper]);
                if (open) b.lower = succ(b, b.lower);
            }
            if (open) b.upper = slot;
        }
        keepCursor(b);
        b.positions[b.upper] = boundary;
        b.pointValues[b.upper] = in1;
    }
}

// Only the outflow end is read: x + 1 into out1 for positive velocity, x into out0 otherwise; the
// other output, and both for an unusable buffer, pass the inputs through.
void spatialDistributionRead(SpatialBuffer *buffers, double in0, double in1, double x, int positiveVelocity, int k,
                             double *out0, double *out1) {
    double o0 = in0, o1 = in1;
    SpatialBuffer *b = buffers && k >= 0 ? &buffers[k] : nullptr;
    if (usable(b)) {
        if (positiveVelocity)
            o1 = valueAt(*b, x + 1.0, false);
        else
            o0 = valueAt(*b, x, true);
    }
    if (out0) *out0 = o0;
    if (out1) *out1 = o1;
}

void spatialDistributionUpdate(SpatialBuffer *buffers, double in0, double in1, double x, int positiveVelocity, int k,
                               double *out0, double *out1, int step) {
    // Stepping first lets the read see the boundary point just written.
    if (step) spatialDistributionStep(buffers, in0, in1, x, positiveVelocity, k);
    spatialDistributionRead(buffers, in0, in1, x, positiveVelocity, k, out0, out1);
}

int spatialDistributionInitialize(SpatialBuffer *buffers, int k, int capacity, double x, int,
                                  RealArray initialPoints, RealArray initialValues) {
    assertCondition(initialPoints.ndims == 1, "initialPoints.ndims==1", "Initial Points should be a vector");
    assertCondition(initialValues.ndims == 1, "initialValues.ndims==1", "Initial Values should be a vector");
    if (initialPoints.ndims != 1 || initialValues.ndims != 1) return 1;
    assertCondition(initialPoints.dims[0] == initialValues.dims[0], "initialPoints.dims[0]==initialValues.dims[0]",
                    "Initial Points and Values should have size");
    if (initialPoints.dims[0] != initialValues.dims[0]) return 1;
    const int n = initialPoints.dims[0];
    if (n <= 0) return spatialDistributionInit(buffers, k, capacity, x, 0.0);
    const double *points = initialPoints.data;
    const double *values = initialValues.data;
    // A flat ring at the last point is stepped through the earlier points in reverse, each step
    // writing a new lower point; a first point at 0 gets an extra point at x+1e-13 before it.
    int result = spatialDistributionInit(buffers, k, capacity, x + points[n - 1], values[n - 1]);
    double out0 = 0.0, out1 = 0.0;
    for (int i = n - 2; i >= 0; --i) {
        if (i == 0 && points[0] == 0.0 && points[1] > 1e-13)
            spatialDistributionUpdate(buffers, values[0], values[0], x + 1e-13, 1, k, &out0, &out1, 1);
        spatialDistributionUpdate(buffers, values[i], values[i], x + points[i], 1, k, &out0, &out1, 1);
    }
    return result;
}

double *spatialDistribution(double *result, SpatialBuffer *buffers, int k, double in0, double in1, double x,
                            int positiveVelocity, int step) {
    double out0 = in0, out1 = in1;
    // The position is negated, so the ring's coordinate is -x.
    spatialDistributionUpdate(buffers, in0, in1, -x, positiveVelocity, k, &out0, &out1, step);
    if (result) {
        result[0] = out0;
        result[1] = out1;
    }
    return result;
}
