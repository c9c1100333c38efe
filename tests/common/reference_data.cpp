/*
 * Reads CSV tables of numbers under a header of names and checks a result table against a
 * reference one. readCsv fills a CsvTable that the other functions then read. Rows are looked up
 * by their time in column 0, matched within kTimeMatch, and where several rows share a time the
 * last one is used. compareWithReference walks the reference rows, skips those near an event, and
 * keeps for each bound the point whose error over its allowed bound is largest.
 */
#include "reference_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

constexpr double kTimeMatch = 1e-9;

std::vector<std::string> splitLine(const std::string &line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ',')) {
        if (!cell.empty() && cell.back() == '\r') cell.pop_back();
        // Only a quote pair enclosing the whole cell is removed; a comma inside quotes still
        // splits the cell, since getline splits at every comma.
        if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') cell = cell.substr(1, cell.size() - 2);
        cells.push_back(cell);
    }
    return cells;
}

// Scans every row and keeps the last match, so for a time written twice (before and after an
// event) the later row is returned; nullptr when no row matches.
const std::vector<double> *lastRowAt(const CsvTable &table, double time) {
    const std::vector<double> *found = nullptr;
    for (const auto &row : table.rows)
        if (std::fabs(row[0] - time) <= kTimeMatch) found = &row;
    return found;
}

}  // namespace

int CsvTable::column(const std::string &name) const {
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

bool readCsv(const std::string &path, CsvTable &table, std::string &error) {
    // Cleared first so rows of an earlier read never remain; on a failure the rows read so far
    // stay in the table.
    table = CsvTable{};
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
        // An empty line would split into zero cells and fail the length check below, so blank
        // lines, including a lone CR from CRLF files, are skipped.
        if (line.empty() || line == "\r") continue;
        std::vector<double> row;
        for (const std::string &cell : splitLine(line)) {
            char *end = nullptr;
            double v = std::strtod(cell.c_str(), &end);
            // strtod must consume the whole cell: "1.5" passes, while "1.5x" or an empty cell
            // fails.
            if (cell.empty() || end == cell.c_str() || *end != '\0') {
                error = "not a number in " + path + ": \"" + cell + "\"";
                return false;
            }
            row.push_back(v);
        }
        if (row.size() != table.names.size()) {
            error = "row of " + std::to_string(row.size()) + " cells in " + path;
            return false;
        }
        table.rows.push_back(row);
    }
    return true;
}

double valueAt(const CsvTable &table, const std::string &name, double time) {
    int c = table.column(name);
    const std::vector<double> *row = lastRowAt(table, time);
    if (c < 0 || !row) return std::numeric_limits<double>::quiet_NaN();
    return (*row)[c];
}

CsvTable rowsOnGrid(const CsvTable &table, double interval) {
    CsvTable onGrid;
    onGrid.names = table.names;
    for (const auto &row : table.rows) {
        // Example: interval 0.1 and time 0.3 give k = 2.9999999999999996, within 1e-6 of 3, so the
        // row is kept; time 0.35 gives 3.5 and is dropped.
        double k = row[0] / interval;
        if (std::fabs(k - std::round(k)) < 1e-6) onGrid.rows.push_back(row);
    }
    return onGrid;
}

Comparison compareWithReference(const CsvTable &result, const CsvTable &reference,
                                const std::vector<ColumnBound> &bounds, const std::vector<double> &eventInstants,
                                double eventGuard, MissingRows missing) {
    Comparison comparison;
    for (const ColumnBound &b : bounds) {
        Deviation d;
        d.name = b.name;
        comparison.columns.push_back(d);
    }
    // Starting at -1 lets the first compared row replace the zeroed Deviation even when its error
    // is 0.
    std::vector<double> ratio(bounds.size(), -1.0);
    for (const auto &ref : reference.rows) {
        const double t = ref[0];
        bool nearEvent = std::any_of(eventInstants.begin(), eventInstants.end(),
                                     [&](double e) { return std::fabs(t - e) < eventGuard; });
        if (nearEvent) continue;
        const std::vector<double> *row = lastRowAt(result, t);
        // With MissingRows::Fail a missing result row is still compared: its value is NaN, so its
        // error becomes infinity below.
        if (!row && missing == MissingRows::Skip) continue;
        comparison.compared++;
        for (size_t k = 0; k < bounds.size(); k++) {
            const int rc = reference.column(bounds[k].name);
            const int sc = result.column(bounds[k].name);
            const double expected = rc >= 0 ? ref[rc] : std::numeric_limits<double>::quiet_NaN();
            const double value = (row && sc >= 0) ? (*row)[sc] : std::numeric_limits<double>::quiet_NaN();
            // Example: absolute 1e-6, relative 1e-3 and expected 2 give allowed = max(1e-6, 2e-3)
            // = 2e-3.
            const double allowed = std::max(bounds[k].absolute, bounds[k].relative * std::fabs(expected));
            double error = std::fabs(value - expected);
            // A NaN error from a missing column or row would never pass the > test below, so it is
            // made infinity and ranks worst.
            if (std::isnan(error)) error = std::numeric_limits<double>::infinity();
            const double r = allowed > 0 ? error / allowed : error;
            Deviation &d = comparison.columns[k];
            d.compared++;
            // Strict >, so among equal ratios the earliest reference time is kept.
            if (r > ratio[k]) {
                ratio[k] = r;
                d.time = t;
                d.value = value;
                d.reference = expected;
                d.error = error;
                d.allowed = allowed;
            }
        }
    }
    return comparison;
}
