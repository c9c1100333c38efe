// Relations with hysteresis: the binders that generated model code calls at
// event evaluations, and the cores that decide a relation's new value, place
// its hysteresis offset (epsilon) and raise the event-iteration flags.
//
// Relation k is 1-based; its crossing-function pair is Z[2k-2], Z[2k-1].
// The operator is encoded as (side, sense): ">=" (1,1), "<" (1,0),
// "<=" (0,1), ">" (0,0).
#pragma once

#include <cstdint>

#include "solvers/relation_memory.h"

// Cores ------------------------------------------------------------------------
void relationHysteresis(const char *relationText, const char *differenceText, int32_t *memory,
                        double *epsilon, double *nominalEpsilon, double width, double difference,
                        int initializing, int logFlags, int32_t *changeRequest, int32_t *discreteChange,
                        int side, int sense, int active, double maxEpsilon, int mayGrow, int k);

void relationHysteresisNoChange(const char *relationText, const char *differenceText, int32_t *memory,
                                double *epsilon, double *nominalEpsilon, double width, double difference,
                                int initializing, int logFlags, int32_t *changeRequest, int side, int sense,
                                int active, double maxEpsilon, int mayGrow, int k);

// Returns bit 0 of *memory after the call.
int relationHysteresisMemory(const char *relationText, const char *differenceText, int32_t *memory,
                             double *epsilon, double *nominalEpsilon, double width, double difference,
                             double *crossingPair, int initializing, int eventEvaluation, int crossingDemand,
                             int logFlags, int32_t *changed, int side, int sense, int32_t *active,
                             double maxEpsilon, int mayGrow, double time, int firstPass, int k);

// Binders (generated code) -------------------------------------------------------
// The model writes the relation's scale and difference first; a relation
// number outside 1..nRelations is a model error.
void relationEvent(ModelData *md, const char *relationText, const char *differenceText, int k, int logFlags,
                   int side, int sense);
void relationEventNoChange(ModelData *md, const char *relationText, const char *differenceText, int k,
                           int logFlags, int side, int sense);
// Called at every evaluation; writes Z[2k-2], Z[2k-1] itself and returns the
// relation's value. `time` is not read. Between events (the right-hand sides
// and crossing functions) a memory relation changes no flag of the model,
// keeps its epsilon unless a crossing demand fixes it, and logs nothing: the
// decision for that case alone is made inline at the model's call; the rest
// (an event, the initialisation, event logging, a relation number outside
// the model) out of line.
int relationEventMemoryAtEvent(ModelData *md, const char *relationText, const char *differenceText, double *Z,
                               int k, int crossingDemand, int logFlags, int side, int sense);
inline int relationEventMemory(ModelData *md, const char *relationText, const char *differenceText, double *Z,
                               int k, int crossingDemand, double time, int logFlags, int side, int sense) {
    (void)time;
    if (relationMemory::relationNumberValid(md, k) && md->eventEvaluation == 0 && md->initializing == 0 &&
        !(logFlags & RELATION_LOG_EVENTS))
        return relationMemory::decide(nullptr, nullptr, &mdRelMemory(md)[k], &mdRelEpsilon(md)[k],
                                      &mdRelNominalEpsilon(md)[k], md->eventEpsilon, mdRelDifference(md)[k],
                                      Z ? Z + (2 * k - 2) : nullptr, 0, 0, crossingDemand, 0, nullptr, side, sense,
                                      &mdRelActive(md)[k], 0.0001, 0, 0, k);
    return relationEventMemoryAtEvent(md, relationText, differenceText, Z, k, crossingDemand, logFlags, side, sense);
}

// The value a (side, sense) operator gives for the tested value t (1 or 0).
int relationValue(double t, int side, int sense);
