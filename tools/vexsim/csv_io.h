// CSV input trajectories and CSV result output.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vexsim {

// Splits one CSV line at commas; fields may be enclosed in double quotes
// ("" inside quotes is one quote). Throws std::runtime_error on an open quote.
std::vector<std::string> splitCsvLine(const std::string& line);

// Quotes a field when it holds a comma, a quote or a line break.
std::string quoteCsvField(const std::string& field);

// Input trajectories: a header "time,<name>..." and rows of numbers
// (true/false are read as 1/0) with non-decreasing times. A time given twice
// marks a jump: from that time on the later row holds.
class InputTable {
 public:
  static InputTable read(const std::string& path);
  static InputTable parse(const std::string& text, const std::string& origin);

  const std::vector<std::string>& names() const { return names_; }
  size_t rowCount() const { return times_.size(); }

  // Linear interpolation in time; held constant before the first and after
  // the last row. At a repeated time the later row holds, or the earlier one
  // when the left limit is asked for.
  double interpolate(size_t column, double t, bool leftLimit = false) const;
  // First repeated time after t at which the column jumps.
  std::optional<double> nextJump(size_t column, double t) const;
  // Value of the last row at or before t (the first row before it).
  double hold(size_t column, double t) const;
  // First row time after t at which the held value of the column changes.
  std::optional<double> nextChange(size_t column, double t) const;

 private:
  // The jump and change times of every column, found once: the host asks
  // for the next one after each integrator step, and a scan over the rows
  // from there would cost as much as the rest of a long run.
  void findEventTimes();

  std::vector<std::string> names_;
  std::vector<double> times_;
  std::vector<std::vector<double>> columns_;
  std::vector<std::vector<double>> jumpTimes_;    // per column, non-decreasing
  std::vector<std::vector<double>> changeTimes_;  // per column, increasing
};

// Result writer: header "time,<names>" then one row per call.
class CsvWriter {
 public:
  // Empty path: standard output.
  explicit CsvWriter(const std::string& path);
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void header(const std::vector<std::string>& names);
  void row(double time, const std::vector<std::string>& fields);
  // Flushes and reports a write failure as std::runtime_error.
  void finish();

 private:
  std::string path_;
  FILE* file_ = nullptr;
  bool own_ = false;
};

}  // namespace vexsim
