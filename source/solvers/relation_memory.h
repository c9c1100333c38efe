// The memory relation's decision, inline wherever it is made: the model
// evaluates each of its memory relations in every evaluation, and between
// events, where the decision is a few comparisons, a call with its twenty
// arguments would cost as much again. The out-of-line parts (placing the
// epsilon after a change, logging) are in relations.cpp.
#pragma once

#include <cmath>
#include <cstdint>

#include "modeldata/model_data.h"
#include "support/event_log.h"

// Log-flag bits of IUSER[1] read by the relations.
enum : int {
    RELATION_LOG_EVENTS = 2,          // event logging
    RELATION_LOG_INITIALIZATION = 4,  // also relations evaluated during initialisation
};

namespace relationMemory {

// The bits of a memory relation's word (*memory), which the model keeps
// from one evaluation to the next.
enum : int32_t {
    MEMORY_VALUE = 0x1,        // the relation's value
    // The difference has been far from 0 (beyond 0.1): the epsilon moves the
    // point where the value switches, against chattering.
    MEMORY_HYSTERESIS = 0x2,
    MEMORY_CROSSED = 0x4,      // a crossing evaluation found the value changed
    // What the first pass of an event evaluation keeps of the word as the
    // event found it, for the passes after it: the value and the hysteresis
    // bit shifted up, and a mark that they are kept.
    MEMORY_KEPT_SHIFT = 4,
    MEMORY_KEPT_VALUE = MEMORY_VALUE << MEMORY_KEPT_SHIFT,
    MEMORY_KEPT_HYSTERESIS = MEMORY_HYSTERESIS << MEMORY_KEPT_SHIFT,
    MEMORY_KEPT_MARK = 0x40,
    MEMORY_KEPT = MEMORY_KEPT_VALUE | MEMORY_KEPT_HYSTERESIS | MEMORY_KEPT_MARK,
};

inline bool relationNumberValid(const ModelData *md, int k) { return md && k >= 1 && k <= md->dims.nRelations; }

// The tested value t is on the upper side: t >= 0 (or not a number) for
// side 1, t > 0 for side 0.
inline bool upperSide(double t, int side) { return side ? !(t < 0.0) : (t > 0.0); }

// A magnitude signed by side: negative on the upper side, positive otherwise.
inline double signedBySide(double magnitude, bool upper) { return upper ? -magnitude : magnitude; }

inline int valueOf(bool upper, int side, int sense) {
    const bool same = (side != 0) == (sense != 0);
    return (upper && same) || (!upper && !same) ? 1 : 0;
}

// Places the epsilon after a change of value (or during initialisation).
void placeEpsilon(const char *relationText, double *epsilon, double nominalEpsilon, double width,
                  double difference, int logFlags, int active, double maxEpsilon, int mayGrow, bool upper);
void logChange(const char *relationText, const char *differenceText, int value, double difference);

[[gnu::always_inline]] inline int decide(const char *relationText, const char *differenceText, int32_t *memory,
                                         double *epsilon, double *nominalEpsilon, double width, double difference,
                                         double *crossingPair, int initializing, int eventEvaluation,
                                         int crossingDemand, int logFlags, int32_t *changed, int side, int sense,
                                         int32_t *active, double maxEpsilon, int mayGrow, int firstPass, int k) {
    const bool logging = (logFlags & RELATION_LOG_EVENTS) != 0;
    const double magnitude = std::fabs(difference);
    int32_t m = *memory;

    const bool useEpsilon = *active && (eventEvaluation || initializing) && (m & MEMORY_HYSTERESIS);
    const double t = useEpsilon ? difference - *epsilon : difference;
    const bool upper = upperSide(t, side);

    if (logging && relationText && differenceText) eventLogSetRelation(k, relationText, differenceText);

    int32_t saved = 0;
    if (firstPass && eventEvaluation) {
        if (!*active && !initializing)
            m = (m & ~MEMORY_KEPT) | ((m & (MEMORY_VALUE | MEMORY_HYSTERESIS)) << MEMORY_KEPT_SHIFT) | MEMORY_KEPT_MARK;
        if (!initializing) saved = m & MEMORY_KEPT;
    }
    if (eventEvaluation || initializing) *nominalEpsilon = signedBySide(width, upper);
    const int v = valueOf(upper, side, sense);

    if (crossingDemand && !(m & MEMORY_HYSTERESIS) && !(m & MEMORY_CROSSED)) {
        if ((m & MEMORY_VALUE) == v && magnitude > 0.1) {
            m = v | MEMORY_HYSTERESIS;
            *nominalEpsilon = *epsilon = signedBySide(width, upper);
        } else if ((m & MEMORY_VALUE) != v) {
            m |= MEMORY_CROSSED;
        }
    }

    const bool eventChange = eventEvaluation && ((m & MEMORY_HYSTERESIS) || magnitude > 0.1) && v != (m & MEMORY_VALUE);
    if (initializing || eventChange) {
        if (!initializing && changed) *changed = 1;
        placeEpsilon(relationText, epsilon, *nominalEpsilon, width, difference, logFlags, *active, maxEpsilon,
                     mayGrow, upper);
        if (logging &&
            (!initializing || ((logFlags & RELATION_LOG_INITIALIZATION) && (!*active || v != (m & MEMORY_VALUE)))))
            logChange(relationText, differenceText, v, difference);
        m = *active ? (m & MEMORY_HYSTERESIS) | v : v;
        if (magnitude > 0.1) m |= MEMORY_HYSTERESIS;
    } else {
        if ((saved & MEMORY_KEPT_MARK) && ((saved & MEMORY_KEPT_HYSTERESIS) || magnitude > 0.1) &&
            v != ((saved >> MEMORY_KEPT_SHIFT) & MEMORY_VALUE)) {
            if (logging) logChange(relationText, differenceText, v, difference);
            if (changed) *changed = 1;
            saved = 0;
        }
        if (!*active && eventEvaluation) {
            if (magnitude <= 0.1) m &= MEMORY_VALUE;
            if (width > magnitude)
                *epsilon = *nominalEpsilon;
            else if (magnitude > maxEpsilon && magnitude > 100.0 * width)
                *epsilon = 0.000001 * *nominalEpsilon;
        }
        if (!(m & MEMORY_HYSTERESIS)) m = eventEvaluation ? v : (m & MEMORY_CROSSED) | v;
        m |= saved;
    }

    *active = 1;
    *memory = m;
    if (crossingPair) {
        double crossing = 0.1;
        if (m & MEMORY_HYSTERESIS) {
            const bool valueUpper = (m & MEMORY_VALUE) == ((side != 0) == (sense != 0) ? 1 : 0);
            crossing = valueUpper ? std::fabs(*epsilon) + difference : std::fabs(*epsilon) - difference;
        }
        crossingPair[0] = crossing;
        crossingPair[1] = crossing;
    }
    return m & MEMORY_VALUE;
}

}  // namespace relationMemory
