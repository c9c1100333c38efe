/*
 * Turns a unit's log callback into one line on stderr. fmiLogger formats the printf-style message
 * with its arguments and passes the text to expandReferences. That function uses the model
 * description carried in the component environment to replace value-reference markers with
 * variable names. The line is then prefixed with the status name from statusName, the instance
 * name and the category.
 */
#include "fmi_logger.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace vexsim {

// Covers every fmi2Status enumerator. A value outside the enum, which a unit can still pass, falls
// through to "Unknown".
const char* statusName(fmi2Status status) {
  switch (status) {
    case fmi2OK: return "OK";
    case fmi2Warning: return "Warning";
    case fmi2Discard: return "Discard";
    case fmi2Error: return "Error";
    case fmi2Fatal: return "Fatal";
    case fmi2Pending: return "Pending";
  }
  return "Unknown";
}

// Scans one character at a time. "##" collapses to one '#'. A marker that resolves to a name is
// replaced whole. Any other '#' is copied alone, and the scan resumes just after it, so the rest
// of the marker passes through unchanged. For example, "x #r7# y" gives "x h y" when real 7 is
// named h, and stays as written when no name is found or description is null.
std::string expandReferences(const std::string& text, const ModelDescription* description) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '#') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '#') {
      out += '#';
      ++i;
      continue;
    }
    // "#<kind><digits>#"
    size_t close = text.find('#', i + 1);
    // close > i + 2 requires at least one character between the kind letter and the closing '#',
    // so stoull never sees an empty string.
    if (description && close != std::string::npos && close > i + 2) {
      char kind = text[i + 1];
      std::string digits = text.substr(i + 2, close - i - 2);
      // Limiting the digits to ten keeps stoull within range. The next check then rejects values
      // above 32 bits, such as 9999999999, before the cast to fmi2ValueReference.
      bool numeric = digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 10;
      const std::string* name = nullptr;
      if (numeric) {
        unsigned long long vr = std::stoull(digits);
        if (vr <= 0xFFFFFFFFull) {
          auto v = static_cast<fmi2ValueReference>(vr);
          switch (kind) {
            case 'r': name = description->nameOf(VariableType::Real, v); break;
            case 'i': name = description->nameOf(VariableType::Integer, v); break;
            case 'b': name = description->nameOf(VariableType::Boolean, v); break;
            case 's': name = description->nameOf(VariableType::String, v); break;
            default: break;
          }
        }
      }
      if (name) {
        out += *name;
        i = close;
        continue;
      }
    }
    out += '#';
  }
  return out;
}

extern "C" void fmiLogger(fmi2ComponentEnvironment environment, fmi2String instanceName,
                          fmi2Status status, fmi2String category, fmi2String message, ...) {
  std::string text;
  if (message) {
    va_list args;
    va_start(args, message);
    // A va_list consumed by the first vsnprintf cannot be reused, so the copy feeds the second
    // pass.
    va_list copy;
    va_copy(copy, args);
    char small[1024];
    int length = std::vsnprintf(small, sizeof small, message, args);
    // length excludes the terminator. A 1500-character message overflows the 1024-byte buffer and
    // is formatted again into exactly 1501 bytes.
    if (length >= static_cast<int>(sizeof small)) {
      std::vector<char> big(static_cast<size_t>(length) + 1);
      std::vsnprintf(big.data(), big.size(), message, copy);
      text.assign(big.data(), static_cast<size_t>(length));
    } else if (length >= 0) {
      text.assign(small, static_cast<size_t>(length));
    } else {
      text = message;
    }
    va_end(copy);
    va_end(args);
  }
  // A null environment leaves the references as written.
  const auto* context = static_cast<const LoggerContext*>(environment);
  text = expandReferences(text, context ? context->description : nullptr);
  std::fprintf(stderr, "[%s] %s %s: %s\n", statusName(status), instanceName ? instanceName : "?",
               category ? category : "", text.c_str());
}

}  // namespace vexsim
