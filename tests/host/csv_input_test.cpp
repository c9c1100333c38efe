#include "csv_io.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

TEST(CsvFields, QuoteOnlyWhenNeeded) {
  EXPECT_EQ(vexsim::quoteCsvField("plain.name"), "plain.name");
  EXPECT_EQ(vexsim::quoteCsvField("a[1,2]"), "\"a[1,2]\"");
  EXPECT_EQ(vexsim::quoteCsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(vexsim::splitCsvLine("\"say \"\"hi\"\"\", b"), (std::vector<std::string>{"say \"hi\"", "b"}));
}

}  // namespace
