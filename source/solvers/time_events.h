// Time events, sample and rounding events, and the crossing step control of
// fixed-step inline integration.
//
// Time-event slots are numbered from 0 and live in ModelData as parallel
// arrays (current, next, active, preActive).
#pragma once

#include <cstdint>

struct ModelData;

// Keeps DUSER[2] of md at the smallest pending event time; returns the time
// actually in force.
double registerTimeEvent(double t, ModelData *md);
// registerTimeEvent on the calling thread's current ModelData (or the
// template when none is bound).
double registerTimeEventCurrent(double t);

// Number of the next sample instant: ceil((t - start)/interval) + 1.
double sampleCount(double t, double start, double interval);

// 1 at a sample instant reached in the first pass of an event iteration.
int sample(ModelData *md, double time, double start, double interval, int k, int initializing,
           int eventEvaluation);
// As sample, true only at every e-th instant shifted by d.
int sampleEvery(ModelData *md, double time, double start, double interval, int d, int e, int k,
                int initializing, int eventEvaluation);

// Keeps *memory = (time has reached t0); returns 0.
int timeEventRelation(double t0, int unused, ModelData *md, double time, double scale, int32_t *change,
                      int32_t *discreteChange, int log, int phase, int32_t *memory);

// floor(time/a) (divide 1) or floor(time*a) (divide 0), with a time event at
// its next change, kept in time-event slot k. The last two arguments (event
// phase and expression text in generated calls) are not read.
double timeEventInteger(int divide, double a, ModelData *md, double time, int32_t *change,
                        int32_t *discreteChange, int k, int log, int unusedPhase = 0,
                        const char *unusedText = nullptr);

typedef double (*RoundingFunction)(double);

double truncateTowardZero(double x);

void roundingEventCore(const char *text, RoundingFunction fn, double x, double *rounded, double *aux,
                       double auxValue, int unused1, int unused2, int unused3, int initializing, int logFlags,
                       int32_t *change, int32_t *change2, int unused4, double unused5, int unused6, int k);
void roundingEventCoreNoChange(const char *text, RoundingFunction fn, double x, double *rounded, double *aux,
                               double auxValue, int unused1, int unused2, int unused3, int initializing,
                               int logFlags, int32_t *change, int unused4, double unused5, int unused6, int k);
void roundingEvent(const char *text, RoundingFunction fn, double x, double *rounded, double *aux, double auxValue,
                   int unused1, int unused2, int unused3, int initializing, int logFlags, int32_t *eventIteration,
                   int32_t *discreteChange, int unused4, double unused5, int unused6, int k);

// Predicts zero crossings over the next two inline steps and scales F[0..count)
// and DUSER[1] so that a step ends at the crossing.
void crossingStepControl(ModelData *md, double time, int initializing, int eventEvaluation, double *Z, int pairs,
                         double *F, int count, double *DUSER, int32_t *IUSER);
