// Text from a file is quoted in messages as a short, escaped excerpt.
#include "quoted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Excerpt, QuotesAShortEscapedStartOfTheText) {
  const std::string forty(40, 'a');
  struct Case {
    const char* tag;
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "pipe.T", "'pipe.T'"},
      {"empty", "", "''"},
      {"forty_bytes_whole", forty, "'" + forty + "'"},
      {"one_more_is_cut", forty + "b", "'" + forty + "...' (41 bytes)"},
      {"five_megabytes", std::string(5 << 20, 'n'), "'" + std::string(40, 'n') + "...' (5242880 bytes)"},
      // A NUL would end the message where it stands.
      {"nul", "1\0x"s, "'1\\x00x'"},
      {"terminal_escape", "\x1b[2J\x1b]0;title\x07", "'\\x1B[2J\\x1B]0;title\\x07'"},
      {"line_breaks_and_tab", "a\nb\r\tc", "'a\\nb\\r\\tc'"},
      {"quote_and_backslash", "it's a\\b", "'it\\'s a\\\\b'"},
      {"delete", "a\x7f", "'a\\x7F'"},
      // UTF-8 characters are kept, never cut in two; broken UTF-8 is shown
      // byte by byte.
      {"utf8_kept", "W\xC3\xA4rme \xE2\x82\xAC", "'W\xC3\xA4rme \xE2\x82\xAC'"},
      {"utf8_not_cut", std::string(39, 'a') + "\xC3\xA4", "'" + std::string(39, 'a') + "...' (41 bytes)"},
      {"stray_continuation", "a\x80z", "'a\\x80z'"},
      {"truncated_sequence", "a\xE2\x82", "'a\\xE2\\x82'"},
      {"overlong", "\xC0\xAF", "'\\xC0\\xAF'"},
      {"surrogate", "\xED\xA0\x80", "'\\xED\\xA0\\x80'"},
      {"invalid_lead", "\xFF", "'\\xFF'"},
      // C1 controls (CSI here) and characters that reorder the text shown.
      {"c1_control", "a\xC2\x9B" "2J", "'a\\u009B2J'"},
      {"right_to_left_override", "ab\xE2\x80\xAE" "cd", "'ab\\u202Ecd'"},
      {"isolate", "\xE2\x81\xA6x", "'\\u2066x'"},
      {"line_separator", "a\xE2\x80\xA8" "b", "'a\\u2028b'"},
      // Escapes do not count against the bytes shown, which are of the text.
      {"escapes_of_a_long_text", std::string(45, '\x01'),
       "'" + [] { std::string s; for (int i = 0; i < 40; ++i) s += "\\x01"; return s; }() + "...' (45 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(vexsim::excerpt(c.text), c.quoted) << c.tag;
}

}  // namespace
