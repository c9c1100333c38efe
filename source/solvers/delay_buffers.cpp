// Delay buffers (dsblock5): a line of (time, value) points per delay site.
// Continuous delays interpolate linearly at time - delayTime; discrete delays
// record changes only and return the value in force at time - delayTime. A
// line holds every point a read can still reach: it grows a block at a
// time, and the points no read reaches any more are dropped at the instants
// the run never goes back before (delayForgetBefore). Only a line near its
// most points compacts its older part (within the run's tolerance) and,
// where it is full after that, thins it, keeping the jumps whole and saying
// so.
#include "solvers/delay_buffers.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "modeldata/model_data.h"
#include "solvers/delay_compaction.h"
#include "solvers/delay_line.h"
#include "support/messages.h"
#include "support/thread_context.h"

// A 300 s delay keeps a point every 0.29 ms within 16 MiB before it has to
// compact; each line of a model may take that much.
const int32_t DelayLineMostPoints = kDelayLineMostPoints;

namespace {

// Least jump of a delay line's input, relative to the larger of its two
// values, that delayNextJump announces.
const double kJumpRelative = 1e-9;
// The tolerance a full line compacts within where no run tells its own.
const double kDefaultTolerance = 1e-5;
// The most points one slice of a pass walks: a stretch this long that lets
// less than a block's worth go (a quarter of it) is left whole.
const int32_t kCompactionSlice = 16384;
// A pass under way takes a slice at every this many new points: a step
// adds a few points to each line its input feeds, and several lines fill
// at once (a slice at every second point took 0.2 ms steps at 1e-11 to 2-4
// ms where three lines filled).
const int32_t kPointsPerSlice = 4;
// A pass starts this many points before the line is full: one that frees
// nothing has then looked at the whole line (64 slices) well before the
// line needs room, so that a full line's first point only starts the
// thinning instead of walking every point, and one over a smooth input
// (256 slices, a block each) is well on its way.
const int32_t kCompactionLead = 1024;
// The share of its most points the points a line keeps take at the step
// its note advises: well below full, so that a run at that step merges
// without thinning, with room for steps that add a few more points than
// those measured.
const double kAdvisedShare = 0.8;

int32_t countOf(const DelayBuffer &b) { return b.head + 1; }

// How far back a read of the line reaches: the longest delay it declares or
// has read with. A delay read through the split store and read calls only
// tells its present delay.
double readReach(const DelayBuffer &b) { return std::max(b.maxDelay, std::fabs(b.lastDelay)); }
// How far back the line keeps its points: twice that for a line whose
// delay a host may lengthen.
double keptReach(const DelayBuffer &b) { return b.line->lengthening ? 2 * readReach(b) : readReach(b); }

bool recordValid(const DelayBuffer &b) {
    return b.line != nullptr && b.head >= 0 && b.head < DelayLineMostPoints && b.cursor >= 0 && b.cursor <= b.head;
}

// delayInit puts the start point 1e6 s (and the delay) before the line's
// first time, and no later point lies that far from the next: a line that
// still holds it gives its start value for every time before its start,
// however far back a read reaches.
bool holdsStartPoint(const DelayBuffer &b) { return b.head == 0 || timeAt(b, 1) - timeAt(b, 0) >= 1e6; }

// The buffer of delay site k, or null (after raising a model error) when k
// names no allocated buffer. When the buffers are those of the thread's
// current instance (md, null when none is bound), k is also checked against
// the model's number of delays.
DelayBuffer *bufferOf(DelayBuffer *buffers, int k, ModelData *md) {
    bool valid = buffers != nullptr && k >= 0;
    if (valid && md && buffers == mdDelayBuffers(md) && k >= md->dims.nDelays) valid = false;
    if (valid && recordValid(buffers[k])) return &buffers[k];
    char message[200];
    std::snprintf(message, sizeof message, "Delay-Block No. %d has no buffer in vexilo/source/dsblock5\n", k);
    raiseError(message);
    return nullptr;
}

// The thread's current block: the callers read it once for the buffer check
// and the linearisation check (in runtime code a thread-local read is a call).
ModelData *currentBlock() { return threadContext()->currentModelData; }

void checkLinearization(ModelData *md) {
    int32_t *iuser = globalIUSERFor(md);
    if (!iuser || iuser[IUSER_LINEARIZATION] != 2) return;
    if (!std::getenv("QVX_ENABLE_DELAY_LIN")) {
        raiseError(
            "A model using delay is linearized; the results would not be correct.\nIf you really want to get some "
            "results you can set the environment variable, QVX_ENABLE_DELAY_LIN, please contact support for more "
            "information.");
        return;
    }
    iuser[IUSER_LINEARIZATION] = 1;
}

// Told of a line at its most points that lets points go beyond the
// tolerance (see setDelayLineFullHook); registered once, before any
// instance runs.
DelayLineFullHook lineFullHook = nullptr;
DelayToleranceHook toleranceHook = nullptr;

double lineTolerance() {
    const double tolerance = toleranceHook != nullptr ? toleranceHook() : kDefaultTolerance;
    return std::isfinite(tolerance) && tolerance > 0 ? tolerance : kDefaultTolerance;
}

// By how much the line's points would have to lie farther apart for what
// it keeps to fit in kAdvisedShare of its most points, from how densely its
// newer half holds them (compacted, when a note asks): a line a host may
// lengthen keeps twice its reads' reach, and a step fitted to the reads'
// reach alone would fill it again.
double spacingFactor(const DelayBuffer &b) {
    const int32_t n = countOf(b);
    const int32_t middle = n / 2;
    const double span = timeAt(b, b.head) - timeAt(b, middle);
    if (!(span > 0)) return HUGE_VAL;
    const double needed = (n - middle) / span * keptReach(b);
    return std::max(needed / (kAdvisedShare * DelayLineMostPoints), 1.0);
}

void noteLineFull(const DelayBuffer &b, int k, const char *site) {
    if (lineFullHook != nullptr) lineFullHook(k, readReach(b), site, spacingFactor(b));
}

void outOfMemory(int k, const DelayBuffer &b) {
    char message[200];
    std::snprintf(message, sizeof message, "Failed to allocate memory for delay: Delay-Block No. %d holds %d points\n",
                  k, countOf(b));
    raiseOutOfMemory(message);
}

// Runs slices of the pass under way until the line has room for a point
// or the pass has looked at every older point. False when memory for a
// shared block ran out (said).
template <class Slice>
bool passUntilRoom(DelayBuffer &b, int k, Slice slice) {
    do {
        if (!olderPointsUncompacted(b)) return true;
        if (!slice()) {
            outOfMemory(k, b);
            return false;
        }
    } while (countOf(b) >= DelayLineMostPoints);
    return true;
}

// Room for one more point in a line near or at its most points: its older
// part compacted within the run's tolerance, and, where that leaves it full,
// thinned (said through the hook). Each pass goes a slice at a time, from
// the oldest points: a slice every few new points until none is left, and
// slices until one frees room where the line is full, so that no step walks
// the whole line (a full line of a million points took a 0.2 ms step 5-9
// ms, and a pass that moved the points merged before it 1-18 ms a step).
// False when memory for a shared block ran out (said) or no room was made.
bool compactionStep(DelayBuffer &b, int k, const char *site) {
    DelayLine *line = b.line;
    if (!line->thinning) {
        line->compacting = true;
        if (!passUntilRoom(b, k, [&b] { return compactOlderPoints(b, lineTolerance(), kCompactionSlice); })) return false;
        if (olderPointsUncompacted(b)) return true;
        line->compacting = false;
        // Where the pass made room, the next one (when the line nears its
        // most points again) looks at the points come since; a line full
        // after a pass has to thin.
        if (countOf(b) < DelayLineMostPoints) return true;
        noteLineFull(b, k, site);
        line->thinning = true;
        line->compactedEnd = 0;
    }
    // A thinning slice lets a block's worth go within some 16,384 points of
    // single points and instants of two; twice that leaves room for what
    // an uneven mix of them takes, so that only instants of three points or
    // more leave a slice short (which then costs a move of the later points).
    if (!passUntilRoom(b, k, [&b] { return thinOlderPoints(b, 2 * kCompactionSlice); })) return false;
    if (olderPointsUncompacted(b)) return true;
    // What was compacted is now thinned: a later compaction starts anew.
    line->thinning = false;
    line->compactedEnd = 0;
    return countOf(b) < DelayLineMostPoints;
}

// Adds a point after the newest one; false when memory ran out (said).
bool appendPoint(DelayBuffer &b, int k, double t, double v) {
    const int32_t n = countOf(b);
    if (!putPoint(b, n, t, v)) {
        outOfMemory(k, b);
        return false;
    }
    setRecordCount(b, n + 1);
    return true;
}

// The same for a continuous delay, making room first in a line near its
// most points; `site` names the delay where a read gave it.
bool append(DelayBuffer &b, int k, double t, double v, const char *site = nullptr) {
    const DelayLine *line = b.line;
    const int32_t n = countOf(b);
    const bool due = line->compacting || line->thinning || n >= DelayLineMostPoints - kCompactionLead;
    if ((n >= DelayLineMostPoints || (due && n % kPointsPerSlice == 0)) && !compactionStep(b, k, site)) return false;
    return appendPoint(b, k, t, v);
}

// Replaces the value of point i; false when memory ran out (said).
bool replaceValue(DelayBuffer &b, int k, int32_t i, double v) {
    if (putPoint(b, i, timeAt(b, i), v)) return true;
    outOfMemory(k, b);
    return false;
}

// The line holds points beyond its first (only used lines take part in
// keeping an event instant).
bool inUse(const DelayBuffer &b) { return recordValid(b) && b.head > 0; }

// The first point at or after `a`, among points 1..head, for a read between
// the first and the newest point: a read next to the cursor steps there,
// one farther off bisects.
int32_t firstAtOrAfter(const DelayBuffer &b, double a) {
    const int32_t last = b.head;
    int32_t c = std::clamp(b.cursor, 1, last);
    int32_t lo, hi;
    if (timeAt(b, c) >= a) {
        for (int step = 0; step < 4; ++step, --c)
            if (c == 1 || timeAt(b, c - 1) < a) return c;
        lo = 1;
        hi = c;
    } else {
        for (int step = 0; step < 4; ++step)
            if (timeAt(b, ++c) >= a) return c;
        lo = c + 1;
        hi = last;
    }
    while (lo < hi) {
        const int32_t middle = lo + (hi - lo) / 2;
        if (timeAt(b, middle) >= a)
            hi = middle;
        else
            lo = middle + 1;
    }
    return lo;
}

// The last point at or before `time` (the change in force then), for a
// time between the first and the newest point.
int32_t lastAtOrBefore(const DelayBuffer &b, double time) {
    int32_t lo = 0, hi = b.head;   // t[lo] <= time < t[hi]
    int32_t c = b.cursor;
    if (timeAt(b, c) <= time) {
        for (int step = 0; step < 4 && c + 1 < hi; ++step, ++c)
            if (timeAt(b, c + 1) > time) return c;
        lo = c;
    } else {
        for (int step = 0; step < 4 && c > 0; ++step)
            if (timeAt(b, --c) <= time) return c;
        hi = c;
    }
    while (hi - lo > 1) {
        const int32_t middle = lo + (hi - lo) / 2;
        if (timeAt(b, middle) <= time)
            lo = middle;
        else
            hi = middle;
    }
    return lo;
}

// Keeps the value the recorded trajectory has at time t as a point of its own
// (see delayKeepInstant).
void keepInstant(DelayBuffer &b, int k, double t) {
    if (timeAt(b, b.head) < t) return;   // nothing recorded at or after t: no value before t to keep
    // i: the first point at or after t.
    int32_t i = b.head;
    while (i != 0 && timeAt(b, i - 1) >= t) --i;
    if (i == 0) return;
    int32_t last;   // the point after which the kept value goes
    double value;
    int copies;     // the kept value and the point later evaluations overwrite
    if (timeAt(b, i) == t) {
        if (i != b.head && timeAt(b, i + 1) == t) return;   // the instant is kept already
        last = i;
        value = valueAt(b, i);
        copies = 1;
    } else {
        last = i - 1;
        const double ta = timeAt(b, last), tb = timeAt(b, i);
        const double va = valueAt(b, last);
        value = va + (valueAt(b, i) - va) * (t - ta) / (tb - ta);
        copies = 2;
    }
    // Points after t (an integrator that stepped past the instant) stay: if
    // nothing changes at t the integration may go on from them.
    std::vector<double> laterTimes, laterValues;
    for (int32_t j = last + 1; j <= b.head; ++j) {
        laterTimes.push_back(timeAt(b, j));
        laterValues.push_back(valueAt(b, j));
    }
    setPointCount(b, last + 1);
    for (int c = 0; c < copies; ++c)
        if (!append(b, k, t, value)) return;
    for (size_t j = 0; j < laterTimes.size(); ++j)
        if (!append(b, k, laterTimes[j], laterValues[j])) return;
    if (b.cursor > b.head) b.cursor = b.head;
}

}  // namespace

void delayKeepInstant(DelayBuffer *buffers, int n, double time) {
    if (!buffers || !std::isfinite(time)) return;
    for (int k = 0; k < n; ++k)
        if (inUse(buffers[k])) keepInstant(buffers[k], k, time);
}

namespace {

// Doubles as ordered integers: a < b exactly when orderKey(a) < orderKey(b),
// consecutive doubles have consecutive keys (both zeros have key 0), and the
// infinities close the range.
int64_t orderKey(double x) {
    int64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits < 0 ? -(bits & INT64_MAX) : bits;
}

double fromOrderKey(int64_t key) {
    const int64_t bits = key < 0 ? (-key) | INT64_MIN : key;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The last double x at which `holds` is true, for a `holds` that is true up
// to some double and false beyond it, true at -inf and false at +inf; `near`
// is a double a few roundings from that boundary. The doubles are searched
// in their order: from `near`, steps that double in size find a double on
// the other side and halving closes in. The boundary may lie 1e18 doubles
// from `near` (where the doubles crowd near zero); the search takes at most
// about 130 steps for any operands.
template <class Holds>
double lastWhere(double near, const Holds &holds) {
    const auto holdsAt = [&](int64_t key) { return holds(fromOrderKey(key)); };
    const int64_t lowest = orderKey(-HUGE_VAL), highest = orderKey(HUGE_VAL);
    const int64_t start = orderKey(near);
    // below: a key where it holds; above: one where it does not.
    int64_t below, above;
    int64_t step = 1;
    if (holdsAt(start)) {
        below = start;
        for (;;) {
            above = below < highest - step ? below + step : highest;
            if (!holdsAt(above)) break;
            below = above;
            if (step < (INT64_C(1) << 61)) step *= 2;
        }
    } else {
        above = start;
        for (;;) {
            below = above > lowest + step ? above - step : lowest;
            if (holdsAt(below)) break;
            above = below;
            if (step < (INT64_C(1) << 61)) step *= 2;
        }
    }
    // The keys span more than an int64_t: their distance is taken unsigned.
    for (uint64_t apart = uint64_t(above) - uint64_t(below); apart > 1; apart = uint64_t(above) - uint64_t(below)) {
        const int64_t middle = int64_t(uint64_t(below) + apart / 2);
        (holdsAt(middle) ? below : above) = middle;
    }
    return fromOrderKey(below);
}

// The last time s at which a read with delay d still lands at or before te,
// fl(s - d) <= te (fl(s - d) never falls as s grows); none, HUGE_VAL, for a
// te that is not finite. A run's lines hold finite times (so does a restored
// image's), but a line that held a kept instant at +inf would have the
// search look for a double above +inf for ever.
double lastReadBefore(double te, double d) {
    if (!std::isfinite(te)) return HUGE_VAL;
    return lastWhere(te + d, [&](double s) { return s - d <= te; });
}

// Two values of one kept instant that differ by more than the evaluations
// before and after an event differ by for a signal that does not jump there
// (rounding, a non-linear solver that converges to a hair's breadth
// elsewhere: up to 1e-12 of the value in the heat-pump unit). Announcing
// those would only start the integrator again for nothing.
bool isJump(double before, double after, double relative = kJumpRelative) {
    return std::fabs(after - before) > relative * std::fmax(std::fabs(before), std::fabs(after));
}

// The next such time of one line (see delayNextJump). Its reads after `time`
// land at or after fl(time' - d), time' the next time after `time`: only the
// jumps from there on are ahead, and the walk back from the newest point
// stops before older ones.
double nextJumpOf(const DelayBuffer &b, double time) {
    const double d = b.lastDelay;
    if (!inUse(b) || !(d > 0) || !std::isfinite(d)) return HUGE_VAL;
    const double from = std::nextafter(time, HUGE_VAL) - d;
    double next = HUGE_VAL;
    for (int32_t i = b.head; i != 0 && timeAt(b, i) >= from; --i) {
        if (timeAt(b, i - 1) == timeAt(b, i) && isJump(valueAt(b, i - 1), valueAt(b, i)))
            next = std::fmin(next, lastReadBefore(timeAt(b, i), d));
    }
    return next;
}

// The next such time of one line among the jumps whose instant a read at
// `horizon` or before may land on (see delayNextJumpBy).
double nextJumpBy(const DelayBuffer &b, double time, double horizon, double relative) {
    const double d = b.lastDelay;
    if (!inUse(b) || !(d > 0) || !std::isfinite(d)) return HUGE_VAL;
    const double from = std::nextafter(time, HUGE_VAL) - d;
    const double to = horizon - d;
    if (!(from <= timeAt(b, b.head)) || !(to >= from)) return HUGE_VAL;
    // The first point a read after `time` may land on, then the instants
    // up to the horizon's read: the first jump among them is the next.
    int32_t i = from <= timeAt(b, 1) ? 1 : firstAtOrAfter(b, from);
    for (++i; i <= b.head && timeAt(b, i) <= to; ++i)
        if (timeAt(b, i - 1) == timeAt(b, i) && isJump(valueAt(b, i - 1), valueAt(b, i), relative))
            return lastReadBefore(timeAt(b, i), d);
    return HUGE_VAL;
}

}  // namespace

double delayNextJumpBy(const DelayBuffer *buffers, int n, double time, double horizon, double relative) {
    double next = HUGE_VAL;
    if (!buffers || !std::isfinite(time)) return next;
    relative = std::fmax(relative, kJumpRelative);
    for (int k = 0; k < n; ++k) next = std::fmin(next, nextJumpBy(buffers[k], time, horizon, relative));
    return next;
}

double delayNextJump(const DelayBuffer *buffers, int n, double time) {
    double next = HUGE_VAL;
    if (!buffers || !std::isfinite(time)) return next;
    for (int k = 0; k < n; ++k) next = std::fmin(next, nextJumpOf(buffers[k], time));
    return next;
}

bool delayNoneReached(const DelayBuffer *buffers, int n, double time) {
    if (!buffers) return false;
    bool started = false;
    for (int k = 0; k < n; ++k) {
        if (!inUse(buffers[k])) continue;
        if (timeAt(buffers[k], buffers[k].head) >= time) return false;
        started = true;
    }
    return started;
}

void setDelayLineFullHook(DelayLineFullHook hook) { lineFullHook = hook; }
void setDelayToleranceHook(DelayToleranceHook hook) { toleranceHook = hook; }

double delayForgetBefore(DelayBuffer *buffers, int n, double time) {
    double next = HUGE_VAL;
    if (!buffers || !std::isfinite(time)) return -HUGE_VAL;
    for (int k = 0; k < n; ++k) {
        DelayBuffer &b = buffers[k];
        if (!inUse(b)) continue;
        // A read at `time` or later lands at or after `oldestRead`; it takes
        // the last point before that (and a discrete line the change in
        // force, at its cursor, or a later one). One more point before it
        // stays, so that a line only ever holds two points right after its
        // start, which an evaluation at the start time replaces together
        // (storeInto): at `time` or later no evaluation finds the newer of
        // two points that lie before `oldestRead`.
        const double reach = keptReach(b);
        const double oldestRead = time - reach;
        int32_t drop = 0;
        while (drop + 1 != b.head && drop != b.cursor && timeAt(b, drop + 2) < oldestRead) ++drop;
        if (drop > 0) dropOldest(b, drop);
        // Nothing goes before the third point is out of reach; a line of two
        // points gets its third at `time` or later.
        next = std::fmin(next, (1 != b.head ? timeAt(b, 2) : time) + reach);
    }
    return next;
}

bool delayAllocate(DelayBuffer *buffers, int n) {
    if (!buffers || n <= 0) return true;
    for (int k = 0; k < n; ++k) {
        DelayBuffer &b = buffers[k];
        freeDelayLine(b.line);
        std::memset(&b, 0, sizeof b);
        b.line = newDelayLine();
        if (!b.line) {
            for (int j = 0; j < k; ++j) delayFree(&buffers[j], 1);
            raiseOutOfMemory("Failed to allocate memory for delay.\n You might decrease the number of delays\n");
            return false;
        }
        setRecordCount(b, 1);
    }
    return true;
}

bool delayLineFits(const DelayBuffer &to, const DelayBuffer &from) { return from.line == nullptr || to.line != nullptr; }

int delayPointCount(const DelayBuffer &b) { return pointsOf(b); }

int delayCursorAt(const DelayBuffer &b) { return b.cursor; }

void delayReadPoints(const DelayBuffer &b, double *times, double *values) {
    const int32_t n = pointsOf(b);
    for (int32_t i = 0; i < n;) {
        int32_t slot;
        const DelayBlock *block = blockAt(b.line, i, slot);
        const int32_t m = std::min(n - i, kDelayBlockPoints - slot);
        const DelayPoint *points = blockPoints(block) + slot;
        for (int32_t k = 0; k < m; ++k) {
            times[i + k] = points[k].t;
            values[i + k] = points[k].v;
        }
        i += m;
    }
}

DelayLine *delayStorageFor(const DelayBuffer &b, int points, bool &failed, DelayLine **spare) {
    failed = false;
    if (lineTakesWithoutAllocating(b.line, points)) return nullptr;
    if (spare != nullptr && lineTakesWithoutAllocating(*spare, points)) return std::exchange(*spare, nullptr);
    DelayLine *storage = newDelayLineFor(points);
    failed = storage == nullptr;
    return storage;
}

DelayLine *delayTakeStorage(DelayBuffer &b, DelayLine *storage) {
    // What the model marked the line for stays with it.
    if (b.line != nullptr) storage->lengthening = b.line->lengthening;
    DelayLine *own = std::exchange(b.line, storage);
    setRecordCount(b, 0);
    b.cursor = 0;
    return own;
}

void delayFreeStorage(DelayLine *storage) { freeDelayLine(storage); }

DelayMerge delayMergeOf(const DelayBuffer &b) {
    return {b.line->compactedEnd, b.line->compacting, b.line->thinning};
}

void delayPutPoints(DelayBuffer &b, const double *times, const double *values, int n, int cursor,
                    DelayMerge merge) {
    assert(merge.compactedEnd >= 0 && merge.compactedEnd <= n);
    fillLine(b, times, values, n);
    b.tail = 0;
    b.cursor = cursor;
    b.line->compactedEnd = merge.compactedEnd;
    b.line->compacting = merge.compacting;
    b.line->thinning = merge.thinning;
}

void delayKeepForLengthening(DelayBuffer *buffers, int k) {
    if (buffers && k >= 0 && buffers[k].line) buffers[k].line->lengthening = true;
}

double delayLongestAvailable(const DelayBuffer *buffers, int k, double earliest) {
    if (!buffers || k < 0 || !recordValid(buffers[k])) return HUGE_VAL;
    const DelayBuffer &b = buffers[k];
    if (holdsStartPoint(b)) return HUGE_VAL;
    // A read at t with delay d lands at fl(t - d), which never falls as t
    // grows: the reads from `earliest` on find what they need when the
    // one at `earliest` does, in the read's own arithmetic. A time that is
    // not finite (no run evaluates there) gives no such delay.
    const double oldest = timeAt(b, 0);
    if (!std::isfinite(earliest)) return -HUGE_VAL;
    return lastWhere(earliest - oldest, [&](double d) { return earliest - d >= oldest; });
}

namespace {

// Makes `d` hold what `s` holds (d has a line object where s has one).
void copyLine(DelayBuffer &d, const DelayBuffer &s) {
    DelayLine *line = d.line;
    if (s.line == nullptr) {
        freeDelayLine(line);
        d = s;
        return;
    }
    shareLine(d, s);
    d = s;
    d.line = line;
}

}  // namespace

bool delayCopy(DelayBuffer *destination, const DelayBuffer *source, int n) {
    if (!destination || !source || n <= 0) return true;
    for (int k = 0; k < n; ++k) {
        DelayBuffer &d = destination[k];
        if (!delayLineFits(d, source[k])) {
            d.line = newDelayLineFor(0);
            if (!d.line) return false;
        }
        copyLine(d, source[k]);
    }
    return true;
}

void delayCopyInto(DelayBuffer *destination, const DelayBuffer *source, int n) {
    if (!destination || !source) return;
    for (int k = 0; k < n; ++k) {
        assert(delayLineFits(destination[k], source[k]));
        copyLine(destination[k], source[k]);
    }
}

void delayFree(DelayBuffer *buffers, int n) {
    if (!buffers) return;
    for (int k = 0; k < n; ++k) {
        freeDelayLine(buffers[k].line);
        std::memset(&buffers[k], 0, sizeof buffers[k]);
    }
}

namespace {

// A line's start: its value for every time before `time` (as far back as a
// delay reaches, and a long way beyond it), and at `time`.
bool startLine(DelayBuffer &b, int k, double delayTime, double time, double value, int points) {
    b.lastDelay = delayTime;
    setPointCount(b, 1);
    b.cursor = 0;
    if (!putPoint(b, 0, points == 2 ? time - std::fabs(delayTime) - 1e6 : time, value)) {
        outOfMemory(k, b);
        return false;
    }
    if (points == 2 && !append(b, k, time, value)) return false;
    b.cursor = b.head;
    return true;
}

}  // namespace

int delayInit(DelayBuffer *buffers, int k, double delayTime, int, double time, double value) {
    DelayBuffer *b = bufferOf(buffers, k, currentBlock());
    if (!b) return 1;
    startLine(*b, k, delayTime, time, value, 2);
    return 1;
}

namespace {

// The two halves of a continuous delay on a buffer that bufferOf has found:
// delayValue checks the buffer once for both, since each evaluation of the
// model stores into and reads from every continuous delay.
void storeInto(DelayBuffer &b, int k, double time, double value, const char *site) {
    // Points after the new time are dropped and a point at it is replaced: a
    // repeated or rejected step overwrites its own points. At a kept event
    // instant only the second of its two points (the value after the event)
    // is replaced, so the value before the event stays. The oldest point
    // always stays.
    int32_t head = b.head;
    while (head != 0 && timeAt(b, head) > time) --head;
    if (head != b.head) setPointCount(b, head + 1);
    if (head != 0 && timeAt(b, head) == time) {
        if (!replaceValue(b, k, head, value)) return;
        // A line that holds nothing but its start point gives the value
        // there for every time before it too: the value a delay returns
        // until its delay time has passed. An evaluation at the start time
        // that replaces the value (a host sets an input in initialisation
        // mode, after the line was started with the input's start value)
        // replaces that one as well, so that the delay of a constant is the
        // constant.
        if (head == 1 && !replaceValue(b, k, 0, value)) return;
    } else {
        append(b, k, time, value, site);
    }
    if (b.cursor > b.head) b.cursor = b.head;
}

// A read before the oldest point a line still holds: what the line holds,
// and what a host can do about it.
void sayReadTooFarBack(int k, const DelayBuffer &b, const char *what) {
    char message[600];
    std::snprintf(message, sizeof message,
                  "Extrapolation to past occured in Delay-Block No. %d: \n%s\nfor chosen simulation settings\n"
                  "The line holds its points from t = %.17g s on only: a delay lengthened during the run reaches "
                  "no farther back than that; start the run again (or restore a state) with the longer delay",
                  k, what, timeAt(b, 0));
    raiseError(message);
}

double interpolateIn(DelayBuffer &b, int k, double delayTime, double time, ModelData *md) {
    b.lastDelay = delayTime;
    // The line keeps what the longest read so far reaches, also where the
    // model declares no maximum (a negative delay reads ahead of the newest
    // point, which always stays).
    if (delayTime > b.maxDelay) b.maxDelay = std::fmin(delayTime, DBL_MAX);
    const double a = time - delayTime;
    checkLinearization(md);

    if (b.head == 0) {
        b.cursor = 0;
        return valueAt(b, 0);
    }
    if (a > timeAt(b, b.head)) {
        b.cursor = b.head;
    } else if (a < timeAt(b, 0)) {
        if (holdsStartPoint(b)) {
            b.cursor = 1;
            return valueAt(b, 0);
        }
        char what[80];
        std::snprintf(what, sizeof what, "DelayTime(=%g sec) too big", delayTime);
        sayReadTooFarBack(k, b, what);
        return valueAt(b, 0);
    } else {
        b.cursor = firstAtOrAfter(b, a);
    }
    const int32_t before = b.cursor - 1;
    const double ta = timeAt(b, before), ya = valueAt(b, before);
    const double tb = timeAt(b, b.cursor), yb = valueAt(b, b.cursor);
    if (tb == ta) return yb;   // beyond a kept event instant at the newest point
    return ya + (yb - ya) * (a - ta) / (tb - ta);
}

}  // namespace

double delayValue(DelayBuffer *buffers, int k, double delayTime, double delayMax, double time, double value,
                  const char *siteText) {
    if (delayTime > 1.00001 * delayMax) {
        char message[600];
        std::snprintf(message, sizeof message, "Delay time %g exceeded maximum delay time %g in \"%.400s\"\n",
                      delayTime, delayMax, siteText ? siteText : "");
        raiseError(message);
        return value;
    }
    ModelData *md = currentBlock();
    DelayBuffer *b = bufferOf(buffers, k, md);
    if (!b) return value;
    if (delayMax > b->maxDelay && std::isfinite(delayMax)) b->maxDelay = delayMax;
    storeInto(*b, k, time, value, siteText);
    return interpolateIn(*b, k, delayTime, time, md);
}

double delayStore(DelayBuffer *buffers, int k, double time, double value) {
    DelayBuffer *b = bufferOf(buffers, k, currentBlock());
    if (!b) return value;
    storeInto(*b, k, time, value, nullptr);
    return value;
}

double delayInterpolate(DelayBuffer *buffers, int k, double delayTime, double time) {
    ModelData *md = currentBlock();
    DelayBuffer *b = bufferOf(buffers, k, md);
    if (!b) return 0.0;
    return interpolateIn(*b, k, delayTime, time, md);
}

double delayDiscrete(DelayBuffer *buffers, double value, double delayTime, int32_t *initialised, int k, int,
                     double time, int event, double *difference, double *, double *, double *, double *crossingPair,
                     int32_t *changed) {
    DelayBuffer *b = bufferOf(buffers, k, currentBlock());
    if (!b) return value;
    if (!initialised || !*initialised) {
        if (!startLine(*b, k, delayTime, time - std::fabs(delayTime) - 1e6, value, 1)) return value;
        b->cursor = 0;
        if (initialised) *initialised = 1;
    }
    // The line keeps what the longest read so far reaches.
    b->lastDelay = delayTime;
    if (delayTime > b->maxDelay) b->maxDelay = std::fmin(delayTime, DBL_MAX);
    const double a = time - delayTime;
    if (event) {
        delayDiscreteStore(buffers, k, value, time);
        const int before = b->cursor;
        delayDiscreteLocate(buffers, k, a, nullptr);
        if (b->cursor != before && changed) *changed = 1;
    }
    const double diff = a - timeAt(*b, b->cursor);
    if (difference) *difference = diff;
    if (crossingPair) {
        crossingPair[0] = -diff;
        crossingPair[1] = b->cursor == b->head ? 1.0 : 1e-16 - (a - timeAt(*b, b->cursor + 1));
    }
    return valueAt(*b, b->cursor);
}

void delayDiscreteStore(DelayBuffer *buffers, int k, double value, double time) {
    DelayBuffer *b = bufferOf(buffers, k, currentBlock());
    if (!b) return;
    int32_t head = b->head;
    while (head != 0 && time <= timeAt(*b, head)) --head;
    if (head != b->head) setPointCount(*b, head + 1);
    if (b->cursor > b->head) b->cursor = b->head;
    if (valueAt(*b, b->head) == value) return;
    if (countOf(*b) >= DelayLineMostPoints) {
        // Every change a read may reach stays until the line is full; then
        // the oldest change after the start goes (the start value holds on
        // until the next one), and the host hears of it.
        noteLineFull(*b, k, nullptr);
        if (!putPoint(*b, 1, timeAt(*b, 0), valueAt(*b, 0))) {
            outOfMemory(k, *b);
            return;
        }
        dropOldest(*b, 1);
    }
    appendPoint(*b, k, time, value);
}

int delayDiscreteLocate(DelayBuffer *buffers, int k, double time, double *nextTime) {
    DelayBuffer *b = bufferOf(buffers, k, currentBlock());
    if (!b) return 0;
    if (time >= timeAt(*b, b->head)) {
        b->cursor = b->head;
        return 0;
    }
    if (time < timeAt(*b, 0)) {
        sayReadTooFarBack(k, *b, "too many changes for discrete variable");
        return 1;
    }
    // Forward, the next change's time; back, the time of the change found.
    const bool forward = time >= timeAt(*b, b->cursor);
    b->cursor = lastAtOrBefore(*b, time);
    if (nextTime) *nextTime = forward ? timeAt(*b, b->cursor + 1) : timeAt(*b, b->cursor);
    return 1;
}
