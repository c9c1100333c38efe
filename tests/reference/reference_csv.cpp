/*
 * Reads CSV results into a CsvTable and compares them by time. Column 0 of every row is taken to
 * be time. readCsv fills the table from a header line of names and then rows of numbers. valueAt
 * and largestDeviation both find rows through lastRowAt, so a time listed twice resolves to its
 * later row.
 */
#include "reference_csv.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

// Linear scan; if a name appears twice, the first column with it wins.
int CsvTable::column(const std::string &name) const {
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name) return (int)i;
    return -1;
}

static std::vector<std::string> splitLine(const std::string &line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ',')) {
        if (!cell.empty() && cell.back() == '\r') cell.pop_back();
        // Quotes are stripped only when a cell both starts and ends with one, and a comma inside
        // quotes still splits the cell.
        if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') cell = cell.substr(1, cell.size() - 2);
        cells.push_back(cell);
    }
    return cells;
}

bool readCsv(const std::string &path, CsvTable &table, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string line;
    if (!std::getline(in, line)) {
        error = path + " is empty";
        return false;
    }
    table.names = splitLine(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<double> row;
        for (const std::string &cell : splitLine(line)) {
            char *end = nullptr;
            double v = std::strtod(cell.c_str(), &end);
            // A cell is refused only when strtod reads nothing from its start, as with "abc" or an
            // empty cell.
            if (end == cell.c_str()) {
                error = "not a number in " + path + ": " + cell;
                return false;
            }
            row.push_back(v);
        }
        // Every row has exactly as many cells as there are names, which keeps the (*row)[c]
        // indexing in callers in range.
        if (row.size() != table.names.size()) {
            error = "row of " + std::to_string(row.size()) + " cells in " + path;
            return false;
        }
        table.rows.push_back(row);
    }
    return true;
}

// Keeps the last match, so rows (1, x=3) and (1, x=5) give x=5.
static const std::vector<double> *lastRowAt(const CsvTable &table, double time) {
    const std::vector<double> *found = nullptr;
    for (const auto &row : table.rows)
        if (std::fabs(row[0] - time) <= 1e-9) found = &row;
    return found;
}

double valueAt(const CsvTable &table, const std::string &name, double time) {
    int c = table.column(name);
    const std::vector<double> *row = lastRowAt(table, time);
    if (c < 0 || !row) return std::numeric_limits<double>::quiet_NaN();
    return (*row)[c];
}

Deviation largestDeviation(const CsvTable &result, const CsvTable &reference, const std::string &name,
                           const std::vector<double> &events, double guard) {
    Deviation worst;
    int rc = reference.column(name);
    int sc = result.column(name);
    for (const auto &ref : reference.rows) {
        double t = ref[0];
        bool nearEvent = false;
        for (double e : events)
            if (std::fabs(t - e) < guard) nearEvent = true;
        // The test is a strict "<": with guard 1e-3, times 0.999 and 1.0 are skipped around an
        // event at 1.0.
        if (nearEvent) continue;
        const std::vector<double> *row = lastRowAt(result, t);
        double value = (row && sc >= 0 && rc >= 0) ? (*row)[sc] : std::numeric_limits<double>::quiet_NaN();
        // A missing row or column becomes an infinite error, so it exceeds any bound.
        double err = std::isnan(value) ? std::numeric_limits<double>::infinity() : std::fabs(value - ref[rc]);
        worst.compared++;
        // The compared == 1 check records the first point even when its error is 0.
        if (err > worst.error || worst.compared == 1) {
            worst.time = t;
            worst.value = value;
            worst.reference = rc >= 0 ? ref[rc] : NAN;
            worst.error = err;
        }
    }
    return worst;
}
