// Reading simulation results in CSV form (header line of names, then rows of
// numbers) and comparing them with a reference trajectory.
#pragma once

#include <map>
#include <string>
#include <vector>

struct CsvTable {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;
    int column(const std::string &name) const;  // -1 when absent
};

// Reads a CSV file; returns false (with a reason) when it cannot be read.
bool readCsv(const std::string &path, CsvTable &table, std::string &error);

struct Deviation {
    double time = 0;
    double value = 0;
    double reference = 0;
    double error = 0;
    int compared = 0;  // number of reference points compared
};

// Largest deviation of `result` from `reference` in column `name` at the
// reference times that are at least `guard` away from every time in
// `events`. A result row is matched by time within 1e-9; where a time appears
// twice (before and after an event) the later row is taken. A reference time
// the result does not contain counts as a failure (error = infinity).
Deviation largestDeviation(const CsvTable &result, const CsvTable &reference, const std::string &name,
                           const std::vector<double> &events, double guard);

// Value of column `name` in the last result row at `time` (NaN when absent).
double valueAt(const CsvTable &table, const std::string &name, double time);
