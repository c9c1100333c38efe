// Locale-independent number conversion for options, XML attributes and CSV.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexsim {

// The whole text (surrounding blanks allowed) as a double, or nothing.
std::optional<double> parseDouble(std::string_view text);
// What is wrong with a number of the command line.
enum class NumberProblem { None, NotANumber, NotFinite, TooSmall };
// A number given on the command line: the whole text (surrounding blanks
// allowed) as C's strtod reads it in the "C" locale, so hexadecimal
// (0x1p-1074) and subnormal numbers too. Nothing, with the problem, for any
// other text, for a result that is not finite, and for a non-zero number too
// small for a double (strtod would give 0).
std::optional<double> parseCommandLineDouble(std::string_view text, NumberProblem* problem = nullptr);
// What parseCommandLineDouble takes, for messages.
extern const char* const kCommandLineNumbers;
// The whole text as a 32-bit integer, or nothing.
std::optional<int> parseInt(std::string_view text);
// "true"/"false"/"1"/"0" as a Boolean, or nothing.
std::optional<bool> parseBool(std::string_view text);
// The shortest text that reads back to the same double, as "C" writes it
// whatever the process's locale: 172.8, 1e-05, 5e-324, nan, -inf.
std::string formatDouble(double value);

}  // namespace vexsim
