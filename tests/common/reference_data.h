// Reference results for the tests: reading a CSV table (a header line of
// names, then rows of numbers, time first) and comparing a trajectory with the
// reference rows, column by column within bounds, away from event instants.
#pragma once

#include <string>
#include <vector>

struct CsvTable {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;  // each as long as names; time in column 0
    int column(const std::string &name) const;  // -1 when absent
};

// Reads a CSV file; returns false (with a reason) when it cannot be read, a
// cell is not a number or a row has another length than the header.
bool readCsv(const std::string &path, CsvTable &table, std::string &error);

// Value of column `name` in the last row at `time` (NaN when absent).
double valueAt(const CsvTable &table, const std::string &name, double time);

// The rows of `table` whose time is a whole multiple of `interval`.
CsvTable rowsOnGrid(const CsvTable &table, double interval);

// A column compared within max(absolute, relative * |reference value|).
struct ColumnBound {
    std::string name;
    double absolute = 0;
    double relative = 0;
};

// The worst point of one column, measured by deviation over its bound.
struct Deviation {
    std::string name;
    double time = 0;
    double value = 0;
    double reference = 0;
    double error = 0;    // |value - reference|; infinity for a missing or unreadable value
    double allowed = 0;  // the bound at that point
    int compared = 0;    // reference rows compared in this column
};

// What a reference time the result does not hold counts as.
enum class MissingRows {
    Fail,  // the result was written on the reference's grid: a gap is an error
    Skip,  // the result has its own grid: only common times are compared
};

struct Comparison {
    std::vector<Deviation> columns;  // in the order of the bounds
    int compared = 0;                // reference rows compared
};

// Compares `result` with `reference` at the reference's times. A reference
// row closer than `eventGuard` to an event instant is skipped: at an event
// the reference holds two rows (before and after) and a result may take
// either side. A result row is matched by time within 1e-9; where the result
// holds a time twice, the later row (after the event) is taken.
Comparison compareWithReference(const CsvTable &result, const CsvTable &reference,
                                const std::vector<ColumnBound> &bounds, const std::vector<double> &eventInstants,
                                double eventGuard, MissingRows missing);
