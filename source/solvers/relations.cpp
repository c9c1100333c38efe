// Relations with hysteresis. A relation may change its value only at an
// event; the epsilon placed after a change keeps the new value from being
// undone by rounding, and the crossing functions (difference - epsilon) let
// the integrator locate the next switching instant.
#include "solvers/relations.h"

#include <cmath>
#include <cstdio>

#include "modeldata/model_data.h"
#include "support/event_log.h"
#include "support/messages.h"

namespace {

const char *textOr(const char *text) { return text ? text : ""; }

// The tested value t is on the upper side: t >= 0 (or not a number) for
// side 1, t > 0 for side 0.
bool upperSide(double t, int side) { return side ? !(t < 0.0) : (t > 0.0); }

// A magnitude signed by side: negative on the upper side, positive otherwise.
double signedBySide(double magnitude, bool upper) { return upper ? -magnitude : magnitude; }

int valueOf(bool upper, int side, int sense) {
    const bool same = (side != 0) == (sense != 0);
    return (upper && same) || (!upper && !same) ? 1 : 0;
}

void growEpsilon(const char *relationText, double *epsilon, double width, double maxEpsilon, int logFlags,
                 bool upper) {
    const double hi = width >= maxEpsilon ? width : maxEpsilon;
    const double tenfold = 10.0 * std::fabs(*epsilon);
    const double candidate = width >= tenfold ? width : tenfold;
    const double grown = candidate >= hi ? hi : candidate;
    if (grown > width && (logFlags & RELATION_LOG_EVENTS)) {
        char line[1008];
        std::snprintf(line, sizeof line, "Warning: Event epsilon of %.400s increased to %g.\n",
                      textOr(relationText), grown);
        logMessage(line);
    }
    *epsilon = signedBySide(grown, upper);
}

// Places the epsilon after a change of value (or during initialisation).
void placeEpsilon(const char *relationText, double *epsilon, double nominalEpsilon, double width,
                  double difference, int logFlags, int active, double maxEpsilon, int mayGrow, bool upper) {
    const double magnitude = std::fabs(difference);
    if (active && maxEpsilon > magnitude && mayGrow) {
        growEpsilon(relationText, epsilon, width, maxEpsilon, logFlags, upper);
    } else if (active) {
        *epsilon = signedBySide(std::fmax(std::fabs(*epsilon), width), upper);
    } else {
        *epsilon = magnitude < 100.0 * width ? nominalEpsilon : 0.000001 * nominalEpsilon;
    }
}

void logChange(const char *relationText, const char *differenceText, int value, double difference) {
    char line[1008];
    std::snprintf(line, sizeof line, "Expression %.400s became %s ( %.400s = %g )", textOr(relationText),
                  value ? "true" : "false", textOr(differenceText), difference);
    logMessage(line);
    eventLogWrite(-1, 0.0, 4, textOr(relationText), value, 0.0);
}

bool relationNumberValid(const ModelData *md, int k) { return md && k >= 1 && k <= md->dims.nRelations; }

bool relationInRange(ModelData *md, int k) {
    if (relationNumberValid(md, k)) return true;
    char line[200];
    std::snprintf(line, sizeof line, "Relation number %d is outside the relations of the model (1..%d).\n", k,
                  md ? (int)md->dims.nRelations : 0);
    raiseError(line);
    return false;
}

}  // namespace

int relationValue(double t, int side, int sense) { return valueOf(upperSide(t, side), side, sense); }

void relationHysteresis(const char *relationText, const char *differenceText, int32_t *memory, double *epsilon,
                        double *nominalEpsilon, double width, double difference, int initializing, int logFlags,
                        int32_t *changeRequest, int32_t *discreteChange, int side, int sense, int active,
                        double maxEpsilon, int mayGrow, int k) {
    const bool logging = (logFlags & RELATION_LOG_EVENTS) != 0;
    if (logging && relationText && differenceText) eventLogSetRelation(k, relationText, differenceText);

    const double t = active ? difference - *epsilon : difference;
    const bool upper = upperSide(t, side);
    *nominalEpsilon = signedBySide(width, upper);
    const int v = valueOf(upper, side, sense);
    const bool changed = v != *memory;

    if (!changed && !initializing) {
        if (!active) {
            const double magnitude = std::fabs(difference);
            if (width > magnitude)
                *epsilon = *nominalEpsilon;
            else if (magnitude > maxEpsilon && magnitude > 100.0 * width)
                *epsilon = 0.000001 * *nominalEpsilon;
        }
        *memory = v;
        return;
    }
    if (changed && !initializing) {
        if (changeRequest) *changeRequest = 1;
        if (discreteChange) *discreteChange = 1;
    }
    placeEpsilon(relationText, epsilon, *nominalEpsilon, width, difference, logFlags, active, maxEpsilon, mayGrow,
                 upper);
    if (logging && (!initializing || ((logFlags & RELATION_LOG_INITIALIZATION) && (!active || changed))))
        logChange(relationText, differenceText, v, difference);
    *memory = v;
}

void relationHysteresisNoChange(const char *relationText, const char *differenceText, int32_t *memory,
                                double *epsilon, double *nominalEpsilon, double width, double difference,
                                int initializing, int logFlags, int32_t *changeRequest, int side, int sense,
                                int active, double maxEpsilon, int mayGrow, int k) {
    relationHysteresis(relationText, differenceText, memory, epsilon, nominalEpsilon, width, difference,
                       initializing, logFlags, changeRequest, nullptr, side, sense, active, maxEpsilon, mayGrow, k);
}

namespace {

// The memory relation's decision, inline in both of its entries: the model
// evaluates its memory relations in every evaluation, through
// relationEventMemory, and the call with its twenty arguments costs about as
// much as the decision between events.
[[gnu::always_inline]] inline int hysteresisMemory(const char *relationText, const char *differenceText,
                                                   int32_t *memory, double *epsilon, double *nominalEpsilon,
                                                   double width, double difference, double *crossingPair,
                                                   int initializing, int eventEvaluation, int crossingDemand,
                                                   int logFlags, int32_t *changed, int side, int sense,
                                                   int32_t *active, double maxEpsilon, int mayGrow, int firstPass,
                                                   int k) {
    const bool logging = (logFlags & RELATION_LOG_EVENTS) != 0;
    const double magnitude = std::fabs(difference);
    int32_t m = *memory;

    const bool useEpsilon = *active && (eventEvaluation || initializing) && (m & 2);
    const double t = useEpsilon ? difference - *epsilon : difference;
    const bool upper = upperSide(t, side);

    if (logging && relationText && differenceText) eventLogSetRelation(k, relationText, differenceText);

    int32_t saved = 0;
    if (firstPass && eventEvaluation) {
        if (!*active && !initializing) m = (m & ~0x70) | ((m & 3) << 4) | 0x40;
        if (!initializing) saved = m & 0x70;
    }
    if (eventEvaluation || initializing) *nominalEpsilon = signedBySide(width, upper);
    const int v = valueOf(upper, side, sense);

    if (crossingDemand && !(m & 2) && !(m & 4)) {
        if ((m & 1) == v && magnitude > 0.1) {
            m = v | 2;
            *nominalEpsilon = *epsilon = signedBySide(width, upper);
        } else if ((m & 1) != v) {
            m |= 4;
        }
    }

    const bool eventChange = eventEvaluation && ((m & 2) || magnitude > 0.1) && v != (m & 1);
    if (initializing || eventChange) {
        if (!initializing && changed) *changed = 1;
        placeEpsilon(relationText, epsilon, *nominalEpsilon, width, difference, logFlags, *active, maxEpsilon,
                     mayGrow, upper);
        if (logging &&
            (!initializing || ((logFlags & RELATION_LOG_INITIALIZATION) && (!*active || v != (m & 1)))))
            logChange(relationText, differenceText, v, difference);
        m = *active ? (m & 2) | v : v;
        if (magnitude > 0.1) m |= 2;
    } else {
        if ((saved & 0x40) && ((saved & 0x20) || magnitude > 0.1) && v != ((saved >> 4) & 1)) {
            if (logging) logChange(relationText, differenceText, v, difference);
            if (changed) *changed = 1;
            saved = 0;
        }
        if (!*active && eventEvaluation) {
            if (magnitude <= 0.1) m &= 1;
            if (width > magnitude)
                *epsilon = *nominalEpsilon;
            else if (magnitude > maxEpsilon && magnitude > 100.0 * width)
                *epsilon = 0.000001 * *nominalEpsilon;
        }
        if (!(m & 2)) m = eventEvaluation ? v : (m & 4) | v;
        m |= saved;
    }

    *active = 1;
    *memory = m;
    if (crossingPair) {
        double crossing = 0.1;
        if (m & 2) {
            const bool valueUpper = (m & 1) == ((side != 0) == (sense != 0) ? 1 : 0);
            crossing = valueUpper ? std::fabs(*epsilon) + difference : std::fabs(*epsilon) - difference;
        }
        crossingPair[0] = crossing;
        crossingPair[1] = crossing;
    }
    return m & 1;
}

}  // namespace

int relationHysteresisMemory(const char *relationText, const char *differenceText, int32_t *memory,
                             double *epsilon, double *nominalEpsilon, double width, double difference,
                             double *crossingPair, int initializing, int eventEvaluation, int crossingDemand,
                             int logFlags, int32_t *changed, int side, int sense, int32_t *active,
                             double maxEpsilon, int mayGrow, double time, int firstPass, int k) {
    (void)time;
    return hysteresisMemory(relationText, differenceText, memory, epsilon, nominalEpsilon, width, difference,
                            crossingPair, initializing, eventEvaluation, crossingDemand, logFlags, changed, side,
                            sense, active, maxEpsilon, mayGrow, firstPass, k);
}

void relationEvent(ModelData *md, const char *relationText, const char *differenceText, int k, int logFlags,
                   int side, int sense) {
    if (!relationInRange(md, k)) return;
    const double scale = mdRelScale(md)[k];
    relationHysteresis(relationText, differenceText, &mdRelMemory(md)[k], &mdRelEpsilon(md)[k],
                       &mdRelNominalEpsilon(md)[k], md->eventEpsilon * scale, mdRelDifference(md)[k],
                       md->initializing, logFlags, &md->eventIterationRequest, &md->discreteChangeFlag, side,
                       sense, mdRelActive(md)[k], 0.0001 * scale, md->eventIterationPass > 5, k);
}

void relationEventNoChange(ModelData *md, const char *relationText, const char *differenceText, int k,
                           int logFlags, int side, int sense) {
    if (!relationInRange(md, k)) return;
    const double scale = mdRelScale(md)[k];
    relationHysteresisNoChange(relationText, differenceText, &mdRelMemory(md)[k], &mdRelEpsilon(md)[k],
                               &mdRelNominalEpsilon(md)[k], md->eventEpsilon * scale, mdRelDifference(md)[k],
                               md->initializing, logFlags, &md->eventIterationRequest, side, sense,
                               mdRelActive(md)[k], 0.0001 * scale, md->eventIterationPass > 5, k);
}

namespace {

// A memory relation at an event, in initialisation or with event logging on,
// or a relation number outside the model: kept out of line so that the
// evaluations between events do not pay for its frame.
[[gnu::noinline]] int memoryRelationAtEvent(ModelData *md, const char *relationText, const char *differenceText,
                                            double *Z, int k, int crossingDemand, int logFlags, int side,
                                            int sense) {
    if (!relationInRange(md, k)) return 0;
    int32_t changed = 0;
    const int value = hysteresisMemory(
        relationText, differenceText, &mdRelMemory(md)[k], &mdRelEpsilon(md)[k], &mdRelNominalEpsilon(md)[k],
        md->eventEpsilon, mdRelDifference(md)[k], Z ? Z + (2 * k - 2) : nullptr, md->initializing,
        md->eventEvaluation, crossingDemand, logFlags, &changed, side, sense, &mdRelActive(md)[k], 0.0001,
        md->eventIterationPass > 5, md->eventIterationPass == 1, k);
    if (changed) {
        md->eventIterationRequest = 1;
        md->memoryRelationChange = 1;
    }
    return value;
}

}  // namespace

int relationEventMemory(ModelData *md, const char *relationText, const char *differenceText, double *Z, int k,
                        int crossingDemand, double time, int logFlags, int side, int sense) {
    (void)time;
    // Between events (the right-hand sides and crossing functions) a memory
    // relation changes no flag of the model, keeps its epsilon unless a
    // crossing demand fixes it, and logs nothing: the model calls this for
    // every memory relation in every evaluation, and the decision made for
    // that case alone, without the frame of the event path, takes 40 % fewer
    // instructions.
    if (relationNumberValid(md, k) && md->eventEvaluation == 0 && md->initializing == 0 &&
        !(logFlags & RELATION_LOG_EVENTS))
        return hysteresisMemory(relationText, differenceText, &mdRelMemory(md)[k], &mdRelEpsilon(md)[k],
                                &mdRelNominalEpsilon(md)[k], md->eventEpsilon, mdRelDifference(md)[k],
                                Z ? Z + (2 * k - 2) : nullptr, 0, 0, crossingDemand, 0, nullptr, side, sense,
                                &mdRelActive(md)[k], 0.0001, 0, 0, k);
    return memoryRelationAtEvent(md, relationText, differenceText, Z, k, crossingDemand, logFlags, side, sense);
}
