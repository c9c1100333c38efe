// The table objects behind a model's table blocks: a time table, a 1-D table
// and a 2-D table. Generated code creates each once per instance, keeps it in
// the instance's external-object table and destroys it on reset or free.
// Errors are raised through the Modelica utility functions; when no error
// trap is armed such a raise returns, so every function here still returns a
// harmless value after raising.
#pragma once

#include <cstddef>
#include <cstdint>

enum TableSmoothness : int32_t {
    TABLE_LINEAR = 1,
    TABLE_AKIMA = 2,
    TABLE_CONSTANT = 3,
    TABLE_FRITSCH_BUTLAND = 4,
    TABLE_STEFFEN = 5,
};

enum TableExtrapolation : int32_t {
    TABLE_HOLD = 1,
    TABLE_LAST_TWO_POINTS = 2,
    TABLE_PERIODIC = 3,
    TABLE_NO_EXTRAPOLATION = 4,
};

enum TableTimeEvents : int32_t {
    TABLE_EVENTS_ALWAYS = 1,
    TABLE_EVENTS_AT_DISCONTINUITIES = 2,
};

enum TableSource : int32_t {
    TABLE_FROM_MODEL = 1,
    TABLE_FROM_FILE = 2,
    TABLE_FROM_USERTAB = 3,
    TABLE_FROM_USERTAB_TRANSPOSED = 4,
};

// Cubic on one interval of one output: ((c0 d + c1) d + c2) d + y_k, d = x - x_k.
struct SplineSegment {
    double c0, c1, c2;
};

// Bicubic on one cell without its constant term; coefficients of a^p b^q in
// the order (3,3),(3,2),(3,1),(3,0),(2,3),...,(0,1).
struct BicubicPatch {
    double c[15];
};

// Rows between two consecutive time events.
struct EventInterval {
    size_t startRow;
    size_t endRow;
};

struct ExternalCombiTimeTable {
    // Data
    char *key;                  // shared-store key (file tables), owned by the store entry
    double *table;              // row-major rowCount x columnCount
    size_t rowCount;
    size_t columnCount;
    size_t lastRow;             // search hint
    // Settings
    int32_t smoothness;
    int32_t extrapolation;
    int32_t source;
    int32_t timeEventKind;
    int32_t *columns;           // 1-based columns to interpolate
    size_t outputCount;
    double startTime;
    double shiftTime;
    SplineSegment *segments;    // smoothness 2, 4, 5
    // Time-event bookkeeping
    size_t eventCount;
    double lastEvent;
    double lastQueryTime;
    size_t eventsPerPeriod;
    size_t eventInterval;       // 1-based; 0 = to be located
    double periodOffset;
    EventInterval *eventIntervals;
};

struct ExternalCombiTable1D {
    char *key;
    double *table;
    size_t rowCount;
    size_t columnCount;
    size_t lastRow;
    int32_t smoothness;
    int32_t extrapolation;
    int32_t source;
    int32_t *columns;
    size_t outputCount;
    SplineSegment *segments;
};

struct ExternalCombiTable2D {
    char *key;
    double *table;
    size_t rowCount;
    size_t columnCount;
    size_t lastRow;             // u1 hint
    size_t lastColumn;          // u2 hint
    int32_t smoothness;
    int32_t extrapolation;
    int32_t source;
    BicubicPatch *patches;
};

extern "C" {
ExternalCombiTimeTable *timeTableInit(const char *fileName, const char *tableName, const double *table,
                                      size_t nRow, size_t nCol, double startTime, const int32_t *columns,
                                      size_t nCols, int32_t smoothness, int32_t extrapolation,
                                      double shiftTime, int32_t timeEventKind, int32_t verbose);
ExternalCombiTable1D *table1DInit(const char *fileName, const char *tableName, const double *table,
                                  size_t nRow, size_t nCol, const int32_t *columns, size_t nCols,
                                  int32_t smoothness, int32_t extrapolation, int32_t verbose);
ExternalCombiTable2D *table2DInit(const char *fileName, const char *tableName, const double *table,
                                  size_t nRow, size_t nCol, int32_t smoothness, int32_t extrapolation,
                                  int32_t verbose);
void timeTableFree(ExternalCombiTimeTable *object);
void table1DFree(ExternalCombiTable1D *object);
void table2DFree(ExternalCombiTable2D *object);
int32_t checkTimeTable(ExternalCombiTimeTable *object, const char *tableName, int32_t cleanUp);
int32_t checkTable1D(ExternalCombiTable1D *object, const char *tableName, int32_t cleanUp);
int32_t checkTable2D(ExternalCombiTable2D *object, const char *tableName, int32_t cleanUp);
}
