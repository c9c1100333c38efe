// CSV input trajectories and CSV result output.
#pragma once

#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "line_output.h"
#include "quoted_text.h"
#include "run_limits.h"

namespace vexsim {

// Splits one CSV line at commas; fields may be enclosed in double quotes
// ("" inside quotes is one quote). Throws std::runtime_error on an open quote.
std::vector<std::string> splitCsvLine(const std::string& line);

// Quotes a field when it holds a comma, a quote or a line break.
std::string quoteCsvField(const std::string& field);

// What the time column of an input file holds, for the messages about a
// time column in other units.
extern const char* const kTimeColumnText;

// Input trajectories: a header "time,<name>..." and rows of numbers
// (true/false are read as 1/0) with non-decreasing times. A time given twice
// marks a jump: from that time on the later row holds. A line longer than
// maxLineBytes is refused.
class InputTable {
 public:
  static InputTable read(const std::string& path, std::size_t maxLineBytes = kDefaultMaxCsvLineBytes);
  static InputTable parse(std::istream& in, const std::string& origin,
                          std::size_t maxLineBytes = kDefaultMaxCsvLineBytes);
  static InputTable parse(const std::string& text, const std::string& origin,
                          std::size_t maxLineBytes = kDefaultMaxCsvLineBytes);

  const std::vector<std::string>& names() const { return names_; }
  // The file the table was read from, as given.
  const std::string& origin() const { return origin_; }
  size_t rowCount() const { return times_.size(); }
  // A row's time, its value in a column and the file's line it was read from.
  double time(size_t row) const { return times_[row]; }
  double value(size_t column, size_t row) const { return columns_[column][row]; }
  size_t line(size_t row) const { return lines_[row]; }
  // The time between neighbouring rows when it is the same throughout (a
  // file of one row has none).
  std::optional<double> uniformStep() const;
  // The rows at a time that three or more rows share, as (first row, row
  // count), in file order: of a jump only its first row (the left limit)
  // and its last (the value from then on) act, the rows between never do.
  std::vector<std::pair<size_t, size_t>> crowdedTimes() const;
  // A row interval where rows are most likely missing (days of a year's
  // weather), which the inputs are interpolated across: the interval after
  // `row`, more than kLongGapFactor times `around`, the spacing the file
  // keeps around it. That is the longer of the intervals just before and
  // after it (the one beside it at the file's start or end), so that a file
  // whose resolution changes (minutes, then hours) has none where it
  // changes: the longer rows' interval is as long as the one beside it.
  // And it is at least the interval that a quarter of the kGapWindow
  // intervals on either side reach: a held profile written as two rows a
  // step (the hour's value, then the same value a second before the next),
  // or a log of irregular times, has long intervals among its usual ones,
  // while a stretch of missing rows stands out among short ones however
  // near another one lies. Intervals between rows at one time (a jump) are
  // passed over. A file of fewer than kFewestIntervalsForGaps intervals (a
  // profile of a few breakpoints) has none. Nor is a long interval that the
  // file repeats at one period, three or more alike in a row, a gap: the
  // nights of a day profile written every 15 minutes from 06:00 to 22:00,
  // the weekends of a work week, are how the file writes its inputs. Two
  // alike are not yet a pattern (two holes side by side look the same),
  // and a hole among the repeated ones has another length or time. Nor,
  // as a file's time counts from midnight, is the off time of a profile
  // written day by day or week by week, of which a file may hold only two
  // or three days (weeks): an interval shorter than the period whose rows
  // since the period before it are those up to the period after it, one
  // period back, and which has no rows one period on or back. A hole has
  // rows there, or is as long as a day, or the file lacks a whole period
  // on either side of it.
  struct Gap {
    size_t row;
    double around;
  };
  // In file order; one pass over the times, and a look around the
  // intervals that are long beside their neighbours.
  std::vector<Gap> longGaps() const;
  static constexpr double kLongGapFactor = 10;
  static constexpr size_t kFewestIntervalsForGaps = 10;
  static constexpr size_t kGapWindow = 10;
  static constexpr size_t kGapWindowShare = 4;  // a quarter
  // A period of the pattern may hold this many long intervals of one length
  // (the weekdays' nights of a week): each is compared with as many before it.
  static constexpr size_t kPatternPeers = 8;
  // The times of the first and the last row: the span the file covers.
  double firstTime() const { return times_.front(); }
  double lastTime() const { return times_.back(); }

  // Linear interpolation in time; held constant before the first and after
  // the last row. At a repeated time the later row holds, or the earlier one
  // when the left limit is asked for.
  double interpolate(size_t column, double t, bool leftLimit = false) const;
  // First repeated time after t at which the column jumps.
  std::optional<double> nextJump(size_t column, double t) const;
  // Slope of the column over a step from t to tEnd, for a unit that ramps
  // its input within the step: the chord from the value at t to the left
  // limit at tEnd, or at the first jump after t where that comes first (a
  // ramp never smears a jump). Within one row interval it is the interval's
  // own slope up to rounding (the difference of the interpolated values over
  // the step, which a host reproducing a run needs to the bit, not the
  // rows'); over several rows the ramp still ends on the table's value,
  // so that the value set at the next point continues it.
  double slope(size_t column, double t, double tEnd) const;
  // Value of the last row at or before t (the first row before it).
  double hold(size_t column, double t) const;
  // First row time after t at which the held value of the column changes.
  std::optional<double> nextChange(size_t column, double t) const;
  // First row time after t, of any column: where an input's slope changes.
  std::optional<double> nextRowTime(double t) const;

  // The rows the inputs from `from` to `to` come from: those at times in
  // [from, to], and the last row before `from` and the first after `to`
  // where no row lies exactly there (the rows an interpolation there used).
  // A pair of row indices, first and last.
  std::pair<size_t, size_t> rowsOver(double from, double to) const;

 private:
  // The jump and change times of every column, found once: the host asks
  // for the next one after each integrator step, and a scan over the rows
  // from there would cost as much as the rest of a long run.
  void findEventTimes();
  // The interval that a quarter of the kGapWindow intervals on either side
  // of the one after `row` reach (0 without any); `window` is room for
  // their lengths, kept between calls.
  double spacingAround(size_t row, std::vector<double>& window) const;
  // Drops from `gaps` (file order, kept) those that repeat as the file's own
  // pattern: three or more of one length whose starts lie one period apart.
  void dropRepeatedIntervals(std::vector<Gap>& gaps) const;
  // Whether the interval after `row` is the off time of a profile that
  // repeats every day or every week (see Gap).
  bool isProfileOffTime(size_t row) const;
  // Whether the time `period` on from every row over [from, to] is a row
  // time, within `rounding`.
  bool rowsRepeat(double from, double to, double period, double rounding) const;

  std::string origin_;
  std::vector<std::string> names_;
  std::vector<double> times_;
  std::vector<size_t> lines_;
  std::vector<std::vector<double>> columns_;
  std::vector<std::vector<double>> jumpTimes_;    // per column, non-decreasing
  std::vector<std::vector<double>> changeTimes_;  // per column, increasing
};

// The reader of the results went away (a pipe or FIFO closed early, as by
// `vexsim ... | head`): the run is stopped and vexsim ends without a message,
// with kOutputClosedStatus.
struct OutputClosed : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// 128 + SIGPIPE: what a shell shows for a program ended by the signal, so a
// script that checked for it before still sees the same status.
constexpr int kOutputClosedStatus = 141;

// Result writer: header "time,<names>" then one row per call, written in
// whole lines. A write error throws std::runtime_error, a closed output
// OutputClosed; a reader that stops
// reading while vexsim is interrupted makes the rows not yet written be
// dropped (Stalled), so that the output still ends on a whole row.
// A write that fails part-way (file-size limit, full disk) would leave a
// result file ending in part of a row, which a reader could take for a row
// with other values: the file is cut back to its last whole row (or, should
// that fail, removed when vexsim created it), and the message says so.
class CsvWriter {
 public:
  // Empty path: standard output. A FIFO that nobody reads is refused at
  // once rather than waited for.
  explicit CsvWriter(const std::string& path);
  // Writes what is left (a failed run keeps its rows), then closes the file;
  // a write that fails here is reported on stderr.
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  LineOutput::Outcome header(const std::vector<std::string>& names);
  LineOutput::Outcome row(double time, const std::vector<std::string>& fields);
  // Writes everything queued and keeps the output open.
  LineOutput::Outcome flush();
  // Writes everything queued and closes the output.
  LineOutput::Outcome finish();
  // What a stall left out, completing "interrupted by ... at t = ...; ".
  std::string stallText() const;

 private:
  LineOutput::Outcome checked(LineOutput::Outcome outcome);
  // "cannot write ...: <error>; <what became of the file>" after a failed
  // write, which stops all later writes.
  std::string failedWriteText(int error);

  std::string path_;
  int fd_ = -1;
  bool own_ = false;
  bool created_ = false;  // the file did not exist before vexsim opened it
  bool failed_ = false;
  std::optional<LineOutput> out_;
};

}  // namespace vexsim
