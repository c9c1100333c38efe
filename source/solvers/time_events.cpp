// Time events: sample instants, time-event relations, integer-valued time
// functions and rounding events, and the earliest pending event time kept in
// DUSER[2].
#include "solvers/time_events.h"

#include <cmath>
#include <cstdio>

#include "modeldata/model_data.h"
#include "support/event_log.h"
#include "support/messages.h"
#include "support/thread_context.h"

namespace {

const char *textOr(const char *text) { return text ? text : ""; }

// Settings of a block when it has none of its own and no instance exists:
// no pending event, time scale 0.
double *fallbackDUSER() {
    static thread_local double fallback[DUSER_SIZE] = {0.0, 1.0, 1e100, 0.0, 0.0};
    return fallback;
}

double *duserOf(ModelData *md) {
    if (md && md->duser) return md->duser;
    double *global = getGlobalDUSER();
    return global ? global : fallbackDUSER();
}

int32_t logFlagsOf(ModelData *md) {
    if (md && md->iuser) return md->iuser[IUSER_LOG_FLAGS];
    return currentLogFlags();
}

bool slotInRange(ModelData *md, int k) {
    if (md && k >= 0 && k < md->dims.nTimeEventSlots) return true;
    char line[200];
    std::snprintf(line, sizeof line, "Time event slot %d is outside the time-event slots of the model (0..%d).\n",
                  k, md ? (int)md->dims.nTimeEventSlots - 1 : -1);
    raiseError(line);
    return false;
}

const char *const kSampleIntervalMessage = "Sample did not have positive sample interval";

// Instants behind the time that are counted one by one.
const double kInstantsCountedSingly = 4.0;

// Counts the sample instants reached up to time; returns the time of the next
// instant and whether one was reached.
double countInstants(ModelData *md, double time, double start, double interval, int k, double *D, bool *reached) {
    double *current = mdTimeEventCurrent(md);
    double *next = mdTimeEventNext(md);
    double t = start + (current[k] - 1.0) * interval;
    const double tol = 5e-14 * (std::fabs(time) + D[DUSER_TIME_SCALE]);
    next[k] = current[k];
    *reached = false;
    // A slot far behind its time (a time scale or a start that puts many
    // instants behind it) would be counted up one instant at a time for as
    // many as there are, up to 2^53: move its count to the last few of them
    // at once and count those one by one as usual.
    const double behind = std::floor((time + tol - t) / interval);
    if (behind > kInstantsCountedSingly && next[k] + 1.0 != next[k]) {
        next[k] += behind - kInstantsCountedSingly;
        t = start + (next[k] - 1.0) * interval;
        *reached = true;
    }
    while (t <= time + tol) {
        // An interval below the resolution of the instant count cannot
        // advance it: stop rather than loop forever.
        if (next[k] + 1.0 == next[k]) break;
        next[k] += 1.0;
        t = start + (next[k] - 1.0) * interval;
        *reached = true;
    }
    return t;
}

void startSlot(ModelData *md, double time, double start, double interval, int k, int initializing, double *D) {
    double *current = mdTimeEventCurrent(md);
    D[DUSER_TIME_SCALE] = std::fmax(D[DUSER_TIME_SCALE], std::fabs(start));
    const double n = sampleCount(std::fmax(time, start), start, interval);
    current[k] = initializing ? n : std::fmax(current[k], n);
}

void logSample(ModelData *md, double time, double start, double interval, int initializing) {
    const int32_t flags = logFlagsOf(md);
    if (!(flags & LOG_FLAG_EVENTS) || (initializing && !(flags & LOG_FLAG_EVENTS_INITIALIZATION))) return;
    char expression[100];
    std::snprintf(expression, sizeof expression, "sample(%g,%g)", start, interval);
    char line[120];
    std::snprintf(line, sizeof line, "Sample event (%.60s) at time:", expression);
    logValue(line, time);
}

// What sample and sampleEvery share after their argument checks: starts slot k
// when due and, in an event evaluation, counts its instants (*next, when
// given, is the next instant; *reached whether this one was met). False when the call ends
// without a count: the start-up pass, a slot out of range, no event evaluation.
bool advanceSampleSlot(ModelData *md, double time, double start, double interval, int k, int initializing,
                       int eventEvaluation, double *next, bool *reached) {
    if (initializing == 2) return false;
    if (!slotInRange(md, k)) return false;
    double *D = duserOf(md);
    if (initializing || (eventEvaluation && mdTimeEventCurrent(md)[k] == 0.0))
        startSlot(md, time, start, interval, k, initializing, D);
    if (!eventEvaluation) return false;
    *reached = false;
    const double t = countInstants(md, time, start, interval, k, D, reached);
    if (next) *next = t;
    return true;
}

}  // namespace

double registerTimeEvent(double t, ModelData *md) {
    if (!md) md = currentOrDefaultModelData();
    double *D = duserOf(md);
    double scratch = 0.0;
    double &last = md ? md->lastRegisteredTime : scratch;
    const double tol = 1.3322676295501878e-15 * (std::fabs(t) + D[DUSER_TIME_SCALE]);
    if (D[DUSER_NEXT_TIME_EVENT] >= 1e30) last = D[DUSER_NEXT_TIME_EVENT];
    if (t >= D[DUSER_NEXT_TIME_EVENT] + tol) return D[DUSER_NEXT_TIME_EVENT] + tol;
    if (last > t) {
        last = t;
        if (D[DUSER_NEXT_TIME_EVENT] > t + tol) {
            D[DUSER_NEXT_TIME_EVENT] = t;
            return t;
        }
        return t + tol;
    }
    if (t > last + tol) return last + tol;
    if (t > D[DUSER_NEXT_TIME_EVENT]) D[DUSER_NEXT_TIME_EVENT] = t;
    return t;
}

double registerTimeEventCurrent(double t) { return registerTimeEvent(t, currentOrDefaultModelData()); }

double sampleCount(double t, double start, double interval) { return std::ceil((t - start) / interval) + 1.0; }

int sample(ModelData *md, double time, double start, double interval, int k, int initializing,
           int eventEvaluation) {
    if (!(interval > 0.0)) {
        raiseError(kSampleIntervalMessage);
        return 0;
    }
    bool reached = false;
    double t = 0.0;
    if (!advanceSampleSlot(md, time, start, interval, k, initializing, eventEvaluation, &t, &reached)) return 0;
    mdTimeEventActive(md)[k] = 1;
    registerTimeEvent(t, md);
    const int result = reached && md->eventIterationPass == 1 ? 1 : 0;
    if (result) logSample(md, time, start, interval, initializing);
    return result;
}

int sampleEvery(ModelData *md, double time, double start, double interval, int d, int e, int k, int initializing,
                int eventEvaluation) {
    if (!(interval > 0.0) || e <= 0) {
        raiseError(kSampleIntervalMessage);
        return 0;
    }
    bool reached = false;
    if (!advanceSampleSlot(md, time, start, interval, k, initializing, eventEvaluation, nullptr, &reached)) return 0;
    const double next = mdTimeEventNext(md)[k];
    const double offset = (double)(e - d - 1);
    const double j = std::floor((0.1 + next - 2.0 - offset) / e);
    const double m = j * e + offset;
    const bool selected = reached && m == next - 2.0 && j >= 0.0;
    mdTimeEventActive(md)[k] = 1;
    registerTimeEvent(start + (m + e) * interval, md);
    const int result = selected && md->eventIterationPass == 1 ? 1 : 0;
    if (result) logSample(md, time, start, interval, initializing);
    return result;
}

int timeEventRelation(double t0, int, ModelData *md, double time, double scale, int32_t *change,
                      int32_t *discreteChange, int log, int phase, int32_t *memory) {
    if (!change || !memory) return 0;
    if (time < t0 - 4e-14 * (std::fabs(time) + scale)) {
        registerTimeEvent(t0, md);
        if (*memory == 0) return 0;
        if (discreteChange) *discreteChange = 1;
        *memory = 0;
    } else {
        if (*memory != 0) return 0;
        if (discreteChange) *discreteChange = 1;
        *memory = 1;
        if (log) logValue("Time event at time:", time);
    }
    if (phase) *change = 1;
    return 0;
}

double timeEventInteger(int divide, double a, ModelData *md, double time, int32_t *change, int32_t *discreteChange,
                        int k, int log, int, const char *) {
    if (!change) return 0.0;
    if (!slotInRange(md, k)) return 0.0;
    double *current = mdTimeEventCurrent(md);
    const double c = divide ? time / a : time * a;
    double r = current[k] > 0.0 ? current[k] - 1.0 : current[k];
    if (current[k] == 0.0 || c < r || c >= r + 1.0) {
        if (discreteChange) *discreteChange = 1;
        if (log) logValue("Time event at time:", time);
        *change = 1;
        r = std::floor(c);
        mdTimeEventNext(md)[k] = r >= 0.0 ? r + 1.0 : r;
    }
    const double n = a > 0.0 ? r + 1.0 : r;
    double s = divide ? n * a : n / a;
    const double back = divide ? std::floor(s / a) : std::floor(s * a);
    if (back == r) s = std::nextafter(s, INFINITY) + 1e-20 * (divide ? std::fabs(1.0 / a) : std::fabs(a));
    registerTimeEvent(s, md);
    return r;
}

double truncateTowardZero(double x) { return x > 0.0 ? std::floor(x) : std::ceil(x); }

void roundingEventCore(const char *text, RoundingFunction fn, double x, double *rounded, double *aux,
                       double auxValue, int, int, int, int initializing, int logFlags, int32_t *change,
                       int32_t *change2, int, double, int, int k) {
    if ((logFlags & LOG_FLAG_EVENTS) && text) eventLogSetRelation(k, text, "");
    const double c = fn ? fn(x) : std::floor(x);
    if (aux) *aux = auxValue;
    if (!rounded) return;
    if (c != *rounded || std::isnan(c) || std::isnan(*rounded)) {
        if (!initializing) {
            if (change) *change = 1;
            if (change2) *change2 = 1;
        }
        if ((logFlags & LOG_FLAG_EVENTS) && (!initializing || (logFlags & LOG_FLAG_EVENTS_INITIALIZATION))) {
            char line[1008];
            std::snprintf(line, sizeof line, "Expression %.400s became %g ( unrounded = %.12g )", textOr(text), c,
                          x);
            logMessage(line);
            eventLogWrite(-1, 0.0, 4, textOr(text), 2, c);
        }
    }
    *rounded = c;
}

void roundingEventCoreNoChange(const char *text, RoundingFunction fn, double x, double *rounded, double *aux,
                               double auxValue, int u1, int u2, int u3, int initializing, int logFlags,
                               int32_t *change, int u4, double u5, int u6, int k) {
    roundingEventCore(text, fn, x, rounded, aux, auxValue, u1, u2, u3, initializing, logFlags, change, nullptr, u4,
                      u5, u6, k);
}

void roundingEvent(const char *text, RoundingFunction fn, double x, double *rounded, double *aux, double auxValue,
                   int u1, int u2, int u3, int initializing, int logFlags, int32_t *eventIteration,
                   int32_t *discreteChange, int u4, double u5, int u6, int k) {
    int32_t local = 0;
    roundingEventCoreNoChange(text, fn, x, rounded, aux, auxValue, u1, u2, u3, initializing, logFlags, &local, u4,
                              u5, u6, k);
    if (local) {
        if (eventIteration) *eventIteration = 1;
        if (discreteChange) *discreteChange = 1;
    }
}
