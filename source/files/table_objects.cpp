// Constructors, validation and destructors of the three table objects.
#include "files/table_objects.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "files/table_files.h"
#include "files/table_interpolation.h"
#include "files/table_store.h"
#include "support/messages.h"
#include "support/modelica_utilities.h"

namespace {

// A name is given when it is not null, not "NoName" and not blank (only the
// space counts as blank).
bool nameGiven(const char *name) {
    // A string of only spaces, such as "   ", ends the loop and gives false, while " a" returns
    // true when the loop reaches 'a'.
    if (name == nullptr || std::strcmp(name, "NoName") == 0) return false;
    for (const char *p = name; *p; ++p)
        if (*p != ' ') return true;
    return false;
}

// Swaps in "NoName" only for a null or empty name, so messages never print a null pointer; a name
// of only spaces is kept as it is.
const char *messageName(const char *tableName) {
    return tableName == nullptr || tableName[0] == '\0' ? "NoName" : tableName;
}

// Converts a size_t to unsigned long so that it matches the %lu conversions in the error messages.
unsigned long ul(size_t n) { return static_cast<unsigned long>(n); }

// Where the data of a new object come from.
struct TableData {
    // One of the TableSource values; it stays 0 until locateData picks a source.
    int32_t source = 0;
    // Not null only for file tables; it holds one reference in the store, which must be dropped
    // through its key if the object cannot be built.
    SharedTable *shared = nullptr;
    // Points at the store's, usertab's or caller's matrix; TableData owns none of them.
    const double *data = nullptr;
    size_t rows = 0, columns = 0;
};

// Steps common to the three constructors: decides the source and, for a
// file, takes a reference in the shared store. False when the constructor
// must stop (an error was raised, or no data could be had).
bool locateData(const char *fileName, const char *tableName, const double *table, size_t nRow, size_t nCol,
                int32_t dimension, int32_t verbose, TableData &d) {
    // Decides the source: table and file names give the file, a table name alone gives usertab, a
    // file name alone is an error, and neither gives the model matrix.
    bool haveFile = nameGiven(fileName);
    if (nameGiven(tableName)) {
        if (haveFile) {
            d.source = TABLE_FROM_FILE;
            // Writes the matrix size into d.rows and d.columns.
            d.shared = acquireSharedTable(fileName, tableName, &d.rows, &d.columns, verbose, 0);
            if (d.shared == nullptr) {
                // Not a silent null object: its values would all read 0.
                ModelicaFormatError("Table matrix \"%s\" could not be read from file \"%s\".\n", tableName, fileName);
                return false;
            }
            // The object will read the store's matrix directly, with no copy.
            d.data = d.shared->table;
            return true;
        }
        d.source = TABLE_FROM_USERTAB;
        int32_t dims[2] = {0, 0}, columnWise = 0;
        double *listed = nullptr;
        // The dimension argument is 0, 1 or 2 as passed by the time, 1-D and 2-D constructors.
        usertab(tableName, dimension, dims, &columnWise, &listed);
        // usertab has already raised the error, so no second message is given.
        if (listed == nullptr) return false;   // raised
        d.data = listed;
        d.rows = static_cast<size_t>(dims[0]);
        d.columns = static_cast<size_t>(dims[1]);
        return true;
    }
    if (haveFile) {
        ModelicaFormatError("The file name for a table (= \"%s\") is defined, but not the corresponding table name.\n",
                            fileName);
        return false;
    }
    // Only the caller's pointer is kept here; takeData makes the copy.
    d.source = TABLE_FROM_MODEL;
    d.data = table;
    d.rows = nRow;
    d.columns = nCol;
    return true;
}

// Gives the object its data; a model matrix is copied. False on a raised error.
template <class Table>
bool takeData(Table *o, const TableData &d) {
    o->source = d.source;
    o->rowCount = d.rows;
    o->columnCount = d.columns;
    // The key and matrix are borrowed from the store entry; releaseData later gives them back
    // through releaseSharedTable.
    if (d.source == TABLE_FROM_FILE) {
        o->key = d.shared->key;
        o->table = d.shared->table;
    } else if (d.source == TABLE_FROM_USERTAB) {
        // Stored without a copy; releaseData frees nothing for this source.
        o->table = const_cast<double *>(d.data);
    } else if (d.data != nullptr && d.rows > 0 && d.columns > 0) {
        // Tests that rows*columns*8 fits in size_t without forming the product; for 2 columns,
        // rows may be at most SIZE_MAX/8/2.
        if (d.rows > SIZE_MAX / sizeof(double) / d.columns) {
            raiseOutOfMemory("Memory allocation error\n");
            return false;
        }
        // The copy leaves the object independent of the caller's array once the constructor
        // returns.
        o->table = static_cast<double *>(std::malloc(d.rows * d.columns * sizeof(double)));
        if (o->table == nullptr) {
            raiseOutOfMemory("Memory allocation error\n");
            return false;
        }
        std::memcpy(o->table, d.data, d.rows * d.columns * sizeof(double));
    }
    return true;
}

// Copies the 1-based output column list; nCols of 0 or a null list leaves columns null and
// outputCount 0.
template <class Table>
bool takeColumns(Table *o, const int32_t *columns, size_t nCols) {
    o->outputCount = nCols;
    // A null list with nCols > 0 also lands here, undoing the count set just above.
    if (nCols == 0 || columns == nullptr) {
        o->outputCount = 0;
        return true;
    }
    o->columns = static_cast<int32_t *>(std::calloc(nCols, sizeof(int32_t)));
    if (o->columns == nullptr) {
        raiseOutOfMemory("Memory allocation error\n");
        return false;
    }
    // The indices are copied unchecked; columnsInRange tests them later.
    std::memcpy(o->columns, columns, nCols * sizeof(int32_t));
    return true;
}

// Frees only what the object owns: a keyed file table drops a store reference, a model copy or
// transposed usertab matrix is freed, and plain usertab data is left alone.
void releaseData(char *key, double *table, int32_t source) {
    // A null table means nothing was acquired, whatever the source.
    if (table == nullptr) return;
    if (source == TABLE_FROM_FILE) {
        if (key != nullptr) releaseSharedTable(key);
        else std::free(table);
    } else if (source == TABLE_FROM_MODEL || source == TABLE_FROM_USERTAB_TRANSPOSED) {
        std::free(table);
    }
}

// Destroys a partly built object unless released: a raised error unwinds
// through here, and a raise that returns (no error trap) ends in a return.
template <class Table, void (*Free)(Table *)>
struct Building {
    Table *object;
    explicit Building(Table *o) : object(o) {}
    ~Building() { Free(object); }
    // Hands the object out and disarms the guard; the caller then owns it.
    Table *release() {
        Table *o = object;
        object = nullptr;
        return o;
    }
};

// The spline set-up of time and 1-D tables; false on a raised error.
template <class Table>
bool buildSegments(Table *o) {
    int32_t s = o->smoothness;
    // Only these three smoothness kinds need precomputed segments.
    bool spline = s == TABLE_AKIMA || s == TABLE_FRITSCH_BUTLAND || s == TABLE_STEFFEN;
    if (!spline || o->table == nullptr) return true;
    // One or two rows fall back to linear; the interpolation routines read the changed smoothness.
    if (o->rowCount <= 2) {
        o->smoothness = TABLE_LINEAR;
        return true;
    }
    // With no outputs nothing is built, and segments stays null.
    if (o->outputCount == 0) return true;
    // The three builders share one signature, so the choice is a function pointer.
    auto build = s == TABLE_AKIMA ? akimaCoefficients
                 : s == TABLE_FRITSCH_BUTLAND ? fritschButlandCoefficients
                                              : steffenCoefficients;
    o->segments = build(o->table, o->rowCount, o->columnCount, o->columns, o->outputCount);
    if (o->segments == nullptr) {
        raiseOutOfMemory("Memory allocation error\n");
        return false;
    }
    return true;
}

// Dimension and column-index tests shared by time and 1-D tables.
template <class Table>
bool columnsInRange(Table *o, const char *name) {
    // Each index must lie in 1..columnCount, and column 1, the abscissa, is allowed. With 3
    // columns, 0 and 4 fail.
    for (size_t k = 0; k < o->outputCount; ++k) {
        int32_t c = o->columns[k];
        // c is at least 1 when the second test runs, so the cast keeps its value.
        if (c < 1 || static_cast<size_t>(c) > o->columnCount) {
            ModelicaFormatError("The column index %d is out of range for table matrix \"%s(%lu,%lu)\".\n", c, name,
                                ul(o->rowCount), ul(o->columnCount));
            return false;
        }
    }
    return true;
}

// First abscissa pair out of order; strict asks for strictly increasing.
template <class Table>
bool firstColumnOrdered(Table *o, const char *name, bool strict) {
    // Row j's abscissa is t[j*nc]; with nc = 3, row 2 starts at t[6]. The message counts rows from
    // 1, as j+1 and j+2.
    const double *t = o->table;
    size_t nc = o->columnCount;
    for (size_t j = 0; j + 1 < o->rowCount; ++j) {
        double a = t[j * nc], b = t[(j + 1) * nc];
        // The strict test rejects equal neighbours; the other allows repeated abscissae and
        // rejects only decreases.
        if (strict ? a >= b : a > b) {
            ModelicaFormatError(
                strict ? "The values of the first column of table \"%s(%lu,%lu)\" are not strictly increasing because "
                         "%s(%lu,1) (=%lf) >= %s(%lu,1) (=%lf).\n"
                       : "The values of the first column of table \"%s(%lu,%lu)\" are not monotonically increasing "
                         "because %s(%lu,1) (=%lf) > %s(%lu,1) (=%lf).\n",
                name, ul(o->rowCount), ul(nc), name, ul(j + 1), a, name, ul(j + 2), b);
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 1 on success or for a null object, and 0 after raising; with cleanUp == 1 every 0 return
// also frees o.
int32_t checkTimeTable(ExternalCombiTimeTable *o, const char *tableName, int32_t cleanUp) {
    if (o == nullptr) return 1;
    const char *name = messageName(tableName);
    // With cleanUp != 1 the unique_ptr holds null, so its deleter is never called and the caller
    // keeps o.
    std::unique_ptr<ExternalCombiTimeTable, void (*)(ExternalCombiTimeTable *)> owner(cleanUp == 1 ? o : nullptr,
                                                                                       timeTableFree);
    // At least one row and two columns, the time column plus one value column, are needed.
    if (o->rowCount == 0 || o->columnCount < 2) {
        ModelicaFormatError(
            "Table matrix \"%s(%lu,%lu)\" does not have appropriate dimensions for time interpolation.\n", name,
            ul(o->rowCount), ul(o->columnCount));
        return 0;
    }
    if (!columnsInRange(o, name)) return 0;
    // With no matrix or a single row the order and period tests have nothing to compare, so o is
    // kept and accepted.
    if (o->table == nullptr || o->rowCount < 2) {
        owner.release();
        return 1;
    }
    const double *t = o->table;
    size_t nc = o->columnCount;
    // Written as !(span > 0) so a NaN span fails too; first and last times both 0 give a zero
    // period and the error.
    if (o->extrapolation == TABLE_PERIODIC && !(t[(o->rowCount - 1) * nc] - t[0] > 0)) {
        ModelicaFormatError(
            "Table matrix \"%s\" does not have a positive period/cycle time for time interpolation with periodic "
            "extrapolation.\n",
            name);
        return 0;
    }
    int32_t s = o->smoothness;
    // Spline smoothness asks for strictly increasing times; the others allow a repeated time.
    if (!firstColumnOrdered(o, name, s == TABLE_AKIMA || s == TABLE_FRITSCH_BUTLAND || s == TABLE_STEFFEN)) return 0;
    // Releasing disarms the owner, so the object survives a successful check.
    owner.release();
    return 1;
}

// Like the time check but always strict, and with no period test; a null matrix skips the order
// test.
int32_t checkTable1D(ExternalCombiTable1D *o, const char *tableName, int32_t cleanUp) {
    if (o == nullptr) return 1;
    const char *name = messageName(tableName);
    std::unique_ptr<ExternalCombiTable1D, void (*)(ExternalCombiTable1D *)> owner(cleanUp == 1 ? o : nullptr,
                                                                                   table1DFree);
    if (o->rowCount == 0 || o->columnCount < 2) {
        ModelicaFormatError("Table matrix \"%s(%lu,%lu)\" does not have appropriate dimensions for 1D-interpolation.\n",
                            name, ul(o->rowCount), ul(o->columnCount));
        return 0;
    }
    if (!columnsInRange(o, name)) return 0;
    if (o->table != nullptr && !firstColumnOrdered(o, name, true)) return 0;
    owner.release();
    return 1;
}

// The first column below the corner holds the row grid and the first row after it holds the column
// grid; t[0] belongs to neither, so both loops start at index 1.
int32_t checkTable2D(ExternalCombiTable2D *o, const char *tableName, int32_t cleanUp) {
    if (o == nullptr) return 1;
    const char *name = messageName(tableName);
    std::unique_ptr<ExternalCombiTable2D, void (*)(ExternalCombiTable2D *)> owner(cleanUp == 1 ? o : nullptr,
                                                                                   table2DFree);
    size_t nr = o->rowCount, nc = o->columnCount;
    // Two rows and two columns give one grid value in each direction.
    if (nr < 2 || nc < 2) {
        ModelicaFormatError("Table matrix \"%s(%lu,%lu)\" does not have appropriate dimensions for 2D-interpolation.\n",
                            name, ul(nr), ul(nc));
        return 0;
    }
    const double *t = o->table;
    if (t != nullptr) {
        // For nr = 3 this compares only t[nc] with t[2*nc], rows 2 and 3 counted from 1.
        for (size_t i = 1; i + 1 < nr; ++i)
            if (t[i * nc] >= t[(i + 1) * nc]) {
                ModelicaFormatError(
                    "The values of the first column of table \"%s(%lu,%lu)\" are not strictly increasing because "
                    "%s(%lu,1) (=%lf) >= %s(%lu,1) (=%lf).\n",
                    name, ul(nr), ul(nc), name, ul(i + 1), t[i * nc], name, ul(i + 2), t[(i + 1) * nc]);
                return 0;
            }
        for (size_t j = 1; j + 1 < nc; ++j)
            if (t[j] >= t[j + 1]) {
                ModelicaFormatError(
                    "The values of the first row of table \"%s(%lu,%lu)\" are not strictly increasing because "
                    "%s(1,%lu) (=%lf) >= %s(1,%lu) (=%lf).\n",
                    name, ul(nr), ul(nc), name, ul(j + 1), t[j], name, ul(j + 2), t[j + 1]);
                return 0;
            }
    }
    owner.release();
    return 1;
}

// Finds the data, allocates a zeroed object, stores the settings, takes data and columns,
// validates, then builds splines; any failure returns null.
ExternalCombiTimeTable *timeTableInit(const char *fileName, const char *tableName, const double *table, size_t nRow,
                                      size_t nCol, double startTime, const int32_t *columns, size_t nCols,
                                      int32_t smoothness, int32_t extrapolation, double shiftTime,
                                      int32_t timeEventKind, int32_t verbose) {
    TableData d;
    if (!locateData(fileName, tableName, table, nRow, nCol, 0, verbose, d)) return nullptr;
    // Zeroing makes every pointer null and every count 0, so the free functions can take a partly
    // filled object.
    auto *o = static_cast<ExternalCombiTimeTable *>(std::calloc(1, sizeof(ExternalCombiTimeTable)));
    if (o == nullptr) {
        // The guard does not exist yet, so a store reference taken by locateData must be dropped
        // by hand.
        if (d.shared) releaseSharedTable(d.shared->key);
        raiseOutOfMemory("Memory allocation error\n");
        return nullptr;
    }
    // From here on, each early return frees o through the guard.
    Building<ExternalCombiTimeTable, timeTableFree> building(o);
    o->smoothness = smoothness;
    o->startTime = startTime;
    o->shiftTime = shiftTime;
    o->extrapolation = extrapolation;
    o->timeEventKind = timeEventKind;
    // -DBL_MAX marks that no event has been found and no time has been queried yet.
    o->lastEvent = -DBL_MAX;
    o->lastQueryTime = -DBL_MAX;
    // takeData sets source before it allocates, so a failure after that still frees the matrix by
    // the right rule.
    if (!takeData(o, d) || !takeColumns(o, columns, nCols)) return nullptr;
    // The check owns o while it runs and frees it on failure, so the guard must not hold it then.
    if (!checkTimeTable(building.release(), tableName, 1)) return nullptr;   // destroyed before the raise
    // The guard takes o back after a passed check.
    building.object = o;
    // Splines are built only after the check, so the builders get ordered abscissae and valid
    // column indices.
    if (!buildSegments(o)) return nullptr;
    // Success: the guard lets go and the caller owns o, to be destroyed with timeTableFree.
    return building.release();
}

ExternalCombiTable1D *table1DInit(const char *fileName, const char *tableName, const double *table, size_t nRow,
                                  size_t nCol, const int32_t *columns, size_t nCols, int32_t smoothness,
                                  int32_t extrapolation, int32_t verbose) {
    TableData d;
    // Dimension 1 is passed to usertab; the steps are the same as for the time table, without time
    // settings.
    if (!locateData(fileName, tableName, table, nRow, nCol, 1, verbose, d)) return nullptr;
    auto *o = static_cast<ExternalCombiTable1D *>(std::calloc(1, sizeof(ExternalCombiTable1D)));
    if (o == nullptr) {
        if (d.shared) releaseSharedTable(d.shared->key);
        raiseOutOfMemory("Memory allocation error\n");
        return nullptr;
    }
    Building<ExternalCombiTable1D, table1DFree> building(o);
    o->smoothness = smoothness;
    o->extrapolation = extrapolation;
    if (!takeData(o, d) || !takeColumns(o, columns, nCols)) return nullptr;
    if (!checkTable1D(building.release(), tableName, 1)) return nullptr;
    building.object = o;
    if (!buildSegments(o)) return nullptr;
    return building.release();
}

ExternalCombiTable2D *table2DInit(const char *fileName, const char *tableName, const double *table, size_t nRow,
                                  size_t nCol, int32_t smoothness, int32_t extrapolation, int32_t verbose) {
    TableData d;
    // Dimension 2, and no output column list, because a 2-D table gives one output.
    if (!locateData(fileName, tableName, table, nRow, nCol, 2, verbose, d)) return nullptr;
    auto *o = static_cast<ExternalCombiTable2D *>(std::calloc(1, sizeof(ExternalCombiTable2D)));
    if (o == nullptr) {
        if (d.shared) releaseSharedTable(d.shared->key);
        raiseOutOfMemory("Memory allocation error\n");
        return nullptr;
    }
    Building<ExternalCombiTable2D, table2DFree> building(o);
    o->smoothness = smoothness;
    o->extrapolation = extrapolation;
    if (!takeData(o, d)) return nullptr;
    if (!checkTable2D(building.release(), tableName, 1)) return nullptr;
    building.object = o;
    if (o->smoothness == TABLE_AKIMA && o->table != nullptr) {
        // Falls back to linear only when both sizes are below 4; 3x5 still builds patches, 3x3
        // does not.
        if (o->rowCount < 4 && o->columnCount < 4) {
            o->smoothness = TABLE_LINEAR;
        } else {
            o->patches = akimaPatches(o->table, o->rowCount, o->columnCount);
            if (o->patches == nullptr) {
                raiseOutOfMemory("Memory allocation error\n");
                return nullptr;
            }
        }
    }
    return building.release();
}

// Accepts null; fields never set are still null from the zeroed allocation, and free on them does
// nothing.
void timeTableFree(ExternalCombiTimeTable *o) {
    if (o == nullptr) return;
    releaseData(o->key, o->table, o->source);
    std::free(o->columns);
    // The event intervals belong to the object and are freed with it.
    std::free(o->eventIntervals);
    std::free(o->segments);
    std::free(o);
}

void table1DFree(ExternalCombiTable1D *o) {
    if (o == nullptr) return;
    releaseData(o->key, o->table, o->source);
    std::free(o->columns);
    std::free(o->segments);
    std::free(o);
}

// Has no column list or segments, only the matrix and the Akima patches.
void table2DFree(ExternalCombiTable2D *o) {
    if (o == nullptr) return;
    releaseData(o->key, o->table, o->source);
    std::free(o->patches);
    std::free(o);
}
