// Relations with hysteresis: the binders that generated model code calls at
// event evaluations, and the cores that decide a relation's new value, place
// its hysteresis offset (epsilon) and raise the event-iteration flags.
//
// Relation k is 1-based; its crossing-function pair is Z[2k-2], Z[2k-1].
// The operator is encoded as (side, sense): ">=" (1,1), "<" (1,0),
// "<=" (0,1), ">" (0,0).
#pragma once

#include <cstdint>

struct ModelData;

// Log-flag bits of IUSER[1] read here.
enum : int {
    RELATION_LOG_EVENTS = 2,          // event logging
    RELATION_LOG_INITIALIZATION = 4,  // also relations evaluated during initialisation
};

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
// relation's value. `time` is not read.
int relationEventMemory(ModelData *md, const char *relationText, const char *differenceText, double *Z, int k,
                        int crossingDemand, double time, int logFlags, int side, int sense);

// The value a (side, sense) operator gives for the tested value t (1 or 0).
int relationValue(double t, int side, int sense);
