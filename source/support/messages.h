// Messages, assertions and the central reporter; the process-wide runtime
// globals with the instance settings arrays DUSER and IUSER.
#pragma once

#include <cstdint>
#include <cstdio>

struct ModelData;

typedef int MessageLevel;
enum : int { MESSAGE_LOG = 0, MESSAGE_WARNING = 1, MESSAGE_ERROR = 2 };

// Log flags in IUSER[1].
enum : int32_t {
    LOG_FLAG_EVENTS = 0x2,
    LOG_FLAG_EVENTS_INITIALIZATION = 0x4,
    LOG_FLAG_NONLINEAR_RESULTS = 0x40,
    LOG_FLAG_NONLINEAR_ITERATIONS = 0x80,
    LOG_FLAG_NONLINEAR_DEBUG = 0x100,
    LOG_FLAG_QUIET = 0x400,
    LOG_FLAG_SINGULAR_CONSISTENT = 0x1000,
    LOG_FLAG_DIAGNOSTICS = 0x8000,
    LOG_FLAG_NONLINEAR_SUMMARY = 0x20000,
};

struct EventLogState;

typedef int (*RuntimeMessageCallback)(int type, const char *text);

// One block per library; zero at load except the two names.
struct RuntimeGlobals {
    FILE *logFile;                 // sink of writeLogText for type 0
    FILE *errorFile;               // sink for types 1 and 2
    const char *errorFileName;     // "?????"
    const char *programName;       // "?????"
    int32_t linePrefix;            // prefix each line with the program name
    int32_t quiet;                 // writeLogText writes nothing
    int32_t interactiveMode;
    int32_t interruptCount;
    // event log (written by the event-log code)
    int32_t eventLogOpened;
    FILE *eventLogFile;
    int32_t eventIteration;
    int32_t eventIterationFailed;
    int32_t lastFlushTime;         // seconds
    EventLogState *eventLogState;
    // non-linear solver summary
    char **nonlinearTags;
    int32_t nonlinearTagTableSize;
    int32_t nonlinearTagsStored;
    // settings arrays of the most recently instantiated instance
    double *DUSER;
    int32_t *IUSER;
    RuntimeMessageCallback messageCallback;
};

RuntimeGlobals *runtimeGlobals();

// Central reporter. Level 1 logs and returns. Any other level logs (unless
// quiet), stores 1 in the terminate word and jumps to the innermost error
// trap; with no trap armed on the thread it returns after that. The log
// lists the thread's function stack from the top; a statement text of more
// than 400 characters is listed as its first 397 and "...".
void reportMessage(const char *message, int level);
// reportMessage(message, 2).
void raiseError(const char *message);
// A heap allocation failed: raises the message like raiseError and marks the
// calling thread, so that the evaluation in progress ends as out of memory
// (which no retry at another point cures) rather than as a model error.
void raiseOutOfMemory(const char *message);
// The mark is taken with takeOutOfMemory (thread_context.h).
// Nothing when condition is non-zero; otherwise raises
// "  <message>\n  Failed condition: <conditionText>\n" (each part cut at 400).
void assertCondition(int condition, const char *conditionText, const char *message);
// Modelica assert with a level: level 1 warns once per warnedFlag (when
// given) and returns; other levels raise. Within OnceWarningsSaid a warning
// with a flag is marked as said without being said.
void assertWithLevel(int condition, const char *conditionText, const char *message, int level,
                     int32_t *warnedFlag);
// An initialisation evaluated for an instance outside its own (the table
// objects built again for a parameter changed during the run, or for a
// state restored into it) runs on a fresh model block, whose once-per-run
// warnings would all be said again: a host that changes a parameter every
// hour would read them at every change. The instance said them when it
// initialised, so within this scope, on the calling thread, they are marked
// as said and not said. Nothing the model computes depends on it.
class OnceWarningsSaid {
public:
    OnceWarningsSaid();
    ~OnceWarningsSaid();
    OnceWarningsSaid(const OnceWarningsSaid &) = delete;
    OnceWarningsSaid &operator=(const OnceWarningsSaid &) = delete;

private:
    bool outer_;
};

// Log-line helpers; the text goes to messageToFmiLogger as data. They
// return 0; the value carries nothing of use.
int logMessage(const char *text);
int logMessageLevel(int level, const char *text);
int appendLogText(const char *text);
int logValue(const char *text, double x);
int logValueLevel(int level, const char *text, double x);
int logInteger(const char *text, int i);
int logMatrixElement(const char *text, int i, int j, double x);
int logRealVector(const char *name, const double *values, int n);
// values column by column with leading dimension `leading`.
int logRealMatrix(const char *name, const double *values, int rows, int columns, int leading);

// Publish the settings arrays of a new instance process-wide.
void setGlobalWorkArrays(double *DUSER, int32_t *IUSER);
// Clear the process-wide pointers when they are those of the instance being
// freed (pass its arrays); other pointers are left alone.
void clearGlobalWorkArrays(const double *DUSER, const int32_t *IUSER);
// Settings of the instance being evaluated: the duser/iuser of the thread's
// current ModelData when bound and set, else the process-wide pointers
// (null before the first instantiation or after the instance was freed).
double *getGlobalDUSER();
int32_t *getGlobalIUSER();
// getGlobalIUSER for a caller that holds the thread's current ModelData (md,
// null when none is bound) already.
struct ModelData;
int32_t *globalIUSERFor(ModelData *md);
// IUSER[1] of getGlobalIUSER(), 0 when there is none.
int32_t currentLogFlags();
