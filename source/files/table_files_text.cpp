// The text table reader: a "#1" first line, then named matrices, each a
// header "double name(rows,columns)" followed by its values row by row.
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <type_traits>

#include "files/table_files.h"
#include "support/messages.h"
#include "support/modelica_utilities.h"

// Reads one line into the growing buffer and strips its trailing newline. It returns 0 on success,
// -2 when getline failed with ENOMEM, and -1 at end of file or on any other failure, so callers
// can tell a memory fault from running out of input. errno is cleared first so that a stale ENOMEM
// is not misread.
int nextTextLine(char **buffer, size_t *capacity, FILE *file) {
    // getline grows the buffer itself; a NUL inside a line ends its text.
    errno = 0;
    ssize_t n = getline(buffer, capacity, file);
    if (n < 0) return errno == ENOMEM ? -2 : -1;
    // Only the final '\n' is removed. A '\r' from CRLF lines stays in the text, and both
    // tokenizers below treat it as a separator.
    if (n > 0 && (*buffer)[n - 1] == '\n') (*buffer)[n - 1] = '\0';
    return 0;
}

// Returns 1 when the whole token reads as a decimal number: an optional sign, digits with at most
// one dot, and an optional exponent that has its own optional sign and at least one digit. For
// example "-1.5e+3" gives 1, while "1e", "e5", "." and "1.2.3" give 0.
int32_t looksNumeric(const char *token) {
    if (token == nullptr) return 0;
    const char *p = token;
    if (*p == '+' || *p == '-') ++p;
    if (*p == '\0') return 0;
    int digits = 0;
    bool dot = false, exponent = false, exponentSign = false;
    for (; *p; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && !dot && !exponent) {
            dot = true;
        } else if ((c == 'e' || c == 'E') && !exponent && digits > 0) {
            exponent = true;
            // Digits are counted afresh after the 'e', so the final digit check also demands
            // digits in the exponent.
            digits = 0;
        } else if ((c == '+' || c == '-') && exponent && !exponentSign && (p[-1] == 'e' || p[-1] == 'E')) {
            exponentSign = true;
        } else {
            return 0;
        }
    }
    return digits > 0 ? 1 : 0;
}

namespace {

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
struct LocaleDeleter {
    void operator()(locale_t l) const {
        if (l != (locale_t)0) freelocale(l);
    }
};
using LocaleHandle = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

// Narrows a size for the %lu conversions in the messages.
unsigned long ul(size_t n) { return static_cast<unsigned long>(n); }

// Splits s at any of the separators, in place, like strtok_r.
char *nextToken(char **state, const char *separators) {
    char *s = *state;
    s += std::strspn(s, separators);
    if (*s == '\0') {
        *state = s;
        return nullptr;
    }
    char *end = s + std::strcspn(s, separators);
    // The separator after the token is overwritten with NUL and the state moves past it. At the
    // end of the string the state stays on the terminator, so the next call returns null.
    if (*end != '\0') *end++ = '\0';
    *state = end;
    return s;
}

// A size in the header: decimal digits only (no sign, no exponent).
bool sizeToken(const char *token, uint64_t *value) {
    if (token == nullptr || *token == '\0') return false;
    const char *p = token;
    if (*p == '+') ++p;
    if (*p == '\0') return false;
    uint64_t v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        // The bound is checked before multiplying, so a digit string too long for 64 bits fails
        // instead of wrapping around.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// Parses in the C locale, so a '.' decimal point works whatever the process locale is. The token
// is accepted only when strtod_l consumed all of it, so "1.5x" gives false.
bool wholeNumber(const char *token, locale_t c, double *value) {
    char *end = nullptr;
    *value = strtod_l(token, &end, c);
    return end != token && *end == '\0';
}

// EndOfFile: input ended before all R*K values were read. BadValue: a token is not a number.
// TooMany: a number follows the last declared value on the same line.
enum class ReadStatus { Ok, EndOfFile, BadValue, TooMany };

}  // namespace

// Returns a calloc'd row-major R*K array of the named matrix, which passes to the caller. On
// failure it returns null after reporting through the Modelica error functions. Both counts are
// zeroed first and set only on success.
double *loadTextTable(const char *fileName, const char *tableName, size_t *rowCount, size_t *columnCount) {
    *rowCount = *columnCount = 0;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(fileName, "r"));
    if (!file) {
        ModelicaFormatError("Not possible to open file \"%s\": No such file or directory\n", fileName);
        return nullptr;
    }
    // getline may only reallocate a buffer from the malloc family, so a calloc'd block is used,
    // with capacity matching its size.
    size_t capacity = 64;
    std::unique_ptr<char, FreeDeleter> line(static_cast<char *>(std::calloc(capacity, 1)));
    if (!line) {
        raiseOutOfMemory("Memory allocation error\n");
        return nullptr;
    }
    // The buffer leaves the unique_ptr because getline may move it. LineGuard frees whatever raw
    // points to at scope exit, including a reallocated block.
    char *raw = line.release();
    struct LineGuard {
        char **p;
        ~LineGuard() { std::free(*p); }
    } guard{&raw};
    // readLine reports out-of-memory itself, so each caller only has to return on -2.
    auto readLine = [&]() -> int {
        int r = nextTextLine(&raw, &capacity, file.get());
        if (r == -2) {
            raiseOutOfMemory("Memory allocation error\n");
            return -2;
        }
        return r;
    };

    int r = readLine();
    if (r == -2) return nullptr;
    if (r < 0) {
        ModelicaFormatError("Error reading first line from file \"%s\": End-Of-File reached.\n", fileName);
        return nullptr;
    }
    const char *first = raw;
    if (std::strncmp(first, "\xEF\xBB\xBF", 3) == 0) first += 3;
    // Only the first two characters are compared, so any text after "#1" passes. The error quotes
    // up to two of the characters found.
    if (std::strncmp(first, "#1", 2) != 0) {
        size_t rest = std::strlen(first);
        if (rest == 0)
            ModelicaFormatError("Error reading format and version information in first line of file \"%s\": \"#1\" "
                                "expected.\n",
                                fileName);
        else if (rest == 1)
            ModelicaFormatError("Error reading format and version information in first line of file \"%s\": \"#1\" "
                                "expected, but \"%c\" found.\n",
                                fileName, first[0]);
        else
            ModelicaFormatError("Error reading format and version information in first line of file \"%s\": \"#1\" "
                                "expected, but \"%c%c\" found.\n",
                                fileName, first[0], first[1]);
        return nullptr;
    }
    // A separate C numeric locale is created, so number parsing neither depends on nor changes the
    // global locale. LocaleHandle frees it on every return path.
    LocaleHandle cLocale(newlocale(LC_NUMERIC_MASK, "C", (locale_t)0));
    if (!cLocale) {
        raiseOutOfMemory("Memory allocation error\n");
        return nullptr;
    }
    locale_t c = cLocale.get();

    // Header search.
    unsigned long lineNumber = 1;
    // found records that a header with the table's name appeared. The search goes on past a
    // matching header whose sizes do not parse, so a later header of the same name can still
    // supply them.
    bool found = false;
    uint64_t R = 0, K = 0;
    bool haveSizes = false;
    while (!haveSizes) {
        r = readLine();
        if (r == -2) return nullptr;
        if (r < 0) break;
        ++lineNumber;
        char *state = raw;
        const char *seps = " \t(,)\r";
        // Headers split on blanks, parentheses and commas, so "double tab1(6,2)" yields "double",
        // "tab1", "6" and "2". Lines whose first word is neither type are skipped.
        char *type = nextToken(&state, seps);
        if (type == nullptr || (std::strcmp(type, "double") != 0 && std::strcmp(type, "float") != 0)) continue;
        char *name = nextToken(&state, seps);
        if (name == nullptr || std::strcmp(name, tableName) != 0) continue;
        found = true;
        char *rows = nextToken(&state, seps);
        char *columns = nextToken(&state, seps);
        haveSizes = sizeToken(rows, &R) && sizeToken(columns, &K);
    }
    if (!found) {
        ModelicaFormatError("Table matrix \"%s\" not found on file \"%s\".\n", tableName, fileName);
        return nullptr;
    }
    if (!haveSizes) return nullptr;   // the caller reports a table without usable dimensions

    // Sizes come from the file: check them before allocating. Every value
    // takes at least one byte of the file, so a matrix larger than what is
    // left of the file cannot be complete.
    if (R > SIZE_MAX || K > SIZE_MAX || (K != 0 && R > UINT64_MAX / K) || R * K > SIZE_MAX / sizeof(double)) {
        ModelicaFormatError("The table dimensions of matrix \"%s(%lu,%lu)\" from file \"%s\" are too large.\n",
                            tableName, ul(R), ul(K), fileName);
        return nullptr;
    }
    // The checks above keep R*K within size_t and its byte count within SIZE_MAX, so neither this
    // product nor the calloc size can overflow.
    size_t total = static_cast<size_t>(R * K);
    struct stat info;
    // The size test applies only to a regular file with a known position; for a pipe, or when
    // ftell fails, a short input surfaces later as EndOfFile. Example: with 100 bytes left after
    // the header, a 10x20 matrix of 200 values is rejected at once.
    long position = std::ftell(file.get());
    if (fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) && position >= 0 &&
        total > static_cast<uint64_t>(info.st_size) - static_cast<uint64_t>(position)) {
        ModelicaFormatError("End-of-file reached when reading numeric data of matrix \"%s(%lu,%lu)\" from file \"%s\"\n",
                            tableName, ul(R), ul(K), fileName);
        return nullptr;
    }
    // At least one element is allocated, so a matrix with zero rows or columns still returns a
    // non-null array.
    std::unique_ptr<double, FreeDeleter> matrix(static_cast<double *>(std::calloc(total > 0 ? total : 1, sizeof(double))));
    if (!matrix) {
        raiseOutOfMemory("Memory allocation error\n");
        return nullptr;
    }

    // Values row by row across lines.
    size_t stored = 0;
    ReadStatus status = ReadStatus::Ok;
    // Tells whether the last data line ended in a '#' comment. When it did, the later check for
    // surplus values is skipped.
    bool trailingComment = false;
    while (stored < total && status == ReadStatus::Ok) {
        r = readLine();
        if (r == -2) return nullptr;
        if (r < 0) {
            status = ReadStatus::EndOfFile;
            break;
        }
        ++lineNumber;
        char *p = raw + std::strspn(raw, " \t");
        // Blank lines and lines whose first non-blank character is '#' are skipped without
        // counting values.
        if (*p == '\0' || *p == '#') continue;
        trailingComment = false;
        char *state = p;
        char *token;
        while ((token = nextToken(&state, " \t,;\r")) != nullptr) {
            // A token starting with '#' ends the data of its line. A token such as "1#" is parsed
            // as a number, fails, and gives BadValue.
            if (token[0] == '#') {
                trailingComment = true;
                break;
            }
            double value;
            bool number = wholeNumber(token, c, &value);
            // All values are already stored, but the line has more tokens: a number counts as an
            // excess value, anything else as a bad token. Example: for a 2x2 matrix, the line "1 2
            // 3 4 5" stores four values and stops with TooMany.
            if (stored == total) {
                status = number ? ReadStatus::TooMany : ReadStatus::BadValue;
                break;
            }
            if (!number) {
                status = ReadStatus::BadValue;
                break;
            }
            matrix.get()[stored++] = value;
        }
    }
    // Surplus values on later lines produce only a message, not an error. Only the first
    // non-blank, non-comment line is inspected, and the loop stops there whether it is numeric or
    // not, for example at the next matrix header.
    if (status == ReadStatus::Ok && !trailingComment) {
        // Look for values beyond the declared size.
        while ((r = readLine()) == 0) {
            ++lineNumber;
            char *p = raw + std::strspn(raw, " \t");
            if (*p == '\0' || *p == '#') continue;
            char *state = p;
            char *token = nextToken(&state, " \t,;\r");
            if (token != nullptr && looksNumeric(token))
                ModelicaFormatMessage(
                    "The table dimensions of matrix \"%s(%lu,%lu)\" from file \"%s\" do not match the actual table "
                    "size (line %lu).\n",
                    tableName, ul(R), ul(K), fileName, lineNumber);
            break;
        }
        // An allocation failure while scanning ahead still aborts, even though the matrix was
        // complete.
        if (r == -2) return nullptr;
    }
    // For TooMany and BadValue, lineNumber is the line on which reading stopped.
    switch (status) {
    case ReadStatus::Ok:
        *rowCount = static_cast<size_t>(R);
        *columnCount = static_cast<size_t>(K);
        return matrix.release();
    case ReadStatus::EndOfFile:
        ModelicaFormatError("End-of-file reached when reading numeric data of matrix \"%s(%lu,%lu)\" from file \"%s\"\n",
                            tableName, ul(R), ul(K), fileName);
        return nullptr;
    case ReadStatus::TooMany:
        ModelicaFormatError(
            "The table dimensions of matrix \"%s(%lu,%lu)\" from file \"%s\" do not match the actual table size "
            "(line %lu).\n",
            tableName, ul(R), ul(K), fileName, lineNumber);
        return nullptr;
    case ReadStatus::BadValue:
    default:
        ModelicaFormatError("Error in line %lu when reading numeric data of matrix \"%s(%lu,%lu)\" from file \"%s\"\n",
                            lineNumber, tableName, ul(R), ul(K), fileName);
        return nullptr;
    }
}
