#include "csv_io.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using vexsim::InputTable;

namespace {

InputTable table(const char* text) { return InputTable::parse(text, "test"); }

TEST(InputTable, InterpolatesLinearlyAndHoldsOutside) {
  InputTable t = table("time,a,b\n0,0,10\n1,2,20\n3,-2,20\n");
  ASSERT_EQ(t.names(), (std::vector<std::string>{"a", "b"}));
  struct Case {
    double time, a;
  };
  for (Case c : {Case{-1, 0}, Case{0, 0}, Case{0.25, 0.5}, Case{1, 2}, Case{2, 0}, Case{3, -2},
                 Case{7, -2}})
    EXPECT_DOUBLE_EQ(t.interpolate(0, c.time), c.a) << "t = " << c.time;
  EXPECT_DOUBLE_EQ(t.interpolate(1, 0.5), 15);
}

TEST(InputTable, RepeatedTimeIsAJump) {
  InputTable t = table("time,a\n0,0\n1,1\n1,5\n2,5\n");
  EXPECT_DOUBLE_EQ(t.interpolate(0, 0.999), 0.999);
  EXPECT_DOUBLE_EQ(t.interpolate(0, 1), 5);  // the later row holds from its time on
  EXPECT_DOUBLE_EQ(t.interpolate(0, 1.5), 5);
}

TEST(InputTable, LeftLimitsAndJumpTimes) {
  InputTable t = table("time,a\n0,0\n1,2\n1,-1\n2,1\n2,1\n3,0\n3,4\n");
  EXPECT_DOUBLE_EQ(t.interpolate(0, 1, true), 2);
  EXPECT_DOUBLE_EQ(t.interpolate(0, 1, false), -1);
  EXPECT_DOUBLE_EQ(t.interpolate(0, 0.5, true), 1);
  EXPECT_DOUBLE_EQ(t.interpolate(0, 0, true), 0);
  EXPECT_DOUBLE_EQ(t.interpolate(0, 9, true), 4);
  EXPECT_EQ(t.nextJump(0, 0), 1.0);
  EXPECT_EQ(t.nextJump(0, 1), 3.0);  // the repeated row at 2 does not jump
  EXPECT_EQ(t.nextJump(0, 3), std::nullopt);
}

// The slope a ramping unit is given for a step: the row interval's own
// within one, the chord to the table's value at the step's end over several
// (so that the ramp ends where the next step's value starts), the chord to
// the left limit of a jump inside the step, never across it, and none where
// the table holds its ends.
TEST(InputTable, SlopeOverAStepEndsOnTheTableWithoutCrossingAJump) {
  InputTable t = table("time,a\n0,0\n1,2\n2,-2\n3,-2\n4,0\n4,10\n5,12\n");
  struct Case {
    double from, to, slope;
  };
  for (Case c : {Case{0, 1, 2}, Case{0.25, 0.75, 2}, Case{0.5, 1.5, -1}, Case{0, 2, -1}, Case{1, 3, -2},
                 Case{2, 3, 0}, Case{3, 4, 2}, Case{3.5, 4.5, 2}, Case{4, 5, 2}, Case{3, 6, 2},
                 Case{4.5, 9, 2 * 0.5 / 4.5}, Case{-2, -1, 0}, Case{6, 7, 0}, Case{1, 1, 0}})
    EXPECT_DOUBLE_EQ(t.slope(0, c.from, c.to), c.slope) << c.from << " to " << c.to;
}

// Co-Simulation steps at every row time; a failed step names the rows its
// inputs came from: those in the step, and the neighbours an interpolation
// at either end used. Line numbers count the header, comments and blank lines.
TEST(InputTable, RowTimesAndTheRowsOverAStep) {
  InputTable t = table("time,a\n# note\n0,0\n1,2\n\n1,-1\n2,1\n4,4\n");
  EXPECT_EQ(t.nextRowTime(-1), 0.0);
  EXPECT_EQ(t.nextRowTime(0), 1.0);
  EXPECT_EQ(t.nextRowTime(0.5), 1.0);
  EXPECT_EQ(t.nextRowTime(1), 2.0);  // a jump's two rows are one time
  EXPECT_EQ(t.nextRowTime(4), std::nullopt);
  EXPECT_EQ(t.line(0), 3u);
  EXPECT_EQ(t.line(2), 6u);
  EXPECT_EQ(t.line(4), 8u);
  struct Case {
    double from, to;
    size_t first, last;  // rows
  };
  for (Case c : {Case{0, 1, 0, 2}, Case{1, 2, 1, 3}, Case{0.25, 0.5, 0, 1}, Case{0.5, 0.5, 0, 1},
                 Case{1, 1, 1, 2}, Case{2.5, 3, 3, 4}, Case{1.5, 4, 2, 4}, Case{-3, -1, 0, 0}, Case{5, 6, 4, 4},
                 Case{-1, 0.5, 0, 1}, Case{3, 9, 3, 4}})
    EXPECT_EQ(t.rowsOver(c.from, c.to), std::make_pair(c.first, c.last)) << c.from << " to " << c.to;
}

TEST(InputTable, HoldAndNextChangeForDiscreteColumns) {
  InputTable t = table("time,m\n0,0\n0.5,0\n0.5,2\n1,2\n1.5,3\n");
  EXPECT_EQ(t.hold(0, -1), 0);
  EXPECT_EQ(t.hold(0, 0.49), 0);
  EXPECT_EQ(t.hold(0, 0.5), 2);
  EXPECT_EQ(t.hold(0, 1.49), 2);
  EXPECT_EQ(t.hold(0, 9), 3);
  EXPECT_EQ(t.nextChange(0, 0), 0.5);
  EXPECT_EQ(t.nextChange(0, 0.5), 1.5);  // the row at 1 repeats the value
  EXPECT_EQ(t.nextChange(0, 1.5), std::nullopt);
}

// The look-ups against their plain definitions over the rows, at every row
// time, between rows, outside the table, and asked forwards, backwards and
// twice in a row (the integrator asks at times before ones it asked already).
TEST(InputTable, LookUpsAgreeWithTheirDefinitionsOverTheRows) {
  const char* const tables[] = {
      // a jump, a repeated row that holds its value, a triple row, a change
      // that is no jump
      "time,a,b\n0,1,1\n1,1,2\n1,3,2\n2,3,2\n2,3,5\n2,0,5\n4,0,5\n5,0,7\n",
      // a jump at the first and at the last time; a constant column
      "time,a,b\n-2,1,4\n-2,2,4\n0,2,4\n3,2,4\n3,-1,4\n",
      // one row
      "time,a\n7,3\n",
      // three rows at one time whose first and last agree
      "time,a\n0,0\n1,0\n1,9\n1,0\n2,1\n",
  };
  for (const char* text : tables) {
    InputTable t = table(text);
    std::vector<double> times;
    std::vector<std::vector<double>> columns(t.names().size());
    {
      // The rows, read back through the table's own parser of lines.
      std::istringstream in(text);
      std::string line;
      std::getline(in, line);
      while (std::getline(in, line)) {
        std::vector<std::string> fields = vexsim::splitCsvLine(line);
        times.push_back(std::stod(fields[0]));
        for (size_t c = 0; c < columns.size(); ++c) columns[c].push_back(std::stod(fields[c + 1]));
      }
    }
    const size_t n = times.size();
    // Query times: each row time, the midpoints, beyond both ends; forwards,
    // then backwards, each asked twice.
    std::vector<double> queries{times.front() - 1};
    for (size_t i = 0; i < n; ++i) {
      queries.push_back(times[i]);
      if (i + 1 < n) queries.push_back(0.5 * (times[i] + times[i + 1]));
    }
    queries.push_back(times.back() + 1);
    const std::vector<double> forwards = queries;
    queries.insert(queries.end(), forwards.rbegin(), forwards.rend());
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::vector<double>& v = columns[c];
      auto hold = [&](double q) {
        double held = v.front();
        for (size_t i = 0; i < n; ++i)
          if (times[i] <= q) held = v[i];
        return held;
      };
      // A time of two rows or more whose first and last rows differ.
      auto nextJump = [&](double q) -> std::optional<double> {
        for (size_t i = 0; i < n; ++i) {
          if (!(times[i] > q) || (i > 0 && times[i - 1] == times[i])) continue;
          size_t last = i;
          while (last + 1 < n && times[last + 1] == times[i]) ++last;
          if (v[last] != v[i]) return times[i];
        }
        return std::nullopt;
      };
      auto nextChange = [&](double q) -> std::optional<double> {
        for (size_t i = 0; i < n; ++i)
          if (times[i] > q && hold(times[i]) != hold(q)) return times[i];
        return std::nullopt;
      };
      // At a row time the first (left limit) or last row with that time;
      // outside the rows the nearest end; between two times the line.
      auto interpolate = [&](double q, bool left) {
        std::optional<double> atRow;
        for (size_t i = 0; i < n; ++i)
          if (times[i] == q && (!left || !atRow)) atRow = v[i];
        if (atRow) return *atRow;
        if (q < times.front()) return v.front();
        if (q > times.back()) return v.back();
        size_t i = 0;
        while (!(times[i] < q && q < times[i + 1])) ++i;
        const double w = (q - times[i]) / (times[i + 1] - times[i]);
        return v[i] + w * (v[i + 1] - v[i]);
      };
      for (double q : queries)
        for (int twice = 0; twice < 2; ++twice) {
          SCOPED_TRACE(std::string(text) + "column " + std::to_string(c) + ", t = " + std::to_string(q));
          EXPECT_EQ(t.hold(c, q), hold(q));
          EXPECT_EQ(t.nextJump(c, q), nextJump(q));
          EXPECT_EQ(t.nextChange(c, q), nextChange(q));
          for (bool left : {false, true})
            EXPECT_EQ(t.interpolate(c, q, left), interpolate(q, left)) << "left limit " << left;
        }
    }
  }
}

TEST(InputTable, ReadsQuotedNamesBooleansCommentsAndWindowsLineEnds) {
  InputTable t = table("\xEF\xBB\xBFtime,\"a[1,2]\",b\r\n# comment\r\n0,1.5,true\r\n\r\n1,2.5,false\r\n");
  EXPECT_EQ(t.names(), (std::vector<std::string>{"a[1,2]", "b"}));
  EXPECT_EQ(t.rowCount(), 2u);
  EXPECT_EQ(t.hold(1, 0), 1);
  EXPECT_EQ(t.hold(1, 1), 0);
}

TEST(InputTable, RefusesMalformedFiles) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "has no header line"},
      {"time,a\n", "has no rows"},
      {"time\n0\n", "line 1: the header needs a time column"},
      {"time,a,a\n0,1,2\n", "column 'a' given twice"},
      {"time,a\n0,1,2\n", "line 2: expected 2 fields, found 3"},
      {"time,a\n0,nan\n", "'nan' is not a finite number"},
      {"time,a\n0,1\n-1,2\n", "line 3: time goes backwards"},
      {"time,\"a\n0,1\n", "unterminated quote"},
  };
  for (const Case& c : cases) {
    try {
      table(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A time column of dates or times of day, as a spreadsheet or a weather
// service exports it, is told apart from any other field that is no number:
// the message says what the column must hold.
TEST(InputTable, SaysThatTimeIsSecondsForADateOrAClockTime) {
  const std::string told = "is a date or a time of day; the time column holds the unit's time in seconds (for "
                           "Korbisan2 seconds from 1 January 2017 00:00), not dates, times of day or hours";
  struct Case {
    const char* text;
    bool date;  // else an ordinary field that is no number
  };
  const Case cases[] = {
      {"time,a\n2017-01-01 00:00,1\n", true}, {"time,a\n2017-01-01T01:00:00Z,1\n", true},
      {"time,a\n01.01.2017 00:00,1\n", true}, {"time,a\n1/1/2017,1\n", true},
      {"time,a\n00:00,1\n", true},            {"time,a\n0,1\n01:00:00,2\n", true},
      {"time,a\n0,2017-01-01\n", false},      {"time,a\n1.5.x,1\n", false},
      {"time,a\n12h,1\n", false},             {"time,a\n-,1\n", false},
  };
  for (const Case& c : cases) {
    try {
      table(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).find(told) != std::string::npos, c.date) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.date ? "line " : "is not a finite number"), std::string::npos) << e.what();
    }
  }
}

// Each row keeps the line of the file it was read from (comments and blank
// lines counted), for messages about its values; the step between rows is
// known when it is the same throughout.
TEST(InputTable, KnowsEachRowsLineAndAUniformStep) {
  const InputTable t = table("# weather\ntime,a\n\n0,1\n# gap\n1,2\n2,-999\n");
  ASSERT_EQ(t.rowCount(), 3u);
  EXPECT_EQ(t.line(0), 4u);
  EXPECT_EQ(t.line(2), 7u);
  EXPECT_EQ(t.time(2), 2.0);
  EXPECT_EQ(t.value(0, 2), -999.0);
  EXPECT_EQ(t.origin(), "test");
  EXPECT_EQ(t.uniformStep(), 1.0);
  EXPECT_EQ(table("time,a\n0,1\n3600,2\n7200,2\n").uniformStep(), 3600.0);
  EXPECT_EQ(table("time,a\n0,1\n1,2\n3,2\n").uniformStep(), std::nullopt);
  EXPECT_EQ(table("time,a\n0,1\n1,2\n1,3\n").uniformStep(), std::nullopt);
  EXPECT_EQ(table("time,a\n5,1\n").uniformStep(), std::nullopt);
}

// Times that three or more rows share, each with its first row and its
// count, in file order: of those rows only the first and the last act.
TEST(InputTable, FindsTimesThatThreeOrMoreRowsShare) {
  using Groups = std::vector<std::pair<size_t, size_t>>;
  struct Case {
    const char* text;
    Groups groups;
  };
  const Case cases[] = {
      {"time,a\n0,1\n1,2\n2,3\n", {}},
      {"time,a\n0,1\n1,2\n1,3\n2,3\n", {}},  // a jump: two rows
      {"time,a\n0,1\n1,2\n1,3\n1,4\n2,3\n", {{1, 3}}},
      {"time,a\n0,1\n0,2\n0,3\n0,4\n", {{0, 4}}},
      {"time,a\n0,1\n0,1\n0,1\n1,2\n1,2\n2,1\n2,1\n2,1\n2,1\n", {{0, 3}, {5, 4}}},
      {"time,a\n5,1\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(table(c.text).crowdedTimes(), c.groups) << c.text;
  // Nor do the rows between make a jump where the first and the last agree.
  const InputTable back = table("time,a\n0,1\n1,1\n1,5\n1,1\n2,1\n3,1\n3,5\n3,2\n");
  EXPECT_EQ(back.nextJump(0, 0), 3.0);
  EXPECT_DOUBLE_EQ(back.interpolate(0, 1, true), 1);
  EXPECT_DOUBLE_EQ(back.interpolate(0, 1), 1);
  EXPECT_DOUBLE_EQ(back.interpolate(0, 3, true), 1);
  EXPECT_DOUBLE_EQ(back.interpolate(0, 3), 2);
}

// A line is read only up to the limit, so that a file without line breaks
// (or with one huge field) is refused before it takes memory; at the limit it
// is read.
TEST(InputTable, RefusesLinesBeyondTheLimit) {
  const size_t limit = 64;
  const std::string header = "time,a";
  struct Case {
    const char* tag;
    std::string text;
    const char* message;  // empty: read
  };
  const std::string longField(limit - 2, '1');  // "0," + field is exactly the limit
  const Case cases[] = {
      {"row_at_limit", header + "\n0," + longField + "\n", ""},
      {"row_at_limit_crlf", header + "\n0," + longField.substr(1) + "\r\n", ""},
      {"row_beyond", header + "\n0," + longField + "1\n", "line 2: longer than the limit of 64 bytes"},
      {"last_row_beyond_without_newline", header + "\n0,1\n1," + longField + "1",
       "line 3: longer than the limit of 64 bytes"},
      {"header_beyond", "time," + std::string(limit, 'a') + "\n0,1\n",
       "line 1: longer than the limit of 64 bytes"},
      {"huge_field", header + "\n0," + std::string(1 << 20, '7') + "\n",
       "line 2: longer than the limit of 64 bytes"},
  };
  for (const Case& c : cases) {
    try {
      InputTable t = InputTable::parse(c.text, "test", limit);
      EXPECT_STREQ(c.message, "") << c.tag << ": read";
      EXPECT_EQ(t.rowCount(), 1u + (c.text.find("\n1,") != std::string::npos)) << c.tag;
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      ASSERT_STRNE(c.message, "") << c.tag << ": " << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << c.tag << ": " << what;
      EXPECT_NE(what.find("raise it with --max-csv-line-bytes N"), std::string::npos) << what;
    }
  }
}

// Messages quote at most the start of a bad field or name.
TEST(InputTable, QuotesOnlyAnExcerptOfBadInput) {
  const std::string big(100000, 'z');
  struct Case {
    const char* tag;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"bad_number", "time,a\n0," + big + "\n", "' (100000 bytes) is not a finite number"},
      {"duplicate_name", "time," + big + ",b," + big + "\n0,1,2,3\n", "' (100000 bytes) given twice"},
  };
  for (const Case& c : cases) {
    try {
      InputTable::parse(c.text, "test");
      ADD_FAILURE() << c.tag << ": read";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << c.tag << ": " << what.substr(0, 300);
      EXPECT_NE(what.find("'zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz...'"), std::string::npos) << c.tag;
      EXPECT_LT(what.size(), 200u) << c.tag;
    }
  }
  EXPECT_EQ(vexsim::excerpt("short"), "'short'");
}

// Wide headers: every name kept in order, a repeat found wherever it is.
TEST(InputTable, FindsRepeatedColumnNamesInWideHeaders) {
  const size_t width = 100000;
  std::string header = "time", row = "0";
  for (size_t i = 0; i < width; ++i) {
    header += ",c" + std::to_string(i);
    row += ",1";
  }
  InputTable t = InputTable::parse(header + "\n" + row + "\n", "test", size_t{1} << 24);
  ASSERT_EQ(t.names().size(), width);
  EXPECT_EQ(t.names().front(), "c0");
  EXPECT_EQ(t.names().back(), "c" + std::to_string(width - 1));
  for (const char* repeat : {"c0", "c50000", "c99999"}) {
    try {
      InputTable::parse(header + "," + repeat + "\n" + row + ",1\n", "test", size_t{1} << 24);
      ADD_FAILURE() << repeat << " accepted twice";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("column '") + repeat + "' given twice"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(CsvFields, QuoteOnlyWhenNeeded) {
  EXPECT_EQ(vexsim::quoteCsvField("plain.name"), "plain.name");
  EXPECT_EQ(vexsim::quoteCsvField("a[1,2]"), "\"a[1,2]\"");
  EXPECT_EQ(vexsim::quoteCsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(vexsim::splitCsvLine("\"say \"\"hi\"\"\", b"), (std::vector<std::string>{"say \"hi\"", "b"}));
}

}  // namespace
