// Compaction and thinning of a full delay line (see delay_compaction.h).
// Both walk the older points from the newer end back, writing the points
// they keep packed towards that end; then the line's first point and the
// part compacted before go up behind them, and the freed blocks at the
// older end go back.
#include "solvers/delay_compaction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solvers/delay_line.h"

namespace {

// The newest points are left alone: a repeated or rejected step replaces
// them, and a point the integrator may still come back to is no point to
// merge.
constexpr int32_t kRecentKept = 64;

struct Point {
    double t, v;
};

Point pointAt(const DelayBuffer &b, int32_t i) { return {timeAt(b, i), valueAt(b, i)}; }

// Writes kept points from position `hi` down; tracks where the next goes.
class Packer {
public:
    Packer(DelayBuffer &b, int32_t hi) : b_(b), out_(hi + 1) {}
    bool keep(int32_t from) {
        --out_;
        if (from == out_) return true;
        const Point p = pointAt(b_, from);
        return putPoint(b_, out_, p.t, p.v);
    }
    int32_t next() const { return out_; }

private:
    DelayBuffer &b_;
    int32_t out_;
};

// The points [0, lo) go up behind the kept ones (which start at `packed`),
// and the freed points at the older end go. Returns the points freed.
int32_t closeUp(DelayBuffer &b, int32_t lo, int32_t packed, int32_t windowEnd) {
    const int32_t freed = packed - lo;
    if (freed <= 0) return 0;
    for (int32_t i = lo - 1; i >= 0; --i) {
        const Point p = pointAt(b, i);
        if (!putPoint(b, i + freed, p.t, p.v)) return -1;
    }
    const int32_t cursor = b.cursor;
    dropOldest(b, freed);
    // A cursor among the moved points is put at the oldest: a read finds its
    // point from anywhere.
    b.cursor = cursor > windowEnd ? cursor - freed : 0;
    return freed;
}

// The window of older points a pass works on: from `lo` (kept) to `hi`
// (kept), at most `slice` points; false when it holds nothing to drop.
bool olderWindow(const DelayBuffer &b, int32_t from, int32_t &lo, int32_t &hi, int32_t slice = INT32_MAX) {
    lo = std::max<int32_t>(from, 1);
    hi = b.head - kRecentKept;
    if (hi - lo >= slice) hi = lo + slice - 1;
    return hi - lo >= 2;
}

}  // namespace

bool olderPointsUncompacted(const DelayBuffer &b) {
    int32_t lo, hi;
    return olderWindow(b, b.line->compactedEnd - 1, lo, hi);
}

int32_t compactOlderPoints(DelayBuffer &b, double relTol, int32_t slice) {
    DelayLine *line = b.line;
    int32_t lo, hi;
    // The point that ended the last pass stays, as this pass's oldest.
    if (!olderWindow(b, line->compactedEnd - 1, lo, hi, slice)) return 0;
    const auto band = [relTol](double v) { return relTol * std::max(std::fabs(v), 1.0); };
    Packer packer(b, hi);
    if (!packer.keep(hi)) return -1;
    Point anchor = pointAt(b, hi);
    int32_t pending = -1;   // the farthest point the segment from the anchor may end at
    double low = -HUGE_VAL, high = HUGE_VAL;   // slopes (per second back) that pass every point between
    for (int32_t k = hi - 1; k >= lo;) {
        const Point p = pointAt(b, k);
        const double back = anchor.t - p.t;
        bool fits;
        if (back > 0) {
            const double slope = (p.v - anchor.v) / back;
            fits = slope >= low && slope <= high;
            if (fits) {
                low = std::max(low, (p.v - band(p.v) - anchor.v) / back);
                high = std::min(high, (p.v + band(p.v) - anchor.v) / back);
            }
        } else {
            // A point at the anchor's time (an event instant): merged where
            // both hold one value within the band, else a jump that stays.
            fits = pending < 0 && k != lo && std::fabs(p.v - anchor.v) <= band(p.v);
            if (fits) {
                --k;
                continue;
            }
        }
        if (fits && k != lo) {
            pending = k;
            --k;
            continue;
        }
        if (fits) pending = k;
        // The segment ends at the pending point (or, with none, this point
        // starts a segment of its own): kept, it is the next anchor.
        const int32_t kept = pending >= 0 ? pending : k;
        if (!packer.keep(kept)) return -1;
        anchor = pointAt(b, kept);
        low = -HUGE_VAL;
        high = HUGE_VAL;
        pending = -1;
        k = kept - 1;
    }
    const int32_t freed = closeUp(b, lo, packer.next(), hi);
    if (freed >= 0) line->compactedEnd = hi + 1 - freed;
    return freed;
}

int32_t thinOlderPoints(DelayBuffer &b) {
    int32_t lo, hi;
    if (!olderWindow(b, 1, lo, hi)) return 0;
    Packer packer(b, hi);
    if (!packer.keep(hi)) return -1;
    // Walks the points in units: one point, or the points of one time.
    int32_t unit = 0;
    for (int32_t k = hi - 1; k > lo;) {
        int32_t start = k;
        const double t = timeAt(b, k);
        while (start - 1 > lo && timeAt(b, start - 1) == t) --start;
        const bool drop = unit++ % 4 == 1;
        for (int32_t i = k; i >= start; --i)
            if (!drop && !packer.keep(i)) return -1;
        k = start - 1;
    }
    if (!packer.keep(lo)) return -1;
    const int32_t freed = closeUp(b, lo, packer.next(), hi);
    // What was compacted is now thinned: a later compaction starts anew.
    if (freed >= 0) b.line->compactedEnd = 0;
    return freed;
}
