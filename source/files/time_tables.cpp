// Time tables: outputs as functions of time, and the time events at their
// interval boundaries or discontinuities.
#include "files/time_tables.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "files/table_interpolation.h"
#include "support/messages.h"
#include "support/modelica_utilities.h"

namespace {

struct Rows {
    const ExternalCombiTimeTable *o;
    double x(size_t k) const { return o->table[k * o->columnCount]; }
    double y(size_t k, size_t col) const { return o->table[k * o->columnCount + col]; }
};

bool isBoundaryKind(int32_t kind, const Rows &t, size_t k) {
    bool jump = tableNearlyEqual(t.x(k), t.x(k - 1)) != 0;
    return kind == TABLE_EVENTS_ALWAYS ? !jump : jump;
}

// Counts the boundaries among rows 1..last (running from tMin).
size_t boundariesUpTo(const ExternalCombiTimeTable *o, size_t last) {
    Rows t{o};
    size_t n = o->rowCount;
    double tMax = t.x(n - 1), tE = t.x(0);
    size_t count = 0;
    if (o->timeEventKind != TABLE_EVENTS_ALWAYS && o->timeEventKind != TABLE_EVENTS_AT_DISCONTINUITIES) return 0;
    for (size_t k = 1; k <= last && k < n; ++k) {
        double xk = t.x(k);
        if (xk > tE && !tableNearlyEqual(xk, tMax) && isBoundaryKind(o->timeEventKind, t, k)) {
            ++count;
            tE = xk;
        }
    }
    return count;
}

bool buildEventIntervals(ExternalCombiTimeTable *o) {
    Rows t{o};
    size_t n = o->rowCount;
    int32_t kind = o->timeEventKind;
    o->eventsPerPeriod = 1 + boundariesUpTo(o, n - 1);
    std::free(o->eventIntervals);
    o->eventIntervals = static_cast<EventInterval *>(std::calloc(o->eventsPerPeriod, sizeof(EventInterval)));
    if (o->eventIntervals == nullptr) return false;
    EventInterval *E = o->eventIntervals;
    if (kind != TABLE_EVENTS_ALWAYS && kind != TABLE_EVENTS_AT_DISCONTINUITIES) {
        E[0] = {0, n - 1};
        return true;
    }
    size_t e = 0;
    double tE = t.x(0);
    for (size_t k = 1; k < n && e < o->eventsPerPeriod; ++k) {
        double xk = t.x(k);
        bool jump = tableNearlyEqual(xk, t.x(k - 1)) != 0;
        if (kind == TABLE_EVENTS_ALWAYS) {
            if (xk <= tE) E[e].endRow = k;
            else if (jump) E[e].startRow = k;
            else {
                E[e].startRow = k - 1;
                E[e].endRow = k;
                ++e;
                tE = xk;
            }
        } else {
            if (xk <= tE) E[e].startRow = k;
            else if (!jump) E[e].endRow = k;
            else {
                E[e].endRow = k - 1;
                ++e;
                tE = xk;
                if (e < o->eventsPerPeriod) E[e].startRow = k;
            }
        }
    }
    return true;
}

bool periodic(const ExternalCombiTimeTable *o) { return o->extrapolation == TABLE_PERIODIC; }

bool smooth(int32_t s) { return s == TABLE_AKIMA || s == TABLE_FRITSCH_BUTLAND || s == TABLE_STEFFEN; }

// Locates t from scratch (eventInterval 0).
double locateEvent(ExternalCombiTimeTable *o, double t) {
    Rows rows{o};
    size_t n = o->rowCount;
    double tMin = rows.x(0), tMax = rows.x(n - 1), T = tMax - tMin;
    double te = t - o->shiftTime;
    double result = tMax;
    size_t r = n - 1, q = 0;
    if (periodic(o)) {
        double p = std::floor((te - tMin) / T);
        o->periodOffset = p * T;
        // Near the largest doubles the offset may overflow; the wrapped time
        // stays right, and the event then lies beyond what doubles can tell.
        if (!std::isfinite(o->periodOffset)) o->periodOffset = 0;
        double shifted = te - o->periodOffset;
        te = wrapIntoPeriod(std::isfinite(shifted) ? shifted : te, tMin, tMax);
        r = searchRowInterval(o->table, n, o->columnCount, o->lastRow, te + 1e-10 * T);
        q = r < n - 1 ? r : n - 1;
        o->eventInterval = 1;
    } else if (te >= tMax) {
        o->eventInterval = o->eventsPerPeriod + 1;
        result = DBL_MAX;
    } else if (te < tMin) {
        o->eventInterval = 1;
        result = tMin;
    } else if (!smooth(o->smoothness)) {
        r = searchRowInterval(o->table, n, o->columnCount, o->lastRow, te + 1e-10 * T);
        o->eventInterval = 2;
        q = r < n - 1 ? r : n - 1;
    }
    int32_t kind = o->timeEventKind;
    if (kind == TABLE_EVENTS_ALWAYS || kind == TABLE_EVENTS_AT_DISCONTINUITIES) {
        for (size_t k = r + 1; k + 2 <= n; ++k) {
            double xk = rows.x(k);
            bool jump = tableNearlyEqual(xk, rows.x(k + 1)) != 0;
            if (xk > te && (kind == TABLE_EVENTS_ALWAYS ? !jump : jump)) {
                result = xk;
                break;
            }
        }
        o->eventInterval += boundariesUpTo(o, q);
    }
    if (periodic(o)) {
        result += o->periodOffset;
        if (o->eventInterval == o->eventsPerPeriod && std::isfinite(o->periodOffset + T)) o->periodOffset += T;
    }
    if (result < DBL_MAX) result += o->shiftTime;
    return result;
}

// Moves on from the located interval until the event lies after t.
double advanceEvent(ExternalCombiTimeTable *o, double t) {
    Rows rows{o};
    size_t n = o->rowCount;
    double tMax = rows.x(n - 1), T = tMax - rows.x(0);
    double result = -DBL_MAX;
    // A period holds eventsPerPeriod events, so a time further ahead than
    // that is located anew instead of stepped to.
    for (size_t steps = 0; steps <= 2 * o->eventsPerPeriod + 1; ++steps) {
        if (periodic(o)) {
            size_t k = o->eventInterval % o->eventsPerPeriod + 1;
            o->eventInterval = k;
            if (k == o->eventsPerPeriod) {
                result = o->periodOffset + tMax + o->shiftTime;
                if (std::isfinite(o->periodOffset + T)) o->periodOffset += T;
            } else {
                result = rows.x(o->eventIntervals[k - 1].endRow) + o->periodOffset + o->shiftTime;
            }
        } else {
            size_t k = o->eventInterval;
            if (k <= o->eventsPerPeriod) {
                result = rows.x(o->eventIntervals[k - 1].endRow) + o->shiftTime;
                o->eventInterval = k + 1;
            } else {
                result = DBL_MAX;
            }
        }
        if (result > t || result >= DBL_MAX) return result;
    }
    o->eventInterval = 0;
    return locateEvent(o, t);
}

// Back to an object that no query has located yet.
void forgetLocation(ExternalCombiTimeTable *o) {
    o->eventInterval = 0;
    o->eventCount = 0;
    o->lastEvent = -DBL_MAX;
    o->lastQueryTime = -DBL_MAX;
    o->periodOffset = 0;
}

}  // namespace

double timeTableNextEvent(ExternalCombiTimeTable *o, double t) {
    if (o == nullptr || o->table == nullptr || o->rowCount == 0) {
        ModelicaError("No table data available for detection of time events\n");
        return DBL_MAX;
    }
    if (!std::isfinite(t)) {
        ModelicaFormatError("The time (=%lf) for the next time event of a table is not a finite number.\n", t);
        return DBL_MAX;
    }
    if (o->eventCount > 0) {
        if (t == o->lastQueryTime) return o->lastEvent;
        // Back in time (a restored state): start over as a fresh object would.
        if (t < o->lastQueryTime) forgetLocation(o);
    }
    if (o->eventIntervals == nullptr && !buildEventIntervals(o)) {
        raiseOutOfMemory("Memory allocation error\n");
        return DBL_MAX;
    }
    o->lastQueryTime = t;
    double result;
    if (t < o->startTime) {
        result = o->startTime;
    } else if (o->rowCount == 1) {
        result = DBL_MAX;
    } else {
        result = o->eventInterval > 0 ? advanceEvent(o, t) : locateEvent(o, t);
        // Where doubles can no longer tell the next event from t, there is none.
        if (!(result > t)) result = DBL_MAX;
    }
    if (result > o->lastEvent) {
        o->eventCount += 1;
        o->lastEvent = result;
    }
    return result;
}

namespace {

// The event interval a value reads is where the object's last next-event
// query left it, and the model holds that query's answer as its next time
// event, which a saved state and its image carry. An object holds its
// location for the model's run when its last answer is the model's next
// event; one that does not (built afresh at the run's start for a restored
// image, or left by another state of the instance) is located from that
// event alone, so that one saved state gives one run wherever it is restored.
bool locatedFor(const ExternalCombiTimeTable *o, double t, double nextTimeEvent) {
    return o->eventIntervals != nullptr && o->eventCount > 0 && o->lastEvent == nextTimeEvent &&
           !(t < o->lastQueryTime);
}

// Puts the object where a run's queries leave it once they have answered
// `nextTimeEvent`: located at a time a period before it (without periodic
// repetition, before every event of the table), then asked at each event in
// turn, as the model asks at its events, up to that answer. The interval is
// then the one that ends at the model's next event, also at that event's
// instant before its update, where a location at t would already be past
// it. A next event that no run of this table answers (a model that has not
// asked yet) locates the object at t, as a fresh object's first query does.
void locateFor(ExternalCombiTimeTable *o, double t, double nextTimeEvent) {
    forgetLocation(o);
    Rows rows{o};
    const double period = rows.x(o->rowCount - 1) - rows.x(0);
    double q = periodic(o) ? nextTimeEvent - period : -DBL_MAX;
    // Each answer lies after the time asked, and a period (or the table)
    // holds at most one event per row.
    for (size_t asked = 0; std::isfinite(q) && asked <= 2 * o->rowCount + 4; ++asked) {
        const double answer = timeTableNextEvent(o, q);
        if (answer == nextTimeEvent) return;
        if (!(answer < nextTimeEvent) || !(answer > q)) break;
        q = answer;
    }
    forgetLocation(o);
    timeTableNextEvent(o, t);
}

}  // namespace

bool timeTablesAlike(const ExternalCombiTimeTable *a, const ExternalCombiTimeTable *b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->rowCount != b->rowCount || a->columnCount != b->columnCount || a->outputCount != b->outputCount ||
        a->smoothness != b->smoothness || a->extrapolation != b->extrapolation ||
        a->timeEventKind != b->timeEventKind)
        return false;
    // Bit for bit: a value set again to the same number is no change.
    auto same = [](const void *x, const void *y, size_t bytes) {
        return bytes == 0 || (x != nullptr && y != nullptr && std::memcmp(x, y, bytes) == 0);
    };
    return same(&a->startTime, &b->startTime, sizeof(double)) && same(&a->shiftTime, &b->shiftTime, sizeof(double)) &&
           same(a->table, b->table, a->rowCount * a->columnCount * sizeof(double)) &&
           same(a->columns, b->columns, a->outputCount * sizeof(int32_t));
}

double timeTableLocateForRun(ExternalCombiTimeTable *o, double start, double t) {
    if (o == nullptr || o->table == nullptr || o->rowCount == 0) return timeTableNextEvent(o, t);
    forgetLocation(o);
    Rows rows{o};
    const double period = rows.x(o->rowCount - 1) - rows.x(0);
    double q = periodic(o) ? std::fmax(start, t - period) : start;
    // Each answer lies after the time asked, and a table (or a period) holds
    // at most one event per row, with its start before them.
    for (size_t asked = 0; std::isfinite(q) && q <= t && asked <= 2 * o->rowCount + 4; ++asked) {
        const double answer = timeTableNextEvent(o, q);
        if (answer > t) return answer;
        if (!(answer > q)) break;
        q = answer;
    }
    forgetLocation(o);
    return timeTableNextEvent(o, t);
}

double timeTableValue(ExternalCombiTimeTable *o, int32_t icol, double t, double nextTimeEvent,
                      double preNextTimeEvent) {
    if (o == nullptr || o->table == nullptr || o->columns == nullptr || o->rowCount == 0) return 0;
    if (icol < 1 || static_cast<size_t>(icol) > o->outputCount) {
        ModelicaFormatError("The output index %d is out of range for a table with %lu outputs.\n", icol,
                            static_cast<unsigned long>(o->outputCount));
        return 0;
    }
    if (std::isnan(t)) {
        ModelicaFormatError("The time (=%lf) for a table value is not a number.\n", t);
        return 0;
    }
    if (t < o->startTime) return 0;
    if (nextTimeEvent < DBL_MAX && nextTimeEvent == preNextTimeEvent && nextTimeEvent <= o->startTime) return 0;
    Rows rows{o};
    size_t m = static_cast<size_t>(icol - 1);
    size_t col = static_cast<size_t>(o->columns[m] - 1);
    size_t n = o->rowCount;
    if (n == 1) return rows.y(0, col);
    double tMin = rows.x(0), tMax = rows.x(n - 1);
    double te = t - o->shiftTime;
    bool atEvent = nextTimeEvent == preNextTimeEvent && nextTimeEvent < DBL_MAX && nextTimeEvent <= t;

    // The value reads the event interval located by the next-event query:
    // where it is needed, or where a query has located one, it must be the
    // one of the model's next event (locatedFor).
    bool needsInterval = periodic(o) || (atEvent && !smooth(o->smoothness));
    if (periodic(o) && !std::isfinite(t)) {
        ModelicaFormatError("The time (=%lf) for a table value is not a finite number.\n", t);
        return 0;
    }
    if (std::isfinite(t) && (needsInterval || o->eventCount > 0) && !locatedFor(o, t, nextTimeEvent))
        locateFor(o, t, nextTimeEvent);
    if (needsInterval && o->eventIntervals == nullptr) return 0;
    size_t k = o->eventInterval;
    const EventInterval *E = o->eventIntervals;
    auto interval = [&](size_t index) -> const EventInterval & { return E[index - 1]; };
    size_t r;

    if (periodic(o)) {
        if (k < 1 || k > o->eventsPerPeriod) k = 1;
        if (nextTimeEvent == preNextTimeEvent && t >= nextTimeEvent)
            return rows.y(o->smoothness == TABLE_CONSTANT ? interval(k).startRow : interval(k).endRow, col);
        if (preNextTimeEvent < nextTimeEvent && t >= preNextTimeEvent && preNextTimeEvent > o->startTime)
            return rows.y(interval(k).startRow, col);
        double shifted = te - o->periodOffset;
        te = wrapIntoPeriod(std::isfinite(shifted) ? shifted : te, tMin, tMax);
        r = searchRowInterval(o->table, n, o->columnCount, o->lastRow, te);
        o->lastRow = r;
        if (r < interval(k).startRow) te = rows.x(interval(k).startRow);
        if (r >= interval(k).endRow) te = rows.x(k == 1 ? interval(k).startRow : interval(k).endRow);
        r = searchRowInterval(o->table, n, o->columnCount, o->lastRow, te);
    } else {
        bool extrapolate = te < tMin || (te >= tMax && !atEvent);
        if (extrapolate) {
            bool left = te < tMin;
            switch (o->extrapolation) {
            case TABLE_HOLD:
                return left ? rows.y(0, col) : rows.y(n - 1, col);
            case TABLE_LAST_TWO_POINTS: {
                size_t e = left ? 0 : n - 2;
                int32_t s = o->smoothness;
                if (s == TABLE_LINEAR || s == TABLE_CONSTANT) {
                    if (tableNearlyEqual(rows.x(e), rows.x(e + 1))) return left ? rows.y(e, col) : rows.y(e + 1, col);
                    return rows.y(e, col) +
                           (rows.y(e + 1, col) - rows.y(e, col)) * (te - rows.x(e)) / (rows.x(e + 1) - rows.x(e));
                }
                if (smooth(s)) {
                    if (o->segments == nullptr) return 0;
                    if (left) return rows.y(0, col) + o->segments[m].c2 * (te - tMin);
                    const SplineSegment &g = o->segments[(n - 2) * o->outputCount + m];
                    double d = tMax - rows.x(n - 2);
                    return rows.y(n - 1, col) + ((3 * g.c0 * d + 2 * g.c1) * d + g.c2) * (te - tMax);
                }
                ModelicaError("Unknown smoothness kind\n");
                return 0;
            }
            case TABLE_NO_EXTRAPOLATION:
                ModelicaFormatError(
                    "Extrapolation error: Time (=%lf) must be %s or equal\nthan the %s abscissa value %s (=%lf) "
                    "defined in the table.\n",
                    t, left ? "greater" : "less", left ? "minimum" : "maximum", left ? "t_min" : "t_max",
                    left ? tMin : tMax);
                return 0;
            default:
                ModelicaError("Unknown extrapolation kind\n");
                return 0;
            }
        }
        bool located = k >= 2 && k <= o->eventsPerPeriod + 1 && E != nullptr;
        if (atEvent && (o->smoothness == TABLE_CONSTANT || o->smoothness == TABLE_LINEAR) && (k == 1 || located)) {
            // Just before the event: the left limit.
            if (k == 1) return rows.y(0, col);
            return rows.y(o->smoothness == TABLE_CONSTANT ? interval(k - 1).startRow : interval(k - 1).endRow, col);
        }
        if (atEvent && smooth(o->smoothness)) {
            if (te >= tMax) return rows.y(n - 1, col);
            r = searchRowInterval(o->table, n, o->columnCount, o->lastRow, te);
            o->lastRow = r;
            return rows.y(r, col);
        }
        r = searchRowInterval(o->table, n, o->columnCount, o->lastRow, te);
        if (located) {
            const EventInterval &in = interval(k - 1);
            if (r < in.startRow || r >= in.endRow) r = in.startRow;
        }
    }
    if (r > n - 2) r = n - 2;
    o->lastRow = r;
    double x0 = rows.x(r), x1 = rows.x(r + 1), y0 = rows.y(r, col), y1 = rows.y(r + 1, col);
    switch (o->smoothness) {
    case TABLE_LINEAR:
        if (tableNearlyEqual(x0, x1)) return y1;
        return y0 + (y1 - y0) * (te - x0) / (x1 - x0);
    case TABLE_CONSTANT:
        return te >= x1 ? y1 : y0;
    case TABLE_AKIMA:
    case TABLE_FRITSCH_BUTLAND:
    case TABLE_STEFFEN: {
        if (o->segments == nullptr) return 0;
        const SplineSegment &g = o->segments[r * o->outputCount + m];
        double d = te - x0;
        return ((g.c0 * d + g.c1) * d + g.c2) * d + y0;
    }
    default:
        ModelicaError("Unknown smoothness kind\n");
        return 0;
    }
}
