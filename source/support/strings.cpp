// Texts in the thread's character buffer and the String() conversions.
#include "support/strings.h"

#include <cstdio>
#include <cstring>

#include "support/messages.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

// Copies a formatted text into the character buffer.
const char *keepFormatted(const char *buffer) {
    size_t len = std::strlen(buffer);
    char *text = allocString(static_cast<int>(len));
    if (!text) return "";
    std::memcpy(text, buffer, len + 1);
    return text;
}

// A negative width would mean left-justified padding of its size: bound it.
int boundWidth(int width) { return width < 0 ? 0 : width; }

bool widthsValid(int precision, int minimumLength) {
    if (precision < 40 && minimumLength < 40) return true;
    assertCondition(0, "precision<40 && minwidth<40", "");
    return false;
}

bool widthValid(int minimumLength) {
    if (minimumLength < 40) return true;
    assertCondition(0, "minwidth<40", "");
    return false;
}

const char *padded(const char *name, int leftJustified, int minimumLength) {
    size_t len = std::strlen(name);
    size_t width = static_cast<size_t>(boundWidth(minimumLength));
    size_t total = len > width ? len : width;
    char *text = allocString(static_cast<int>(total));
    if (!text) return "";
    size_t pad = total - len;
    if (leftJustified) {
        std::memcpy(text, name, len);
        std::memset(text + len, ' ', pad);
    } else {
        std::memset(text, ' ', pad);
        std::memcpy(text + pad, name, len);
    }
    text[total] = '\0';
    return text;
}

// Reads a decimal count of a format, saturating far above any usable size.
long formatNumber(const char *&p) {
    long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value < 1000000) value = value * 10 + (*p - '0');
    return value;
}

// [flags][width][.precision]conversion with conversion one of eEfFgGaA.
// Gives the width and precision read (-1 when not given).
bool realFormatValid(const char *format, long &width, long &precision) {
    const char *p = format;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    width = formatNumber(p);
    precision = -1;
    if (*p == '.') {
        ++p;
        precision = formatNumber(p);
    }
    if (!*p || !std::strchr("eEfFgGaA", *p)) return false;
    return p[1] == '\0';
}

// Largest precision that changes a %g result: no double has more
// significant decimal digits than this in its exact expansion.
const long kMaxGPrecision = 800;

}  // namespace

char *allocString(int len) {
    ThreadContext *c = threadContext();
    if (!c->EndRealbuffer) initWorkMemory();
    if (!c->stringmark) return nullptr;  // work memory could not be created
    int64_t room = static_cast<int64_t>(c->Endsimplestring - c->stringmark);
    if (len < 0 || static_cast<int64_t>(len) + 1 >= room) {
        assertCondition(0, "stringmark+len+1<Endsimplestring", "Room to allocate string");
        return nullptr;
    }
    char *text = c->stringmark;
    c->stringmark += len + 1;
    return text;
}

const char *concatString(const char *a, const char *b) {
    a = nullToEmpty(a);
    b = nullToEmpty(b);
    size_t la = std::strlen(a), lb = std::strlen(b);
    if (la + lb > WORK_CHARACTER_BUFFER_SIZE) {
        assertCondition(0, "stringmark+len+1<Endsimplestring", "Room to allocate string");
        return "";
    }
    char *text = allocString(static_cast<int>(la + lb));
    if (!text) return "";
    std::memcpy(text, a, la);
    std::memcpy(text + la, b, lb + 1);
    return text;
}

const char *RealToString(double x, int leftJustified, int minimumLength, int significantDigits) {
    if (!widthsValid(significantDigits, minimumLength)) return "";
    char buffer[112];
    std::snprintf(buffer, sizeof buffer, leftJustified ? "%-*.*g" : "%*.*g", boundWidth(minimumLength),
                  significantDigits, x);
    return keepFormatted(buffer);
}

const char *RealToStringDefault(double x, int leftJustified, int minimumLength) {
    return RealToString(x, leftJustified, minimumLength, 6);
}

const char *RealToStringWidth(double x, int minimumLength, int significantDigits) {
    if (!widthsValid(significantDigits, minimumLength)) return "";
    char buffer[112];
    std::snprintf(buffer, sizeof buffer, "%*.*g", boundWidth(minimumLength), significantDigits, x);
    return keepFormatted(buffer);
}

const char *RealToStringFormat(double x, const char *format) {
    long width = 0, precision = -1;
    if (!format || !realFormatValid(format, width, precision)) {
        char message[200];
        std::snprintf(message, sizeof message,
                      "Invalid format \"%.100s\" in String of a Real: only flags, width, precision and one of "
                      "e, E, f, F, g, G, a, A are allowed.",
                      format ? format : "");
        assertCondition(0, "format is [flags][width][.precision]conversion", message);
        return "";
    }
    // The text must stay below 100 characters: a width or a fixed-point,
    // exponent or hexadecimal precision of 100 or more cannot, and the
    // precision of %g is cut to where it no longer changes the text. Sizes
    // are passed as arguments, never as digits of a built format, so that no
    // count can overflow the formatter.
    char conversion = format[std::strlen(format) - 1];
    bool general = conversion == 'g' || conversion == 'G';
    if (width >= 100 || (!general && precision >= 100)) {
        assertCondition(0, "buf[99]=='\\0'", "");
        return "";
    }
    if (general && precision > kMaxGPrecision) precision = kMaxGPrecision;
    char shape[16];
    size_t flags = std::strspn(format, "-+ #0");
    std::snprintf(shape, sizeof shape, "%%%.*s*.*%c", (int)(flags < 5 ? flags : 5), format, conversion);
    char buffer[112];
    int length = std::snprintf(buffer, sizeof buffer, shape, (int)width, (int)precision, x);
    if (length < 0 || length >= 100) {
        assertCondition(0, "buf[99]=='\\0'", "");
        return "";
    }
    return keepFormatted(buffer);
}

const char *IntegerToString(int i, int leftJustified, int minimumLength) {
    if (!widthValid(minimumLength)) return "";
    char buffer[112];
    std::snprintf(buffer, sizeof buffer, leftJustified ? "%-*d" : "%*d", boundWidth(minimumLength), i);
    return keepFormatted(buffer);
}

const char *IntegerToStringDigits(int i, int minimumLength, int digits) {
    if (!widthsValid(digits, minimumLength)) return "";
    char buffer[112];
    std::snprintf(buffer, sizeof buffer, "%*.*d", boundWidth(minimumLength), digits, i);
    return keepFormatted(buffer);
}

const char *BooleanToString(int b, int leftJustified, int minimumLength) {
    if (!widthValid(minimumLength)) return "";
    return padded(b ? "true" : "false", leftJustified, minimumLength);
}

bool stringWidthValid(int minimumLength) { return widthValid(minimumLength); }

const char *paddedString(const char *text, int leftJustified, int minimumLength) {
    return padded(nullToEmpty(text), leftJustified, minimumLength);
}

const char *nullToEmpty(const char *text) { return text ? text : ""; }
