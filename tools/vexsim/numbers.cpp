#include "numbers.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vexsim {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<double> parseDouble(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const char* const kCommandLineNumbers =
    "decimal or hexadecimal (0x1p-3) as C's strtod reads them, finite, and when not 0 of a "
    "size of at least 5e-324, the smallest a double holds";

std::optional<double> parseCommandLineDouble(std::string_view text, NumberProblem* problem) {
  NumberProblem ignored;
  NumberProblem& why = problem ? *problem : ignored;
  why = NumberProblem::NotANumber;
  text = trim(text);
  if (text.empty()) return std::nullopt;
  // The "C" locale whatever the process's is: a decimal comma must not
  // change what a script's option means.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string copy(text);  // strtod needs the end of the text
  char* end = nullptr;
  errno = 0;
  const double value = cLocale != static_cast<locale_t>(nullptr)
                           ? strtod_l(copy.c_str(), &end, cLocale)
                           : std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  if (!std::isfinite(value)) {
    why = NumberProblem::NotFinite;
    return std::nullopt;
  }
  // A subnormal result is a number; only one rounded to 0 has lost it.
  if (errno == ERANGE && value == 0) {
    why = NumberProblem::TooSmall;
    return std::nullopt;
  }
  why = NumberProblem::None;
  return value;
}

std::optional<int> parseInt(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<bool> parseBool(std::string_view text) {
  text = trim(text);
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

std::string formatDouble(double value) {
  // Without a precision to_chars writes the fewest digits that read back to
  // the same double (172.8, not 172.80000000000001), in any locale.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "nan";
  return std::string(buffer, end);
}

}  // namespace vexsim
