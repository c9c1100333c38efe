#include "csv_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "numbers.h"

namespace vexsim {

std::vector<std::string> splitCsvLine(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  if (quoted) throw std::runtime_error("unterminated quote");
  for (auto& f : fields) {
    size_t b = f.find_first_not_of(" \t");
    size_t e = f.find_last_not_of(" \t");
    f = b == std::string::npos ? std::string() : f.substr(b, e - b + 1);
  }
  return fields;
}

std::string quoteCsvField(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

namespace {

enum class LineRead { Line, End, TooLong };

// The next line without its '\n', read no further than the limit.
LineRead readLine(std::streambuf& in, std::string& line, size_t maxBytes) {
  line.clear();
  int c = in.sbumpc();
  if (c == std::char_traits<char>::eof()) return LineRead::End;
  for (; c != std::char_traits<char>::eof() && c != '\n'; c = in.sbumpc()) {
    if (line.size() == maxBytes) return LineRead::TooLong;
    line.push_back(static_cast<char>(c));
  }
  return LineRead::Line;
}

// "; the file's columns are separated by ';': vexsim reads comma-separated
// values" for a line with another common separator, which a line of too few
// fields (or a field that is no number) most often comes from; else nothing.
std::string separatorHint(const std::string& line) {
  const char* found = line.find(';') != std::string::npos    ? "';'"
                      : line.find('\t') != std::string::npos ? "tabs"
                                                             : nullptr;
  if (!found) return "";
  return std::string("; the file's columns are separated by ") + found +
         ": vexsim reads comma-separated values";
}

// Whether the text is `count` or more groups of digits with one of the
// separators between neighbouring groups (and nothing else).
bool digitGroups(std::string_view text, const char* separators, int count) {
  int groups = 0;
  bool inDigits = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      groups += inDigits ? 0 : 1;
      inDigits = true;
    } else if (inDigits && std::strchr(separators, c)) {
      inDigits = false;
    } else {
      return false;
    }
  }
  return inDigits && groups >= count;
}

// A date (2017-01-01, 01.01.2017, 1/1/2017), with or without a time of day
// after a blank or a 'T', or a time of day alone (00:00): what a weather
// file exported from a spreadsheet or a weather service has for its time.
bool looksLikeDateOrClockTime(std::string_view field) {
  const size_t split = field.find_first_of(" T");
  const std::string_view day = field.substr(0, split);
  return digitGroups(day, "-/.", 3) || digitGroups(field, ":", 2);
}

// "time" in any case, the name of the column that holds the time.
bool isTimeName(std::string_view name) {
  constexpr std::string_view kTime = "time";
  return name.size() == kTime.size() &&
         std::equal(name.begin(), name.end(), kTime.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

const char* const kTimeColumnText =
    "the time column holds the unit's time in seconds (for Korbisan2 seconds from 1 January 2017 "
    "00:00), not dates, times of day or hours";

InputTable InputTable::read(const std::string& path, size_t maxLineBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open input file '" + path + "'");
  return parse(in, path, maxLineBytes);
}

InputTable InputTable::parse(const std::string& text, const std::string& origin, size_t maxLineBytes) {
  std::istringstream in(text);
  return parse(in, origin, maxLineBytes);
}

InputTable InputTable::parse(std::istream& in, const std::string& origin, size_t maxLineBytes) {
  InputTable table;
  table.origin_ = origin;
  std::string line;
  size_t lineNumber = 0;
  bool haveHeader = false;
  auto fail = [&](const std::string& why) -> void {
    throw std::runtime_error("input file '" + origin + "' line " + std::to_string(lineNumber) +
                             ": " + why);
  };
  LineRead got;
  while ((got = readLine(*in.rdbuf(), line, maxLineBytes)) != LineRead::End) {
    ++lineNumber;
    if (got == LineRead::TooLong)
      fail("longer than the limit of " + std::to_string(maxLineBytes) +
           " bytes; raise it with --max-csv-line-bytes N");
    if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    std::vector<std::string> fields;
    try {
      fields = splitCsvLine(line);
    } catch (const std::runtime_error& e) {
      fail(e.what());
    }
    if (!haveHeader) {
      haveHeader = true;
      if (fields.size() < 2)
        fail("the header needs a time column and at least one input column" + separatorHint(line));
      table.names_.assign(fields.begin() + 1, fields.end());
      std::unordered_set<std::string_view> seen;
      for (size_t i = 0; i < table.names_.size(); ++i) {
        const std::string& name = table.names_[i];
        if (name.empty()) fail("empty column name");
        // Swapped columns (`TDryBul,time`) would read the inputs as times:
        // said here rather than as times that go backwards rows later.
        if (isTimeName(name))
          fail("the header names " + excerpt(name) + " as column " + std::to_string(i + 2) +
               ": the first column must be the time, then one column per input");
        if (!seen.insert(name).second) fail("column " + excerpt(name) + " given twice");
      }
      table.columns_.resize(table.names_.size());
      continue;
    }
    if (fields.size() != table.names_.size() + 1)
      fail("expected " + std::to_string(table.names_.size() + 1) + " fields, found " +
           std::to_string(fields.size()) + separatorHint(line));
    std::vector<double> values;
    for (const std::string& f : fields) {
      std::optional<double> v = parseDouble(f);
      if (!v) {
        if (f == "true") v = 1.0;
        else if (f == "false") v = 0.0;
      }
      if (!v && values.empty() && looksLikeDateOrClockTime(f))
        fail("the time " + excerpt(f) + " is a date or a time of day; " + kTimeColumnText);
      if (!v || !std::isfinite(*v)) fail(excerpt(f) + " is not a finite number" + separatorHint(f));
      values.push_back(*v);
    }
    if (!table.times_.empty() && values[0] < table.times_.back())
      fail("time goes backwards");
    table.times_.push_back(values[0]);
    table.lines_.push_back(lineNumber);
    for (size_t c = 0; c < table.columns_.size(); ++c) table.columns_[c].push_back(values[c + 1]);
  }
  if (!haveHeader) throw std::runtime_error("input file '" + origin + "' has no header line");
  if (table.times_.empty()) throw std::runtime_error("input file '" + origin + "' has no rows");
  table.findEventTimes();
  return table;
}

std::optional<double> InputTable::uniformStep() const {
  if (times_.size() < 2) return std::nullopt;
  const double step = times_[1] - times_[0];
  for (size_t i = 2; i < times_.size(); ++i)
    if (times_[i] - times_[i - 1] != step) return std::nullopt;
  return step;
}

std::vector<std::pair<size_t, size_t>> InputTable::crowdedTimes() const {
  std::vector<std::pair<size_t, size_t>> crowded;
  for (size_t first = 0, last = 0; first < times_.size(); first = last + 1) {
    for (last = first; last + 1 < times_.size() && times_[last + 1] == times_[first];) ++last;
    if (last - first >= 2) crowded.emplace_back(first, last - first + 1);
  }
  return crowded;
}

std::vector<InputTable::Gap> InputTable::longGaps() const {
  // The first row at or after `row` whose next row lies at a later time.
  auto intervalFrom = [&](size_t row) {
    while (row + 1 < times_.size() && times_[row + 1] == times_[row]) ++row;
    return row;
  };
  std::vector<Gap> gaps;
  std::vector<double> window;
  size_t intervals = 0;
  double before = 0;  // none before the first interval
  for (size_t row = intervalFrom(0); row + 1 < times_.size(); ++intervals) {
    const size_t next = intervalFrom(row + 1);
    const double length = times_[row + 1] - times_[row];
    const double after = next + 1 < times_.size() ? times_[next + 1] - times_[next] : 0;
    const double around = std::max(before, after);
    if (length > kLongGapFactor * around) {
      const double spacing = std::max(around, spacingAround(row, window));
      if (length > kLongGapFactor * spacing) gaps.push_back({row, spacing});
    }
    before = length;
    row = next;
  }
  if (intervals < kFewestIntervalsForGaps) gaps.clear();
  // Patterns first, as a group's members are known by each other.
  dropRepeatedIntervals(gaps);
  gaps.erase(std::remove_if(gaps.begin(), gaps.end(), [&](const Gap& g) { return isProfileOffTime(g.row); }),
             gaps.end());
  return gaps;
}

void InputTable::dropRepeatedIntervals(std::vector<Gap>& gaps) const {
  if (gaps.size() < 3) return;
  // Lengths and times written alike in the file differ by the roundings of
  // the file's times at most.
  const double rounding = 0x1p-40 * std::max(std::fabs(times_.front()), std::fabs(times_.back()));
  auto start = [&](size_t g) { return times_[gaps[g].row]; };
  auto length = [&](size_t g) { return times_[gaps[g].row + 1] - times_[gaps[g].row]; };
  // The gaps by length; those of one length are put in file order below.
  std::vector<size_t> order(gaps.size());
  for (size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return length(a) < length(b); });
  std::vector<bool> repeated(gaps.size(), false);
  std::vector<double> starts;
  for (size_t first = 0, last = 0; first < order.size(); first = last) {
    for (last = first + 1; last < order.size() && length(order[last]) - length(order[first]) <= rounding;) ++last;
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.begin() + static_cast<std::ptrdiff_t>(last));
    starts.clear();
    for (size_t i = first; i < last; ++i) starts.push_back(start(order[i]));
    // The member of this length that starts at `t`, if any.
    auto at = [&](double t) -> std::optional<size_t> {
      auto it = std::lower_bound(starts.begin(), starts.end(), t - rounding);
      if (it == starts.end() || *it > t + rounding) return std::nullopt;
      return first + static_cast<size_t>(it - starts.begin());
    };
    // Each member with one of the nearest before it: a third one period
    // after the later or before the earlier makes the three a pattern.
    for (size_t b = first + 1; b < last; ++b)
      for (size_t back = 1; back <= kPatternPeers && back <= b - first; ++back) {
        const size_t a = b - back;
        const double period = starts[b - first] - starts[a - first];
        for (std::optional<size_t> third : {at(starts[b - first] + period), at(starts[a - first] - period)})
          if (third) repeated[order[a]] = repeated[order[b]] = repeated[order[*third]] = true;
      }
  }
  size_t kept = 0;
  for (size_t g = 0; g < gaps.size(); ++g)
    if (!repeated[g]) gaps[kept++] = gaps[g];
  gaps.resize(kept);
}

bool InputTable::isProfileOffTime(size_t row) const {
  const double first = times_.front(), last = times_.back();
  const double rounding = 0x1p-40 * std::max(std::fabs(first), std::fabs(last));
  const double from = times_[row], to = times_[row + 1];
  // Any row strictly between two times.
  auto rowsWithin = [&](double lo, double hi) {
    const auto after = std::upper_bound(times_.begin(), times_.end(), lo + rounding);
    return after != times_.end() && *after < hi - rounding;
  };
  for (const double period : {86400.0, 604800.0}) {
    // The off time fits in its period, and the file holds a whole period of
    // the profile on either side of it: the rows since the last off time
    // and those up to the next.
    if (!(to - from < period) || to - period < first - rounding || from + period > last + rounding) continue;
    // It comes again a period on and back, where the file has rows there.
    if (rowsWithin(from + period, to + period) || rowsWithin(from - period, to - period)) continue;
    if (rowsRepeat(to - period, from, period, rounding) && rowsRepeat(to, from + period, -period, rounding))
      return true;
  }
  return false;
}

bool InputTable::rowsRepeat(double from, double to, double period, double rounding) const {
  const auto begin = std::lower_bound(times_.begin(), times_.end(), from - rounding);
  for (auto t = begin; t != times_.end() && *t <= to + rounding; ++t) {
    const double shifted = *t + period;
    const auto at = std::lower_bound(times_.begin(), times_.end(), shifted - rounding);
    if (at == times_.end() || *at > shifted + rounding) return false;
  }
  return true;
}

double InputTable::spacingAround(size_t row, std::vector<double>& window) const {
  window.clear();
  for (size_t i = row; i > 0 && window.size() < kGapWindow; --i)
    if (times_[i] > times_[i - 1]) window.push_back(times_[i] - times_[i - 1]);
  const size_t beforeCount = window.size();
  for (size_t i = row + 1; i + 1 < times_.size() && window.size() < beforeCount + kGapWindow; ++i)
    if (times_[i + 1] > times_[i]) window.push_back(times_[i + 1] - times_[i]);
  if (window.empty()) return 0;
  const size_t rank = (window.size() + kGapWindowShare - 1) / kGapWindowShare - 1;
  std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(rank), window.end(),
                   std::greater<>());
  return window[rank];
}

void InputTable::findEventTimes() {
  jumpTimes_.assign(columns_.size(), {});
  changeTimes_.assign(columns_.size(), {});
  for (size_t c = 0; c < columns_.size(); ++c) {
    const std::vector<double>& v = columns_[c];
    // A jump: rows at one time whose first (the left limit there) and last
    // (the value from then on) differ; the rows between them never act.
    for (size_t i = 0, last = 0; i < times_.size(); i = last + 1) {
      for (last = i; last + 1 < times_.size() && times_[last + 1] == times_[i];) ++last;
      if (v[last] != v[i]) jumpTimes_[c].push_back(times_[i]);
    }
    // A change: the value held from a row time on (that of the last row with
    // that time) differs from the one held before it; before the first time
    // the first row holds.
    double held = v.front();
    for (size_t i = 0; i < times_.size(); ++i) {
      size_t last = i;
      while (last + 1 < times_.size() && times_[last + 1] == times_[i]) ++last;
      if (v[last] != held) changeTimes_[c].push_back(times_[i]);
      held = v[last];
      i = last;
    }
  }
}

namespace {

// The first of the sorted times after t.
std::optional<double> firstAfter(const std::vector<double>& times, double t) {
  auto next = std::upper_bound(times.begin(), times.end(), t);
  if (next == times.end()) return std::nullopt;
  return *next;
}

}  // namespace

double InputTable::interpolate(size_t column, double t, bool leftLimit) const {
  const std::vector<double>& v = columns_.at(column);
  if (leftLimit) {
    // First row with time >= t: at a repeated time the earlier row.
    auto lower = std::lower_bound(times_.begin(), times_.end(), t);
    if (lower == times_.begin()) return v.front();
    if (lower == times_.end()) return v.back();
    size_t j = static_cast<size_t>(lower - times_.begin());
    if (times_[j] == t) return v[j];
    double w = (t - times_[j - 1]) / (times_[j] - times_[j - 1]);
    return v[j - 1] + w * (v[j] - v[j - 1]);
  }
  // Last row with time <= t: at a repeated time the later row holds.
  auto upper = std::upper_bound(times_.begin(), times_.end(), t);
  if (upper == times_.begin()) return v.front();
  if (upper == times_.end()) return v.back();
  size_t i = static_cast<size_t>(upper - times_.begin()) - 1;
  double t0 = times_[i], t1 = times_[i + 1];
  double w = (t - t0) / (t1 - t0);
  return v[i] + w * (v[i + 1] - v[i]);
}

double InputTable::slope(size_t column, double t, double tEnd) const {
  const std::optional<double> jump = nextJump(column, t);
  const double end = jump && *jump < tEnd ? *jump : tEnd;
  if (!(end > t)) return 0;
  return (interpolate(column, end, true) - interpolate(column, t)) / (end - t);
}

double InputTable::hold(size_t column, double t) const {
  const std::vector<double>& v = columns_.at(column);
  auto upper = std::upper_bound(times_.begin(), times_.end(), t);
  if (upper == times_.begin()) return v.front();
  return v[static_cast<size_t>(upper - times_.begin()) - 1];
}

std::optional<double> InputTable::nextChange(size_t column, double t) const {
  return firstAfter(changeTimes_.at(column), t);
}

std::optional<double> InputTable::nextRowTime(double t) const { return firstAfter(times_, t); }

std::pair<size_t, size_t> InputTable::rowsOver(double from, double to) const {
  // First row at or after from, stepping back to the one before when none
  // lies at from itself; likewise forward from the last row at or before to.
  size_t first = static_cast<size_t>(std::lower_bound(times_.begin(), times_.end(), from) - times_.begin());
  if (first == times_.size() || (times_[first] != from && first > 0)) first = first == 0 ? 0 : first - 1;
  size_t last = static_cast<size_t>(std::upper_bound(times_.begin(), times_.end(), to) - times_.begin());
  if (last == 0 || (times_[last - 1] != to && last < times_.size())) ++last;
  last = std::min(last, times_.size()) - 1;
  return {std::min(first, last), last};
}

std::optional<double> InputTable::nextJump(size_t column, double t) const {
  return firstAfter(jumpTimes_.at(column), t);
}

CsvWriter::CsvWriter(const std::string& path) : path_(path) {
  if (path.empty()) {
    out_.emplace(STDOUT_FILENO, "standard output");
    return;
  }
  struct stat before {};
  created_ = lstat(path.c_str(), &before) != 0 && errno == ENOENT;
  // A FIFO's open waits for a reader, without one for ever (and an interrupt
  // would then blame the unit): O_NONBLOCK makes it fail at once instead.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd_ < 0) {
    const int error = errno;
    struct stat st {};
    if (error == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
      throw std::runtime_error("cannot open output file '" + path +
                               "': it is a FIFO that no process has open for reading (start its "
                               "reader first)");
    throw std::runtime_error("cannot create output file '" + path + "': " + std::strerror(error));
  }
  // The writes wait for a slow reader as before.
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  own_ = true;
  out_.emplace(fd_, "output file '" + path + "'");
}

CsvWriter::~CsvWriter() {
  if (!failed_ && out_->flush() == LineOutput::Outcome::Failed) {
    const std::string text = failedWriteText(errno);
    std::fprintf(stderr, "vexsim: error: %s\n", text.c_str());
  }
  if (own_) close(fd_);
}

std::string CsvWriter::failedWriteText(int error) {
  failed_ = true;
  std::string text = "cannot write " + out_->name() + ": " + std::strerror(error);
  const std::size_t partial = out_->partialLineBytes();
  if (!own_ || !out_->regularFile()) {
    // Standard output may be shared (`>> log 2>&1`): not vexsim's to cut.
    if (partial > 0) text += "; it ends in part of a row";
    return text;
  }
  const off_t end = lseek(fd_, 0, SEEK_CUR);
  if (partial == 0) return text + "; it ends on its last whole row (the rows after it are missing)";
  if (end >= static_cast<off_t>(partial) && ftruncate(fd_, end - static_cast<off_t>(partial)) == 0)
    return text + "; it is cut back to its last whole row (the rows after it are missing)";
  // Only a file vexsim made itself, still the one it writes, is removed.
  struct stat named {}, written {};
  if (created_ && lstat(path_.c_str(), &named) == 0 && fstat(fd_, &written) == 0 &&
      named.st_dev == written.st_dev && named.st_ino == written.st_ino && unlink(path_.c_str()) == 0)
    return text + "; as it ended in part of a row, it is removed";
  return text + "; it ends in part of a row";
}

LineOutput::Outcome CsvWriter::checked(LineOutput::Outcome outcome) {
  if (outcome == LineOutput::Outcome::Closed) throw OutputClosed(out_->name() + " was closed by its reader");
  if (outcome == LineOutput::Outcome::Failed) throw std::runtime_error(failedWriteText(errno));
  return outcome;
}

LineOutput::Outcome CsvWriter::header(const std::vector<std::string>& names) {
  std::string line = "time";
  for (const std::string& n : names) line += "," + quoteCsvField(n);
  line += '\n';
  return checked(out_->add(line));
}

LineOutput::Outcome CsvWriter::row(double time, const std::vector<std::string>& fields) {
  std::string line = formatDouble(time);
  for (const std::string& f : fields) {
    line += ',';
    line += f;
  }
  line += '\n';
  return checked(out_->add(line));
}

LineOutput::Outcome CsvWriter::flush() { return checked(out_->flush()); }

LineOutput::Outcome CsvWriter::finish() {
  const LineOutput::Outcome outcome = checked(out_->flush());
  if (own_) {
    own_ = false;
    if (close(fd_) != 0) throw std::runtime_error("cannot write " + out_->name() + ": " + std::strerror(errno));
  }
  return outcome;
}

std::string CsvWriter::stallText() const {
  return out_->name() + " was not being read: the last " + std::to_string(out_->droppedLines()) +
         " lines up to there are not written (it ends on a whole row)";
}

}  // namespace vexsim
