// String functions of the Modelica utilities: substrings, comparison and the
// scanners for identifiers, numbers and quoted strings.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "support/modelica_external.h"
#include "support/modelica_utilities.h"

namespace {

// Scanned numbers are at most this long (sign included).
const size_t kMaxNumberLength = 99;

// A copy of text[0 .. length) in the character buffer; null (after the
// error) when there is no room.
const char *copyText(const char *text, size_t length) {
    // length is a byte count, so the copy may stop inside the text; the terminator is added by
    // hand.
    char *copy = ModelicaAllocateString(length);
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// A start index must point into the text or just behind its last character;
// anything else would read outside it.
bool startIndexValid(const char *function, const char *string, int startIndex) {
    const size_t length = std::strlen(string);
    // For "abc" the valid indices are 1 to 4; index 4 is the empty tail, where the scanners find
    // nothing.
    if (startIndex >= 1 && static_cast<size_t>(startIndex) <= length + 1) return true;
    ModelicaFormatError("Wrong call of Utilities.Strings.%s:\n  startIndex = %d (has to be >= 1 and <= %lu).\n"
                        "  string     = \"%s\"\n",
                        function, startIndex, static_cast<unsigned long>(length + 1), string);
    return false;
}

// First 0-based position at or after `from` that is not white space.
size_t skipSpace(const char *string, size_t from) {
    while (string[from] != '\0' && std::isspace(static_cast<unsigned char>(string[from]))) ++from;
    return from;
}

// A plain test on a char, with no need for the unsigned char cast that the <cctype> functions
// require.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A "C" numeric locale of the call's own, so that the scanners read a
// decimal point whatever locale the process or another thread has set.
class CallLocale {
public:
    // With a base of 0, newlocale builds a fresh locale; on failure it gives 0, which callers
    // check through get().
    CallLocale() : locale_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0))) {}
    ~CallLocale() {
        if (locale_) freelocale(locale_);
    }
    CallLocale(const CallLocale &) = delete;
    CallLocale &operator=(const CallLocale &) = delete;
    locale_t get() const { return locale_; }

private:
    locale_t locale_;
};

}  // namespace

extern "C" {

const char *ModelicaStrings_substring(const char *string, int startIndex, int endIndex) {
    if (!string) string = "";
    if (startIndex <= 0) {
        ModelicaFormatError("Wrong call of Utilities.Strings.substring:\n  startIndex = %d (has to be > 0).\n"
                            "  string     = \"%s\"\n",
                            startIndex, string);
        return "";
    }
    // -999 selects the single character at startIndex.
    if (endIndex == -999) endIndex = startIndex;
    if (endIndex < startIndex) {
        ModelicaFormatError("Wrong call of  Utilities.Strings.substring:\n  startIndex = %d\n"
                            "  endIndex   = %d (>= startIndex required)\n  string     = \"%s\"\n",
                            startIndex, endIndex, string);
        return "";
    }
    const size_t length = std::strlen(string);
    if (static_cast<size_t>(endIndex) > length) {
        ModelicaFormatError("Wrong call of Utilities.Strings.substring:\n  endIndex = %d (<= %d required "
                            "(=length(string)).\n  string   = \"%s\"\n",
                            endIndex, static_cast<int>(length), string);
        return "";
    }
    // Converts to 0-based: for "hello", 2 and 4 copy 3 characters from offset 1, giving "ell".
    const char *text = copyText(string + startIndex - 1, static_cast<size_t>(endIndex - startIndex + 1));
    return text ? text : "";
}

int ModelicaStrings_length(const char *string) { return string ? static_cast<int>(std::strlen(string)) : 0; }

int ModelicaStrings_compare(const char *string1, const char *string2, int caseSensitive) {
    // A null on either side compares equal instead of failing.
    if (!string1 || !string2) return COMPARE_EQUAL;
    int difference;
    if (caseSensitive) {
        difference = std::strcmp(string1, string2);
    } else {
        const unsigned char *a = reinterpret_cast<const unsigned char *>(string1);
        const unsigned char *b = reinterpret_cast<const unsigned char *>(string2);
        while (*a && std::tolower(*a) == std::tolower(*b)) ++a, ++b;
        difference = std::tolower(*a) - std::tolower(*b);
    }
    return difference < 0 ? COMPARE_LESS : difference > 0 ? COMPARE_GREATER : COMPARE_EQUAL;
}

int ModelicaStrings_skipWhiteSpace(const char *string, int i) {
    if (!string) string = "";
    if (!startIndexValid("skipWhiteSpace", string, i)) return i;
    // Converts from 1-based to 0-based and back: "  x" with i = 1 skips to offset 2 and returns 3.
    return static_cast<int>(skipSpace(string, static_cast<size_t>(i - 1))) + 1;
}

void ModelicaStrings_scanIdentifier(const char *string, int startIndex, int *nextIndex, const char **identifier) {
    *nextIndex = startIndex;
    *identifier = "";
    if (!string) string = "";
    if (!startIndexValid("scanIdentifier", string, startIndex)) return;
    const size_t from = skipSpace(string, static_cast<size_t>(startIndex - 1));
    // An identifier starts with a letter and continues with letters, digits and '_'; without a
    // letter, nextIndex stays at startIndex and identifier stays "".
    if (!std::isalpha(static_cast<unsigned char>(string[from]))) return;
    size_t end = from + 1;
    while (std::isalnum(static_cast<unsigned char>(string[end])) || string[end] == '_') ++end;
    const char *text = copyText(string + from, end - from);
    if (!text) return;
    *identifier = text;
    *nextIndex = static_cast<int>(end) + 1;
}

// The results are set to startIndex and 0 first, so each early return reports that no number was
// found and leaves nextIndex unchanged.
void ModelicaStrings_scanInteger(const char *string, int startIndex, int unsignedNumber, int *nextIndex,
                                 int *integerNumber) {
    *nextIndex = startIndex;
    *integerNumber = 0;
    if (!string) string = "";
    if (!startIndexValid("scanInteger", string, startIndex)) return;
    const size_t from = skipSpace(string, static_cast<size_t>(startIndex - 1));
    size_t end = from;
    // A sign is taken only when unsignedNumber is 0; digits marks where the digits start, so a
    // lone sign fails.
    if (!unsignedNumber && (string[end] == '+' || string[end] == '-')) ++end;
    const size_t digits = end;
    while (isDigit(string[end])) ++end;
    if (end == digits) return;
    // A following '.', 'e' or 'E' makes it a Real.
    if (string[end] == '.' || string[end] == 'e' || string[end] == 'E') return;
    const size_t length = end - from;
    // A longer text would not fit the local buffer of kMaxNumberLength + 1 bytes.
    if (length > kMaxNumberLength) return;
    char buffer[kMaxNumberLength + 1];
    std::memcpy(buffer, string + from, length);
    buffer[length] = '\0';
    CallLocale locale;
    char *stop = nullptr;
    errno = 0;
    // strtol parses in the call's own "C" locale when one could be made, otherwise in the current
    // locale.
    const long value = locale.get() ? strtol_l(buffer, &stop, 10, locale.get()) : std::strtol(buffer, &stop, 10);
    // A number outside the Integer range is no Integer.
    if (stop != buffer + length || errno == ERANGE || value < INT_MIN || value > INT_MAX) return;
    *integerNumber = static_cast<int>(value);
    *nextIndex = static_cast<int>(end) + 1;
}

// Accepts [sign] digits [. digits] [e|E [sign] digits], with at least one digit in the mantissa.
void ModelicaStrings_scanReal(const char *string, int startIndex, int unsignedNumber, int *nextIndex,
                              double *number) {
    *nextIndex = startIndex;
    *number = 0.0;
    if (!string) string = "";
    if (!startIndexValid("scanReal", string, startIndex)) return;
    const size_t from = skipSpace(string, static_cast<size_t>(startIndex - 1));
    size_t end = from;
    if (!unsignedNumber && (string[end] == '+' || string[end] == '-')) ++end;
    size_t mantissaDigits = 0;
    // Digits before and after an optional '.' both count, so "5", "5." and ".5" are accepted and
    // "." alone is not.
    for (; isDigit(string[end]); ++end) ++mantissaDigits;
    if (string[end] == '.') {
        ++end;
        for (; isDigit(string[end]); ++end) ++mantissaDigits;
    }
    if (mantissaDigits == 0) return;
    // The exponent is optional; "1e" and "1e+" fail, while "1e5" and "2.5E-3" are taken whole.
    if (string[end] == 'e' || string[end] == 'E') {
        ++end;
        if (string[end] == '+' || string[end] == '-') ++end;
        const size_t exponent = end;
        while (isDigit(string[end])) ++end;
        if (end == exponent) return;  // an exponent marker needs digits
    }
    const size_t length = end - from;
    // The whole number, sign and exponent included, must fit the buffer.
    if (length < 1 || length > kMaxNumberLength) return;
    char buffer[kMaxNumberLength + 1];
    std::memcpy(buffer, string + from, length);
    buffer[length] = '\0';
    CallLocale locale;
    if (!locale.get()) return;  // without a "C" locale the decimal point cannot be read reliably
    char *stop = nullptr;
    const double value = strtod_l(buffer, &stop, locale.get());
    // Accepted only when strtod_l reads exactly the scanned characters; nextIndex then points just
    // behind them, so " 2.5x" from 1 gives 5.
    if (stop != buffer + length) return;
    *number = value;
    *nextIndex = static_cast<int>(end) + 1;
}

void ModelicaStrings_scanString(const char *string, int startIndex, int *nextIndex, const char **result) {
    *nextIndex = startIndex;
    *result = "";
    if (!string) string = "";
    if (!startIndexValid("scanString", string, startIndex)) return;
    const size_t from = skipSpace(string, static_cast<size_t>(startIndex - 1));
    // Only a text that starts with '"' after the white space is scanned.
    if (string[from] != '"') return;
    size_t end = from + 1;
    while (string[end] != '\0' && !(string[end] == '"' && string[end - 1] != '\\')) ++end;
    if (string[end] != '"' || end == from + 1) return;  // unterminated or empty
    // Copies only what lies between the quotes; the closing quote sits at 1-based index end + 1,
    // so nextIndex becomes end + 2, just behind it.
    const char *text = copyText(string + from + 1, end - from - 1);
    if (!text) return;
    *result = text;
    *nextIndex = static_cast<int>(end) + 2;
}

}  // extern "C"
