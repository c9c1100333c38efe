// Compaction and thinning of a full delay line (see delay_compaction.h).
// A slice walks the older points forwards from the point the last slice
// ended at, writing the points it keeps packed behind that point, and stops
// where it has let a block's worth of points go: the points it let go then
// leave as whole blocks of the line's index, so that no slice moves the
// points before it, and each slice costs the same whatever the pass merged
// before it.
#include "solvers/delay_compaction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "solvers/delay_line.h"

namespace {

// The newest points are left alone: a repeated or rejected step replaces
// them, and a point the integrator may still come back to is no point to
// merge.
constexpr int32_t kRecentKept = 64;
// The points a slice lets go before it rewrites the line.
constexpr int32_t kSliceDrops = kDelayBlockPoints;
// The most kept points a slice lists as it walks.
constexpr int32_t kKeptListed = 256;

struct Point {
    double t, v;
};

Point pointAt(const DelayBuffer &b, int32_t i) { return {timeAt(b, i), valueAt(b, i)}; }

// The window of older points a pass works on: from `lo` (kept: the line's
// first point, or the point the last slice ended at) to `hi` (kept); false
// when it holds nothing to drop.
bool olderWindow(const DelayBuffer &b, int32_t &lo, int32_t &hi) {
    lo = std::max<int32_t>(b.line->compactedEnd - 1, 1);
    hi = b.head - kRecentKept;
    return hi - lo >= 2;
}

// A swinging door from `lo` (kept) to `last` (kept): keeps (through `keep`)
// the points that end a segment the line through passes within the band of
// every point between, and stops where `target` points have gone (a segment
// may end at any point it passes, so that the last one ends early where it
// would let more go). Returns the last point walked (kept); `dropped` the
// points let go.
template <class Keep>
int32_t doorWalk(const DelayBuffer &b, double relTol, int32_t lo, int32_t last, int32_t target, int32_t &dropped,
                 Keep keep) {
    const auto band = [relTol](double v) { return relTol * std::max(std::fabs(v), 1.0); };
    dropped = 0;
    int32_t from = lo;   // the segment's start
    Point anchor = pointAt(b, lo);
    int32_t pending = -1;   // the farthest point the segment may end at
    double low = -HUGE_VAL, high = HUGE_VAL;   // slopes (per second on) that pass every point between
    for (int32_t k = lo + 1; k <= last;) {
        const Point p = pointAt(b, k);
        const double ahead = p.t - anchor.t;
        bool fits;
        if (ahead > 0) {
            const double slope = (p.v - anchor.v) / ahead;
            fits = slope >= low && slope <= high;
            if (fits) {
                low = std::max(low, (p.v - band(p.v) - anchor.v) / ahead);
                high = std::min(high, (p.v + band(p.v) - anchor.v) / ahead);
            }
        } else {
            // A point at the anchor's time (an event instant): merged where
            // both hold one value within the band, else a jump that stays.
            fits = pending < 0 && k != last && std::fabs(p.v - anchor.v) <= band(p.v);
            if (fits) {
                ++k;
                continue;
            }
        }
        // A segment that lets enough go ends here, not at its farthest point.
        const bool enoughAlready = fits && dropped + (k - from - 1) >= target;
        if (fits && k != last && !enoughAlready) {
            pending = k;
            ++k;
            continue;
        }
        if (fits) pending = k;
        // The segment ends at the pending point (or, with none, this point
        // starts a segment of its own): kept, it is the next anchor.
        int32_t kept = pending >= 0 ? pending : k;
        const bool enough = dropped + (kept - from - 1) >= target;
        if (enough) kept = from + (target - dropped) + 1;
        dropped += kept - from - 1;
        anchor = pointAt(b, kept);
        keep(kept);
        if (enough) return kept;
        from = kept;
        low = -HUGE_VAL;
        high = HUGE_VAL;
        pending = -1;
        k = kept + 1;
    }
    return last;
}

// Lets one unit in four go, from the unit after `lo` (kept) to the one
// before `last` (kept): a unit is one point, or the points of one time, so
// that a kept event instant goes or stays whole (one that `lo` or `last`
// belongs to stays). Stops where `target` points have gone: a unit due to
// go that would let more go stays, and the single points after it go
// instead until the target is met, so that a slice lets exactly a block's
// worth go where it can (one short of it moves every later point of the
// line). Keeps through `keep`; returns the last point walked; `dropped` the
// points let go.
template <class Keep>
int32_t thinWalk(const DelayBuffer &b, int32_t lo, int32_t last, int32_t target, int32_t &dropped, Keep keep) {
    dropped = 0;
    int32_t unit = 0;
    bool owed = false;   // a unit due to go stayed, too large for what is left
    for (int32_t k = lo + 1; k < last;) {
        const double t = timeAt(b, k);
        int32_t end = k;
        while (end + 1 < last && timeAt(b, end + 1) == t) ++end;
        const int32_t size = end - k + 1;
        const bool whole = timeAt(b, k - 1) != t && timeAt(b, end + 1) != t;
        const bool due = unit++ % 4 == 1;
        const bool fits = whole && dropped + size <= target;
        if (due && whole && !fits) owed = true;
        if (fits && (due || (owed && size == 1))) {
            dropped += size;
            if (dropped == target) return end;
        } else {
            for (int32_t i = k; i <= end; ++i) keep(i);
        }
        k = end + 1;
    }
    keep(last);
    return last;
}

// One slice of a pass over the window (at most `slice` points of it): `walk`
// (lo, last, target, dropped, keep) says which points stay. The line is
// rewritten where a block's worth went, or where the walk reached the
// window's end (the points after it are the few newest, cheap to move down
// over what went); else, where `mayLeaveWhole`, it stays as it was and the
// next slice starts where this one ended (a thinning, which must make room,
// moves the later points down instead). False when memory for a shared
// block ran out.
template <class Walk>
bool passSlice(DelayBuffer &b, int32_t slice, bool mayLeaveWhole, Walk walk) {
    DelayLine *line = b.line;
    int32_t lo, hi;
    if (!olderWindow(b, lo, hi)) return true;
    const int32_t last = hi - lo >= slice ? lo + slice - 1 : hi;
    // The points kept, where few (a smooth input's): the rewrite then walks
    // no point again.
    std::array<int32_t, kKeptListed> listed;
    int32_t kept = 0, dropped = 0;
    const int32_t end = walk(lo, last, kSliceDrops, dropped, [&listed, &kept](int32_t i) {
        if (kept < kKeptListed) listed[kept] = i;
        ++kept;
    });
    if (dropped == 0 || (dropped < kSliceDrops && last < hi && mayLeaveWhole)) {
        line->compactedEnd = end + 1;
        return true;
    }
    // The kept points go behind `lo`, in order; a point is read before
    // anything is written where it lies.
    int32_t out = lo + 1;
    bool written = true;
    const auto keep = [&b, &out, &written](int32_t i) {
        if (i != out && written) written = putPoint(b, out, timeAt(b, i), valueAt(b, i));
        ++out;
    };
    if (kept <= kKeptListed)
        std::for_each(listed.begin(), listed.begin() + kept, keep);
    else
        walk(lo, last, kSliceDrops, dropped, keep);
    if (!written || !dropPointsAt(b, out, end + 1 - out)) return false;
    // The next slice starts from the last point kept.
    line->compactedEnd = out;
    // A cursor among the rewritten points is put at the oldest: a read finds
    // its point from anywhere.
    if (b.cursor > end)
        b.cursor -= dropped;
    else if (b.cursor > lo)
        b.cursor = 0;
    return true;
}

}  // namespace

bool olderPointsUncompacted(const DelayBuffer &b) {
    int32_t lo, hi;
    return olderWindow(b, lo, hi);
}

bool compactOlderPoints(DelayBuffer &b, double relTol, int32_t slice) {
    return passSlice(b, slice, true, [&b, relTol](int32_t lo, int32_t last, int32_t target, int32_t &dropped, auto keep) {
        return doorWalk(b, relTol, lo, last, target, dropped, keep);
    });
}

bool thinOlderPoints(DelayBuffer &b, int32_t slice) {
    // Instants of three points or more may leave a slice a few points
    // short of a block's worth.
    return passSlice(b, slice, false, [&b](int32_t lo, int32_t last, int32_t target, int32_t &dropped, auto keep) {
        return thinWalk(b, lo, last, target, dropped, keep);
    });
}
