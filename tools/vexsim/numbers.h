// Locale-independent number conversion for options, XML attributes and CSV.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexsim {

// The whole text (surrounding blanks allowed) as a double, or nothing.
std::optional<double> parseDouble(std::string_view text);
// The whole text as a 32-bit integer, or nothing.
std::optional<int> parseInt(std::string_view text);
// "true"/"false"/"1"/"0" as a Boolean, or nothing.
std::optional<bool> parseBool(std::string_view text);
// Shortest text that reads back to the same double (like %.17g).
std::string formatDouble(double value);

}  // namespace vexsim
