// Choosing the reader for a table file, the in-place transposition of
// column-major data and the built-in list of test tables.
#include "files/table_files.h"

#include <cstdio>
#include <cstring>

#include "support/messages.h"
#include "support/modelica_utilities.h"

double *loadTableFile(const char *fileName, const char *tableName, size_t *rowCount, size_t *columnCount,
                      int32_t verbose) {
    // A null argument returns null without a message.
    if (fileName == nullptr || tableName == nullptr || rowCount == nullptr || columnCount == nullptr) return nullptr;
    const char *dot = std::strrchr(fileName, '.');
    // Only the last dot counts: an extension starting with ".mat" or ".MAT" goes to the MAT
    // reader, anything else, or no dot, to the text reader.
    bool mat = dot != nullptr && (std::strncmp(dot, ".mat", 4) == 0 || std::strncmp(dot, ".MAT", 4) == 0);
    if (verbose == 1) ModelicaFormatMessage("... loading \"%s\" from \"%s\"\n", tableName, fileName);
    return mat ? loadMatTable(fileName, tableName, rowCount, columnCount)
               : loadTextTable(fileName, tableName, rowCount, columnCount);
}

void transposeInPlace(double *values, size_t rows, size_t columns) {
    if (values == nullptr || rows < 2 || columns < 2) return;
    size_t total = rows * columns;
    // Row-major position p takes its element from column-major position f(p).
    auto f = [=](size_t p) { return p / columns + rows * (p % columns); };
    // Positions 0 and total-1 map to themselves. For 2x3 data f gives 1→2, 2→4, 4→3, 3→1, so
    // position 1 starts the only cycle.
    for (size_t i = 1; i + 2 <= total; ++i) {
        size_t next = f(i);
        // next <= i means a fixed point, or a cycle already rotated from a smaller start.
        if (next <= i) continue;
        // Rotate the cycle only from its smallest position.
        bool smallest = true;
        for (size_t p = next; p != i; p = f(p))
            if (p < i) {
                smallest = false;
                break;
            }
        if (!smallest) continue;
        double saved = values[i];
        size_t p = i;
        for (size_t from = f(p); from != i; from = f(from)) {
            values[p] = values[from];
            p = from;
        }
        // The saved first element closes the cycle.
        values[p] = saved;
    }
}

namespace {

// data is rows x columns in row-major order, so usertab reports it with columnWise 0.
struct ListedTable {
    const char *name;
    int32_t dimension;
    int32_t rows, columns;
    const double *data;
};

const double kTable1[] = {0, 0, 1, 1, 2, 4, 3, 9, 4, 16, 5, 25};
const double kTable2[] = {0, 0, 0, 1, 2, 0.5, 2, 4, 1, 3, 6, 1.5};
const double kTable3[] = {0, 0, 2, 4, 0, 0, 5, 15, 1, 3, 10, 20, 2, 6, 15, 25};

const ListedTable kListed[] = {
    {"TestTable_1", 1, 6, 2, kTable1},
    {"TestTable_2", 1, 4, 3, kTable2},
    {"TestTable_3", 2, 4, 4, kTable3},
};

}  // namespace

// Hands out the listed table's own data, not a copy. An unknown name or a wrong dimension raises,
// and the return value is 0 in every case.
int32_t usertab(const char *tableName, int32_t dimension, int32_t *dims, int32_t *columnWise, double **data) {
    char message[512];
    for (const ListedTable &t : kListed) {
        if (tableName == nullptr || std::strcmp(tableName, t.name) != 0) continue;
        if (t.dimension != dimension) {
            std::snprintf(message, sizeof message, "%dD-interpolation required for %dD-table \"%s\"\n", dimension,
                          t.dimension, tableName);
            raiseError(message);
            return 0;
        }
        *data = const_cast<double *>(t.data);
        *columnWise = 0;
        dims[0] = t.rows;
        dims[1] = t.columns;
        return 0;
    }
    std::snprintf(message, sizeof message,
                  "The table matrix \"%s\" was not found in the user\nsupplied function \"usertab\" on file "
                  "\"usertab\".\n",
                  tableName ? tableName : "");
    raiseError(message);
    return 0;
}
