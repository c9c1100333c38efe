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

// Substitutes an empty string for a null text, so the %s conversions and the event log always get
// a string.
const char *textOr(const char *text) { return text ? text : ""; }

// The new magnitude is ten times the current one, at least width and at most the larger of width
// and maxEpsilon, then signed for the side. Example: width 1e-10, maxEpsilon 1e-4, |*epsilon| 1e-9
// gives 1e-8 and a warning; each later growth multiplies by ten again until the cap.
void growEpsilon(const char *relationText, double *epsilon, double width, double maxEpsilon, int logFlags,
                 bool upper) {
    const double hi = width >= maxEpsilon ? width : maxEpsilon;
    const double tenfold = 10.0 * std::fabs(*epsilon);
    const double candidate = width >= tenfold ? width : tenfold;
    const double grown = candidate >= hi ? hi : candidate;
    // The warning is written only when the epsilon ends up above its nominal width; %.400s keeps
    // the line within its 1008 bytes.
    if (grown > width && (logFlags & RELATION_LOG_EVENTS)) {
        char line[1008];
        std::snprintf(line, sizeof line, "Warning: Event epsilon of %.400s increased to %g.\n",
                      textOr(relationText), grown);
        logMessage(line);
    }
    *epsilon = relationMemory::signedBySide(grown, upper);
}

// For a null model the reported upper bound is 0; a false result makes the binders return without
// touching the model's arrays.
bool relationInRange(ModelData *md, int k) {
    if (relationMemory::relationNumberValid(md, k)) return true;
    char line[200];
    std::snprintf(line, sizeof line, "Relation number %d is outside the relations of the model (1..%d).\n", k,
                  md ? (int)md->dims.nRelations : 0);
    raiseError(line);
    return false;
}

}  // namespace

namespace relationMemory {

// Places the epsilon after a change of value (or during initialisation).
void placeEpsilon(const char *relationText, double *epsilon, double nominalEpsilon, double width,
                  double difference, int logFlags, int active, double maxEpsilon, int mayGrow, bool upper) {
    const double magnitude = std::fabs(difference);
    // An active relation still within maxEpsilon of its switch point grows its epsilon when growth
    // is allowed (the binders allow it after the fifth event-iteration pass); otherwise it keeps
    // the larger of its current magnitude and width. A first evaluation takes the nominal epsilon,
    // or a millionth of it when the difference is 100 widths or more away.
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
    // Besides the message line, each change is also recorded in the event log under the relation's
    // text with its new value.
    eventLogWrite(-1, 0.0, 4, textOr(relationText), value, 0.0);
}

}  // namespace relationMemory

using namespace relationMemory;

// Example with the encoding of relations.h: ">=" (1,1) at t = 0 is on the upper side with side
// equal to sense, giving 1; "<" (1,0) at t = 0 is upper too, but side differs from sense, giving
// 0.
int relationValue(double t, int side, int sense) { return valueOf(upperSide(t, side), side, sense); }

// Unlike decide, this core keeps only the 0/1 value in *memory and writes no crossing pair.
void relationHysteresis(const char *relationText, const char *differenceText, int32_t *memory, double *epsilon,
                        double *nominalEpsilon, double width, double difference, int initializing, int logFlags,
                        int32_t *changeRequest, int32_t *discreteChange, int side, int sense, int active,
                        double maxEpsilon, int mayGrow, int k) {
    const bool logging = (logFlags & RELATION_LOG_EVENTS) != 0;
    if (logging && relationText && differenceText) eventLogSetRelation(k, relationText, differenceText);

    // The epsilon is negative on the upper side. Example for ">" with width 1e-8: epsilon -1e-8,
    // and a difference of -5e-9 gives t = 5e-9 > 0, so the value holds until the difference falls
    // below -1e-8.
    const double t = active ? difference - *epsilon : difference;
    const bool upper = upperSide(t, side);
    *nominalEpsilon = signedBySide(width, upper);
    const int v = valueOf(upper, side, sense);
    const bool changed = v != *memory;

    // No change outside initialisation: only a first evaluation adjusts its epsilon (nominal
    // within width of zero, a millionth of nominal beyond both maxEpsilon and 100 widths), and no
    // flag is raised.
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
    // Outside initialisation every change is logged; during it, only with the initialisation log
    // bit and on a first evaluation or a change.
    if (logging && (!initializing || ((logFlags & RELATION_LOG_INITIALIZATION) && (!active || changed))))
        logChange(relationText, differenceText, v, difference);
    *memory = v;
}

// Passing null for discreteChange leaves only the change request raised on a change.
void relationHysteresisNoChange(const char *relationText, const char *differenceText, int32_t *memory,
                                double *epsilon, double *nominalEpsilon, double width, double difference,
                                int initializing, int logFlags, int32_t *changeRequest, int side, int sense,
                                int active, double maxEpsilon, int mayGrow, int k) {
    relationHysteresis(relationText, differenceText, memory, epsilon, nominalEpsilon, width, difference,
                       initializing, logFlags, changeRequest, nullptr, side, sense, active, maxEpsilon, mayGrow, k);
}


int relationHysteresisMemory(const char *relationText, const char *differenceText, int32_t *memory,
                             double *epsilon, double *nominalEpsilon, double width, double difference,
                             double *crossingPair, int initializing, int eventEvaluation, int crossingDemand,
                             int logFlags, int32_t *changed, int side, int sense, int32_t *active,
                             double maxEpsilon, int mayGrow, double time, int firstPass, int k) {
    (void)time;
    return relationMemory::decide(relationText, differenceText, memory, epsilon, nominalEpsilon, width, difference,
                                  crossingPair, initializing, eventEvaluation, crossingDemand, logFlags, changed,
                                  side, sense, active, maxEpsilon, mayGrow, firstPass, k);
}

// Width and maxEpsilon scale with the relation: eventEpsilon * scale and 0.0001 * scale; a change
// sets both the event-iteration request and the discrete-change flag.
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

// Unlike relationEvent, width and maxEpsilon are unscaled, and the first event-iteration pass is
// the one that keeps the memory word's entry state.
int relationEventMemoryAtEvent(ModelData *md, const char *relationText, const char *differenceText, double *Z,
                               int k, int crossingDemand, int logFlags, int side, int sense) {
    if (!relationInRange(md, k)) return 0;
    int32_t changed = 0;
    const int value = relationMemory::decide(
        relationText, differenceText, &mdRelMemory(md)[k], &mdRelEpsilon(md)[k], &mdRelNominalEpsilon(md)[k],
        md->eventEpsilon, mdRelDifference(md)[k], Z ? Z + (2 * k - 2) : nullptr, md->initializing,
        md->eventEvaluation, crossingDemand, logFlags, &changed, side, sense, &mdRelActive(md)[k], 0.0001,
        md->eventIterationPass > 5, md->eventIterationPass == 1, k);
    // A change found by decide becomes the model's event-iteration request and its memory-relation
    // change mark.
    if (changed) {
        md->eventIterationRequest = 1;
        md->memoryRelationChange = 1;
    }
    return value;
}
