// Message layer of the solvers, the runtime's own log sink and the DSblock
// error texts.
#include "support/message_helpers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "support/c_locale.h"
#include "support/messages.h"

#include "support/dsblock_error_texts.inc"

namespace {

// Sends a finished line: type 0 to the host log, other types to the
// runtime's own sink followed by a line break.
int sendLine(unsigned type, const char *line) {
    // Type 0 goes to the host as one message with no line break added; any other type is written
    // and then followed by "\n", whose result is returned.
    if (type == 0) return logMessage(line);
    writeLogText(type, line);
    return writeLogText(type, "\n");
}

}  // namespace

int copyTrimmedText(const char *text, int len, char *buffer, int room) {
    if (!buffer || room <= 0) return 0;
    // Two places are kept spare, so with room 200 and len 300 at most 198 characters are copied
    // and the terminator still fits.
    int limit = room - 2 < len ? room - 2 : len;
    int n = 0;
    while (text && n < limit && text[n] != '\0') {
        buffer[n] = text[n];
        ++n;
    }
    while (n > 1 && buffer[n - 1] == ' ') --n;
    buffer[n] = '\0';
    return n;
}

int writeMessage(unsigned type, const char *text) { return sendLine(type, text ? text : ""); }

int writeMessageText(unsigned type, const char *text, int len) {
    char line[200];
    copyTrimmedText(text, len, line, 200);
    return sendLine(type, line);
}

int logMessageText(const char *text, int len) { return writeMessageText(0, text, len); }

int writeMessageInteger(unsigned type, const char *text, const int *value, int len) {
    char line[220];
    // Room 185 copies at most 183 characters, leaving at least 37 of the 220 bytes for " %d",
    // which needs no more than 12.
    int n = copyTrimmedText(text, len, line, 185);
    std::snprintf(line + n, sizeof line - n, " %d", value ? *value : 0);
    return sendLine(type, line);
}

int logMessageInteger(const char *text, int value, int len) { return writeMessageInteger(0, text, &value, len); }

int writeMessageReal(unsigned type, const char *text, const double *value, int len) {
    char line[220];
    // Room 180 copies at most 178 characters, leaving 42 bytes for " %G".
    int n = copyTrimmedText(text, len, line, 180);
    std::snprintf(line + n, sizeof line - n, " %G", value ? *value : 0.0);
    return sendLine(type, line);
}

int logMessageReal(const char *text, double value, int len) { return writeMessageReal(0, text, &value, len); }

int writeMessageRealVectorIndented(unsigned type, const char *text, const double *values, const int *n, int len,
                                   int indent) {
    // The indent is clamped to 0..100, so the room passed for the text, 200 - indent, stays
    // between 100 and 200.
    if (indent < 0) indent = 0;
    if (indent > 100) indent = 100;
    std::string line(indent, ' ');
    char trimmed[200];
    copyTrimmedText(text, len, trimmed, 200 - indent);
    line += trimmed;
    line += "{";
    int count = n ? *n : 0;
    int onLine = 0;
    char number[64];
    for (int k = 0; values && k < count; ++k) {
        if (k > 0) line += ",";
        // The comma is added before the break, so it ends the sent line; seven values give "text{
        // 1, 2, 3, 4, 5," and then " 6, 7 }", the continuation indented one blank further.
        if (onLine == 5) {
            sendLine(type, line.c_str());
            line.assign(indent, ' ');
            line += " ";
            onLine = 0;
        }
        // Once the line reaches 180 characters the remaining values are dropped, but the closing "
        // }" is still appended and sent.
        if (line.size() >= 180) break;
        std::snprintf(number, sizeof number, " %G", values[k]);
        line += number;
        ++onLine;
    }
    line += " }";
    return sendLine(type, line.c_str());
}

int writeMessageRealVector(unsigned type, const char *text, const double *values, const int *n, int len) {
    return writeMessageRealVectorIndented(type, text, values, n, len, 0);
}

int logMessageRealVector(const char *text, const double *values, int n, int len) {
    return writeMessageRealVector(0, text, values, &n, len);
}

int writeLogText(unsigned type, const char *text) {
    RuntimeGlobals *g = runtimeGlobals();
    if (!text) text = "";
    // A registered callback takes every text, even when quiet is set; otherwise types 1 and 2 go
    // to errorFile and all others to logFile.
    if (g->messageCallback) return g->messageCallback(static_cast<int>(type), text);
    if (g->quiet) return 0;
    FILE *file = (type == 1 || type == 2) ? g->errorFile : g->logFile;
    if (!file) return 0;
    const char *program = g->programName ? g->programName : "";
    // Without the prefix the text is written to the file and echoed to standard output as well.
    if (!g->linePrefix) {
        std::fputs(text, file);
        std::printf("%s", text);
        return 0;
    }
    // With the prefix each line starts with "name | ", repeated after every embedded line break
    // except a final one.
    std::fprintf(file, "%s | ", program);
    for (const char *p = text; *p; ++p) {
        std::fputc(*p, file);
        if (*p == '\n' && p[1] != '\0') std::fprintf(file, "%s | ", program);
    }
    return 0;
}

int writeTypedMessage(unsigned type, const char *text) {
    // Warnings and errors get a header line naming the program, the name cut at 400 characters.
    if (type == 1 || type == 2) {
        char header[512];
        snprintf_C(header, sizeof header,
                   type == 1 ? "\n... Warning message from %.400s\n" : "\n... Error message from %.400s\n",
                   getProgramName());
        writeLogText(type, header);
    }
    int result = writeLogText(type, text ? text : "");
    // Only type 0 is left without a closing line break; for other types the result is that of the
    // "\n" write.
    if (type != 0) result = writeLogText(type, "\n");
    return result;
}

int writeProgramText(const char *text) {
    RuntimeGlobals *g = runtimeGlobals();
    // The callback gets the text without the line break that writeProgramTextLength appends.
    if (g->messageCallback) return g->messageCallback(0, text ? text : "");
    return writeProgramTextLength(text, text ? static_cast<int>(std::strlen(text)) : 0);
}

int writeProgramTextLength(const char *text, int len) {
    char buffer[1000];
    int n = 0;
    // At most 998 characters are copied so that the '\n' and the terminator still fit in 1000
    // bytes.
    while (text && n < len && n < 998 && text[n] != '\0') {
        buffer[n] = text[n];
        ++n;
    }
    buffer[n++] = '\n';
    buffer[n] = '\0';
    return writeTypedMessage(0, buffer);
}

const char *getProgramName() {
    const char *name = runtimeGlobals()->programName;
    return name ? name : "";
}

void closeLogFiles(int mode) {
    RuntimeGlobals *g = runtimeGlobals();
    // The error file is kept open when its name is "nolog"; a log file sharing the same stream is
    // cleared first so it does not point at a closed stream.
    if (g->errorFile && !(g->errorFileName && std::strcmp(g->errorFileName, "nolog") == 0)) {
        if (g->logFile == g->errorFile) g->logFile = nullptr;
        std::fclose(g->errorFile);
        g->errorFile = nullptr;
    }
    // Mode 2 skips flushing all open output streams.
    if (mode != 2) std::fflush(nullptr);
}

const char *dsblockErrorTemplate(int code) {
    // Codes 1001..1053 map to entries 1..53; entry 0 is the default text for every other code.
    if (code >= 1001 && code <= 1053) return dsblockErrorTexts[code - 1000];
    return dsblockErrorTexts[0];
}

void dserru_(int type, int code, const double *reals, const int *ints, const char *strings, int stringLength) {
    const bool known = code >= 1001 && code <= 1053;
    const char *format = dsblockErrorTemplate(code);
    // The expansion is bounded to 1999 characters.
    const size_t limit = 1999;
    std::string out;
    int nextInt = 0, nextReal = 0;
    const char *nextString = strings;
    char piece[64];
    // Expansion stops once the output reaches the limit; a last piece that overshoots is cut by
    // the resize after the loop.
    for (const char *p = format; *p && out.size() < limit; ++p) {
        // A '%' at the very end of the template is copied as it is.
        if (*p != '%' || p[1] == '\0') {
            out += *p;
            continue;
        }
        char conversion = *++p;
        if (conversion == 'd') {
            // For an unknown code the default template's "%d" receives the code itself and no ints
            // are consumed.
            int value = !known ? code : (ints ? ints[nextInt++] : 0);
            std::snprintf(piece, sizeof piece, "%d", value);
            out += piece;
        } else if (conversion == 'e') {
            snprintf_C(piece, sizeof piece, "%e", reals ? reals[nextReal++] : 0.0);
            out += piece;
        } else if (conversion == 's') {
            // With no strings given, "%s" expands to nothing.
            if (!nextString) continue;
            // With stringLength 0 or less the strings lie back to back, each null-terminated, and
            // each "%s" moves past its terminator.
            if (stringLength <= 0) {
                size_t n = std::strlen(nextString);
                out.append(nextString, n);
                nextString += n + 1;
            } else {
                size_t n = 0;
                while (n < static_cast<size_t>(stringLength) && nextString[n] != '\0') ++n;
                // Trailing blanks, tabs and line breaks are trimmed, so with stringLength 8 the
                // field "abc     " gives "abc" and the next field starts 8 characters on.
                while (n > 0 && (nextString[n - 1] == ' ' || nextString[n - 1] == '\t' || nextString[n - 1] == '\n' ||
                                 nextString[n - 1] == '\r'))
                    --n;
                out.append(nextString, n);
                nextString += stringLength;
            }
        } else {
            // Any other conversion is copied unchanged, so "%x" stays "%x" and "%%" gives "%%".
            out += '%';
            out += conversion;
        }
    }
    if (out.size() > limit) out.resize(limit);
    writeTypedMessage(static_cast<unsigned>(type), out.c_str());
}
