// Delay buffers (dsblock5): a ring of (time, value) points per delay site.
// Continuous delays interpolate linearly at time - delayTime; discrete delays
// record changes only and return the value in force at time - delayTime. A
// ring holds every point a read can still reach: a full ring grows, and the
// points no read reaches any more are dropped at the instants the run never
// goes back before (delayForgetBefore). Only a ring at its most points thins
// its older part, keeping the jumps a read may reach.
#include "solvers/delay_buffers.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modeldata/model_data.h"
#include "support/messages.h"
#include "support/thread_context.h"

// Points a ring starts with: small, so that a record made only to build
// table objects or to take a state costs little; a ring grows from it.
const int32_t Buffersize = 1024;
// A 300 s delay keeps a point every 0.29 ms within 16 MiB; each line of a
// model may take that much, Korbisan2's six 96 MiB at the most.
const int32_t DelayRingMostPoints = 1 << 20;

namespace {

// Smallest ring the thinning of a full ring works with.
const int32_t kMinimumRing = 4;

// Least jump of a delay line's input, relative to the larger of its two
// values, that delayNextJump announces.
const double kJumpRelative = 1e-9;

int succ(const DelayBuffer &b, int i) { return i + 1 == b.Buffersize ? 0 : i + 1; }
int pred(const DelayBuffer &b, int i) { return i == 0 ? b.Buffersize - 1 : i - 1; }

bool indexValid(const DelayBuffer &b, int i) { return i >= 0 && i < b.Buffersize; }

// Index i lies in the valid part of the ring, tail..head.
bool inRing(const DelayBuffer &b, int i) {
    if (!indexValid(b, i)) return false;
    if (b.tail <= b.head) return i >= b.tail && i <= b.head;
    return i >= b.tail || i <= b.head;
}

// Points between tail and head, both included.
int pointCount(const DelayBuffer &b) { return (b.head - b.tail + b.Buffersize) % b.Buffersize + 1; }

// The cursor counted from the oldest point.
int cursorAt(const DelayBuffer &b) { return (b.cursor - b.tail + b.Buffersize) % b.Buffersize; }

// The points oldest first: times into `times`, values into `values`.
void readPoints(const DelayBuffer &b, double *times, double *values) {
    const int n = pointCount(b);
    const int first = std::min(n, b.Buffersize - b.tail);   // up to the ring's end
    std::memcpy(times, b.times + b.tail, first * sizeof(double));
    std::memcpy(values, b.values + b.tail, first * sizeof(double));
    std::memcpy(times + first, b.times, (n - first) * sizeof(double));
    std::memcpy(values + first, b.values, (n - first) * sizeof(double));
}

// How far back a read of the line reaches: the longest delay it declares or
// has read with. A delay read through the split store and read calls only
// tells its present delay.
double reachOf(const DelayBuffer &b) { return std::max(b.maxDelay, std::fabs(b.lastDelay)); }

// The buffer of delay site k, or null (after raising a model error) when k
// names no allocated buffer. When the buffers are those of the thread's
// current instance (md, null when none is bound), k is also checked against
// the model's number of delays.
DelayBuffer *bufferOf(DelayBuffer *buffers, int k, ModelData *md) {
    bool valid = buffers != nullptr && k >= 0;
    if (valid && md && buffers == mdDelayBuffers(md) && k >= md->dims.nDelays) valid = false;
    if (valid) {
        const DelayBuffer &b = buffers[k];
        valid = b.times && b.values && b.Buffersize >= kMinimumRing && indexValid(b, b.tail) &&
                indexValid(b, b.head) && indexValid(b, b.cursor);
    }
    if (valid) return &buffers[k];
    char message[200];
    std::snprintf(message, sizeof message, "Delay-Block No. %d has no buffer in vexilo/source/dsblock5\n", k);
    raiseError(message);
    return nullptr;
}

void freeRing(DelayBuffer &b) {
    std::free(b.times);
    std::memset(&b, 0, sizeof b);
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

// One pass of thinning over the older part of a full ring: of the points
// from tail up to e (70 % of the ring) each run of four keeps three, walking
// back from e. With `keepRecentInstants`, a point of a kept event instant
// (two points at one time) that a delay may still read, one within the
// reach of the newest point, stays although its turn to go has come: merging
// it would turn the delayed jump back into a ramp. Returns the points freed.
int thinPass(DelayBuffer &b, bool keepRecentInstants) {
    const int n = b.Buffersize;
    const int older = -(int)(-0.7 * n);  // trunc(0.7 * n)
    const int e = (b.tail + older) % n;
    const double oldestRead = b.times[b.head] - reachOf(b);
    int src = pred(b, e);
    int dst = src;
    int lastDst = b.tail;
    int freed = 0;
    double laterTime = b.times[e];   // the point after src before any was moved
    for (int i = 0; i < older; ++i) {
        const double t = b.times[src];
        const bool instant = t == laterTime || (src != b.tail && t == b.times[pred(b, src)]);
        const bool keep = i % 4 != 1 || (keepRecentInstants && instant && t >= oldestRead);
        if (keep) {
            b.times[dst] = t;
            b.values[dst] = b.values[src];
            lastDst = dst;
            dst = pred(b, dst);
        } else {
            ++freed;
        }
        laterTime = t;
        src = pred(b, src);
    }
    b.tail = lastDst;
    if (!inRing(b, b.cursor)) b.cursor = b.tail;
    return freed;
}

// Thins a full ring, keeping the event instants a delay may still read. A
// ring whose every point due to go belongs to such an instant is thinned
// like any other: the new point needs the room.
void thin(DelayBuffer &b) {
    if (thinPass(b, true) == 0) thinPass(b, false);
}

// Moves the ring into `capacity` points of new storage, its points first
// (tail 0); false when the storage cannot be had (nothing changed).
bool moveRing(DelayBuffer &b, int32_t capacity) {
    auto *ring = static_cast<double *>(std::malloc(2 * static_cast<size_t>(capacity) * sizeof(double)));
    if (!ring) return false;
    const int n = pointCount(b);
    const int cursor = cursorAt(b);
    readPoints(b, ring, ring + capacity);
    std::free(b.times);
    b.times = ring;
    b.values = ring + capacity;
    b.Buffersize = capacity;
    b.tail = 0;
    b.head = n - 1;
    b.cursor = cursor;
    return true;
}

// Twice the ring, up to the most points a ring keeps; false at the most
// points, or when the storage cannot be had (nothing changed).
bool grow(DelayBuffer &b) {
    return b.Buffersize < DelayRingMostPoints && moveRing(b, std::min(2 * b.Buffersize, DelayRingMostPoints));
}

// Told of a line at its most points that lets points go (see
// setDelayRingFullHook); registered once, before any instance runs.
DelayRingFullHook ringFullHook = nullptr;

void noteRingFull(const DelayBuffer &b, int k, const char *site) {
    if (ringFullHook != nullptr) ringFullHook(k, reachOf(b), site);
}

// The room for one more point in a full ring: twice the ring, or, at the
// most points a ring keeps, its older part thinned. Storage that cannot be
// had is out of memory, which ends the evaluation (the ring is thinned
// meanwhile, for a caller without an error trap).
void makeRoom(DelayBuffer &b, int k, const char *site) {
    if (grow(b)) return;
    if (b.Buffersize < DelayRingMostPoints) {
        char message[200];
        std::snprintf(message, sizeof message, "Failed to allocate memory for delay: Delay-Block No. %d holds %d points\n",
                      k, pointCount(b));
        thin(b);
        raiseOutOfMemory(message);
        return;
    }
    noteRingFull(b, k, site);
    thin(b);
}

// Adds a point after the newest one, making room in a full ring first;
// `site` names the delay where a read gave it.
void append(DelayBuffer &b, int k, double t, double v, const char *site = nullptr) {
    if (succ(b, b.head) == b.tail) makeRoom(b, k, site);
    b.head = succ(b, b.head);
    b.times[b.head] = t;
    b.values[b.head] = v;
}

// The ring holds points beyond the initial two (only used buffers take part
// in keeping an event instant).
bool inUse(const DelayBuffer &b) {
    return b.times && b.values && b.Buffersize >= kMinimumRing && indexValid(b, b.tail) && indexValid(b, b.head) &&
           indexValid(b, b.cursor) && b.head != b.tail;
}

// Keeps the value the recorded trajectory has at time t as a point of its own
// (see delayKeepInstant).
void keepInstant(DelayBuffer &b, int k, double t) {
    if (b.times[b.head] < t) return;   // nothing recorded at or after t: no value before t to keep
    // i: the first point at or after t.
    int i = b.head;
    while (i != b.tail && b.times[pred(b, i)] >= t) i = pred(b, i);
    if (i == b.tail) return;
    int last;     // the point after which the kept value goes
    double value;
    int copies;   // the kept value and the point later evaluations overwrite
    if (b.times[i] == t) {
        if (i != b.head && b.times[succ(b, i)] == t) return;   // the instant is kept already
        last = i;
        value = b.values[i];
        copies = 1;
    } else {
        last = pred(b, i);
        const double ta = b.times[last], tb = b.times[i];
        value = b.values[last] + (b.values[i] - b.values[last]) * (t - ta) / (tb - ta);
        copies = 2;
    }
    // Points after t (an integrator that stepped past the instant) stay: if
    // nothing changes at t the integration may go on from them.
    std::vector<double> laterTimes, laterValues;
    for (int j = last; j != b.head;) {
        j = succ(b, j);
        laterTimes.push_back(b.times[j]);
        laterValues.push_back(b.values[j]);
    }
    b.head = last;
    for (int c = 0; c < copies; ++c) append(b, k, t, value);
    for (size_t j = 0; j < laterTimes.size(); ++j) append(b, k, laterTimes[j], laterValues[j]);
    if (!inRing(b, b.cursor)) b.cursor = b.head;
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

// The last time s at which a read with delay d still lands at or before te,
// fl(s - d) <= te; none, HUGE_VAL, for a te that is not finite. A run's
// rings hold finite times (so does a restored image's), but a ring that held
// a kept instant at +inf would have the doubling steps below look for a
// double above +inf for ever. fl(s - d) never falls as s
// grows, so s is the boundary of a search over the doubles in their order:
// from te + d, a few roundings from it, steps that double in size find a
// double on the other side and halving closes in. Near zero, where the
// doubles crowd (te = -d), the boundary may lie 1e18 doubles from te + d; the
// search takes at most about 130 steps for any operands.
double lastReadBefore(double te, double d) {
    if (!std::isfinite(te)) return HUGE_VAL;
    const auto readsBefore = [&](int64_t key) { return fromOrderKey(key) - d <= te; };
    const int64_t lowest = orderKey(-HUGE_VAL), highest = orderKey(HUGE_VAL);
    const int64_t start = orderKey(te + d);
    // below: a key that reads at or before te; above: one that reads after
    // (-inf reads before and +inf after any finite te, so both exist).
    int64_t below, above;
    int64_t step = 1;
    if (readsBefore(start)) {
        below = start;
        for (;;) {
            above = below < highest - step ? below + step : highest;
            if (!readsBefore(above)) break;
            below = above;
            if (step < (INT64_C(1) << 61)) step *= 2;
        }
    } else {
        above = start;
        for (;;) {
            below = above > lowest + step ? above - step : lowest;
            if (readsBefore(below)) break;
            above = below;
            if (step < (INT64_C(1) << 61)) step *= 2;
        }
    }
    // The keys span more than an int64_t: their distance is taken unsigned.
    for (uint64_t apart = uint64_t(above) - uint64_t(below); apart > 1; apart = uint64_t(above) - uint64_t(below)) {
        const int64_t middle = int64_t(uint64_t(below) + apart / 2);
        (readsBefore(middle) ? below : above) = middle;
    }
    return fromOrderKey(below);
}

// Two values of one kept instant that differ by more than the evaluations
// before and after an event differ by for a signal that does not jump there
// (rounding, a non-linear solver that converges to a hair's breadth
// elsewhere: up to 1e-12 of the value in the heat-pump unit). Announcing
// those would only start the integrator again for nothing.
bool isJump(double before, double after) {
    return std::fabs(after - before) > kJumpRelative * std::fmax(std::fabs(before), std::fabs(after));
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
    for (int i = b.head; i != b.tail && b.times[i] >= from; i = pred(b, i)) {
        const int before = pred(b, i);
        if (b.times[before] == b.times[i] && isJump(b.values[before], b.values[i]))
            next = std::fmin(next, lastReadBefore(b.times[i], d));
    }
    return next;
}

}  // namespace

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
        if (buffers[k].times[buffers[k].head] >= time) return false;
        started = true;
    }
    return started;
}

void setDelayRingFullHook(DelayRingFullHook hook) { ringFullHook = hook; }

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
        const double reach = reachOf(b);
        const double oldestRead = time - reach;
        int second = succ(b, b.tail);
        while (second != b.head && b.tail != b.cursor && b.times[succ(b, second)] < oldestRead) {
            b.tail = second;
            second = succ(b, second);
        }
        // Nothing goes before the third point is out of reach; a line of two
        // points gets its third at `time` or later.
        next = std::fmin(next, (second != b.head ? b.times[succ(b, second)] : time) + reach);
    }
    return next;
}

int delayAllocate(DelayBuffer *buffers, int n, int bufferSize) {
    if (!buffers || n <= 0) return 0;
    for (int k = 0; k < n; ++k) {
        DelayBuffer &b = buffers[k];
        std::free(b.times);
        std::memset(&b, 0, sizeof b);
        double *ring = bufferSize > 0 ? static_cast<double *>(std::calloc(2 * (size_t)bufferSize, sizeof(double)))
                                      : nullptr;
        if (!ring) {
            for (int j = 0; j < k; ++j) freeRing(buffers[j]);
            char message[512];
            std::snprintf(message, sizeof message,
                          "Failed to allocate memory for delay.\n You might decrease the number of delays\n  or the "
                          "'double Buffersize=%d;' in vexilo/source/dsblock5\n",
                          bufferSize);
            raiseOutOfMemory(message);
            return 1;
        }
        b.times = ring;
        b.values = ring + bufferSize;
        b.Buffersize = bufferSize;
    }
    return 0;
}

bool delayRingFits(const DelayBuffer &d, const DelayBuffer &s) {
    return !s.times || s.Buffersize <= 0 || (d.times && d.Buffersize >= delayPointCount(s));
}

int delayPointCount(const DelayBuffer &b) { return b.times && b.Buffersize > 0 ? pointCount(b) : 0; }

int delayCursorAt(const DelayBuffer &b) { return cursorAt(b); }

void delayReadPoints(const DelayBuffer &b, double *times, double *values) {
    if (delayPointCount(b) > 0) readPoints(b, times, values);
}

void delayPutPoints(DelayBuffer &b, const double *times, const double *values, int n, int cursor) {
    std::memcpy(b.times, times, static_cast<size_t>(n) * sizeof(double));
    std::memcpy(b.values, values, static_cast<size_t>(n) * sizeof(double));
    b.tail = 0;
    b.head = n - 1;
    b.cursor = cursor;
}

int32_t delayRingSizeFor(int points) {
    int32_t size = Buffersize;
    while (size < points && size < DelayRingMostPoints) size = std::min(2 * size, DelayRingMostPoints);
    return std::max(size, static_cast<int32_t>(points));
}

namespace {

// Copies `s` into `d`, whose storage fits it (delayRingFits): its points
// first in `d`'s storage, which keeps its size.
void copyRing(DelayBuffer &d, const DelayBuffer &s) {
    if (!s.times || s.Buffersize <= 0) {
        freeRing(d);
        d = s;
        d.times = d.values = nullptr;
        return;
    }
    double *ring = d.times;
    const int32_t size = d.Buffersize;
    const int cursor = cursorAt(s);
    d = s;
    d.times = ring;
    d.values = ring + size;
    d.Buffersize = size;
    d.tail = 0;
    readPoints(s, d.times, d.values);
    d.head = pointCount(s) - 1;
    d.cursor = cursor;
}

}  // namespace

int delayCopy(DelayBuffer *destination, const DelayBuffer *source, int n) {
    if (!destination || !source || n <= 0) return 0;
    for (int k = 0; k < n; ++k) {
        DelayBuffer &d = destination[k];
        const DelayBuffer &s = source[k];
        if (!delayRingFits(d, s)) {
            std::free(d.times);
            // As large as the source's, so that the next copy of a line that
            // has not grown fits as well.
            d.times = static_cast<double *>(std::malloc(2 * (size_t)s.Buffersize * sizeof(double)));
            if (!d.times) {
                std::memset(&d, 0, sizeof d);
                return 1;
            }
            d.Buffersize = s.Buffersize;
        }
        copyRing(d, s);
    }
    return 0;
}

void delayCopyInto(DelayBuffer *destination, const DelayBuffer *source, int n) {
    if (!destination || !source) return;
    for (int k = 0; k < n; ++k) {
        assert(delayRingFits(destination[k], source[k]));
        copyRing(destination[k], source[k]);
    }
}

void delayFree(DelayBuffer *buffers, int n) {
    if (!buffers) return;
    for (int k = 0; k < n; ++k) freeRing(buffers[k]);
}

int delayInit(DelayBuffer *buffers, int k, double delayTime, int, double time, double value) {
    DelayBuffer *b = bufferOf(buffers, k, currentBlock());
    if (!b) return 1;
    b->lastDelay = delayTime;
    b->times[0] = time - std::fabs(delayTime) - 1e6;
    b->times[1] = time;
    b->values[0] = b->values[1] = value;
    b->tail = 0;
    b->head = b->cursor = 1;
    return 1;
}

namespace {

// The two halves of a continuous delay on a buffer that bufferOf has found:
// delayValue checks the buffer once for both, since each evaluation of the
// model stores into and reads from every continuous delay.
void storeInto(DelayBuffer &buffer, int k, double time, double value, const char *site) {
    DelayBuffer *b = &buffer;
    // Points after the new time are dropped and a point at it is replaced: a
    // repeated or rejected step overwrites its own points. At a kept event
    // instant only the second of its two points (the value after the event)
    // is replaced, so the value before the event stays. The oldest point
    // always stays.
    while (b->head != b->tail && b->times[b->head] > time) b->head = pred(*b, b->head);
    if (b->head != b->tail && b->times[b->head] == time) {
        b->values[b->head] = value;
        // A line that holds nothing but its start point gives the value
        // there for every time before it too: the value a delay returns
        // until its delay time has passed. An evaluation at the start time
        // that replaces the value (a host sets an input in initialisation
        // mode, after the line was started with the input's start value)
        // replaces that one as well, so that the delay of a constant is the
        // constant.
        if (b->head == succ(*b, b->tail)) b->values[b->tail] = value;
    } else {
        append(*b, k, time, value, site);
    }
    if (!inRing(*b, b->cursor)) b->cursor = b->head;
}

double interpolateIn(DelayBuffer &buffer, int k, double delayTime, double time, ModelData *md) {
    DelayBuffer *b = &buffer;
    b->lastDelay = delayTime;
    // The ring keeps what the longest read so far reaches, also where the
    // model declares no maximum (a negative delay reads ahead of the newest
    // point, which always stays).
    if (delayTime > b->maxDelay) b->maxDelay = std::fmin(delayTime, DBL_MAX);
    const double a = time - delayTime;
    checkLinearization(md);

    if (!inRing(*b, b->cursor)) b->cursor = b->head;
    if (a > b->times[b->head]) {
        b->cursor = b->head;
    } else if (a < b->times[b->tail]) {
        char message[400];
        std::snprintf(message, sizeof message,
                      "Extrapolation to past occured in Delay-Block No. %d: \nBuffersize(=%g) too small or "
                      "DelayTime(=%g sec) too big\nfor chosen simulation settings\nYou might increase the double "
                      "Buffersize=... in vexilo/source/dsblock5",
                      k, (double)b->Buffersize, delayTime);
        raiseError(message);
        return b->values[b->tail];
    } else if (a > b->times[b->cursor]) {
        while (b->cursor != b->head && a > b->times[b->cursor]) b->cursor = succ(*b, b->cursor);
    } else {
        while (b->cursor != b->tail && a <= b->times[b->cursor]) b->cursor = pred(*b, b->cursor);
        b->cursor = succ(*b, b->cursor);
    }
    if (b->cursor == b->tail) return b->values[b->cursor];
    const int before = pred(*b, b->cursor);
    const double ta = b->times[before], ya = b->values[before];
    const double tb = b->times[b->cursor], yb = b->values[b->cursor];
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
        b->lastDelay = delayTime;
        b->times[0] = time - std::fabs(delayTime) - 1e6;
        b->times[1] = time;
        b->values[0] = b->values[1] = value;
        b->tail = b->cursor = b->head = 0;
        if (initialised) *initialised = 1;
    }
    const double a = time - delayTime;
    if (event) {
        delayDiscreteStore(buffers, k, value, time);
        const int before = b->cursor;
        delayDiscreteLocate(buffers, k, a, nullptr);
        if (b->cursor != before && changed) *changed = 1;
    }
    const double diff = a - b->times[b->cursor];
    if (difference) *difference = diff;
    if (crossingPair) {
        crossingPair[0] = -diff;
        crossingPair[1] = b->cursor == b->head ? 1.0 : 1e-16 - (a - b->times[succ(*b, b->cursor)]);
    }
    return b->values[b->cursor];
}

void delayDiscreteStore(DelayBuffer *buffers, int k, double value, double time) {
    DelayBuffer *b = bufferOf(buffers, k, currentBlock());
    if (!b) return;
    while (b->head != b->tail && time <= b->times[b->head]) b->head = pred(*b, b->head);
    if (b->values[b->head] == value) {
        if (!inRing(*b, b->cursor)) b->cursor = b->head;
        return;
    }
    if (succ(*b, b->head) == b->tail) {
        // Every change a read may reach stays: the ring grows, and only at
        // its most points does the oldest change go.
        if (!grow(*b)) {
            if (b->Buffersize < DelayRingMostPoints) {
                raiseOutOfMemory("Failed to allocate memory for a discrete delay\n");
                return;
            }
            noteRingFull(*b, k, nullptr);
            b->tail = succ(*b, b->tail);
        }
    }
    b->head = succ(*b, b->head);
    b->times[b->head] = time;
    b->values[b->head] = value;
    if (!inRing(*b, b->cursor)) b->cursor = b->tail;
}

int delayDiscreteLocate(DelayBuffer *buffers, int k, double time, double *nextTime) {
    DelayBuffer *b = bufferOf(buffers, k, currentBlock());
    if (!b) return 0;
    if (!inRing(*b, b->cursor)) b->cursor = b->head;
    if (time >= b->times[b->head]) {
        b->cursor = b->head;
        return 0;
    }
    if (time < b->times[b->tail]) {
        char message[400];
        std::snprintf(message, sizeof message,
                      "Extrapolation to past occured in Delay-Block No. %d: \nBuffersize(=%g) too small or too many "
                      "changes for discrete variable\nfor chosen simulation settings\nYou might increase the double "
                      "Buffersize=... in vexilo/source/dsblock5",
                      k, (double)b->Buffersize);
        raiseError(message);
        return 1;
    }
    double found;
    if (time >= b->times[b->cursor]) {
        int next = succ(*b, b->cursor);
        while (b->cursor != b->head && b->times[next] <= time) {
            b->cursor = next;
            next = succ(*b, b->cursor);
        }
        found = b->times[next];
    } else {
        while (b->cursor != b->tail && b->times[b->cursor] > time) b->cursor = pred(*b, b->cursor);
        found = b->times[b->cursor];
    }
    if (nextTime) *nextTime = found;
    return 1;
}

// ---- lines a host may lengthen ----------------------------------------------------
// The ring keeps no more for them yet than for any line: what it holds is
// all a lengthening can reach.

void delayKeepForLengthening(DelayBuffer *, int) {}

double delayLongestAvailable(const DelayBuffer *buffers, int k, double time) {
    if (!buffers || k < 0 || !inUse(buffers[k])) return HUGE_VAL;   // not started: a read gives its start value
    const DelayBuffer &b = buffers[k];
    // delayInit puts the start point 1e6 s (and the delay) before the line's
    // first time; no later point lies that far from the next one.
    if (b.times[succ(b, b.tail)] - b.times[b.tail] >= 1e6) return HUGE_VAL;
    return time - b.times[b.tail];
}
