// Line-oriented reading and appending of text files for Modelica code.
#include <cerrno>
#include <cstring>

#include "support/modelica_external.h"
#include "support/modelica_file_cache.h"
#include "support/modelica_utilities.h"

namespace {

// Lines up to this length are read once into a local buffer; longer ones are
// read a second time straight into their text.
const size_t kShortLine = 200;

// One line read from the current position of a stream.
struct LineRead {
    const char *text;  // null when it could not be stored
    bool readFailed;   // the second read of a long line failed (errno tells)
};

// Reads the line at the stream's position up to '\n' or the end of the file
// and consumes its line end; a '\r' just before the line end is dropped.
LineRead readOneLine(FILE *file) {
    long start = std::ftell(file);
    char buffer[kShortLine];
    size_t length = 0;
    bool pendingReturn = false;  // a '\r' seen but not yet known to end the line
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
        if (pendingReturn) {
            if (length < kShortLine) buffer[length] = '\r';
            ++length;
        }
        pendingReturn = c == '\r';
        if (pendingReturn) continue;
        if (length < kShortLine) buffer[length] = static_cast<char>(c);
        ++length;
    }
    char *text = ModelicaAllocateStringWithErrorReturn(length);
    if (!text) return {nullptr, false};
    if (length <= kShortLine) {
        std::memcpy(text, buffer, length);
        text[length] = '\0';
        return {text, false};
    }
    errno = 0;
    if (start < 0 || std::fseek(file, start, SEEK_SET) != 0) return {nullptr, true};
    if (std::fread(text, 1, length, file) != length) return {nullptr, true};
    text[length] = '\0';
    do c = std::fgetc(file);
    while (c != '\n' && c != EOF);
    return {text, false};
}

}  // namespace

extern "C" {

void ModelicaInternal_print(const char *string, const char *fileName) {
    if (!string) string = "";
    if (!fileName || !fileName[0]) {
        ModelicaFormatMessage("%s\n", string);
        return;
    }
    FILE *file = openFileForWriting(fileName);
    if (!file) return;
    if (std::fputs(string, file) < 0 || std::fputs("\n", file) < 0) {
        const int error = errno;
        std::fclose(file);
        ModelicaFormatError("Error when writing string to file \"%s\":\n%s\n", fileName, std::strerror(error));
        return;
    }
    if (std::fclose(file) != 0)
        ModelicaFormatError("Error when writing string to file \"%s\":\n%s\n", fileName, std::strerror(errno));
}

int ModelicaInternal_countLines(const char *fileName) {
    FILE *file = openFileForReading(fileName, 0);
    if (!file) return 0;
    int lines = 0;
    bool atLineStart = true;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (atLineStart) ++lines;
        atLineStart = c == '\n';
    }
    std::fclose(file);
    return lines;
}

void ModelicaInternal_readFile(const char *fileName, const char **string, size_t nLines) {
    FILE *file = openFileForReading(fileName, 0);
    if (!file) return;
    for (size_t line = 1; line <= nLines; ++line) {
        LineRead read = readOneLine(file);
        if (!read.text) {
            const int error = errno;
            std::fclose(file);
            if (read.readFailed && error != 0)
                ModelicaFormatError("Error when reading line %lu from file\n\"%s\":\n%s\n",
                                    static_cast<unsigned long>(line), fileName, std::strerror(error));
            else if (read.readFailed)
                ModelicaFormatError("Error when reading line %lu from file\n\"%s\"\n",
                                    static_cast<unsigned long>(line), fileName);
            else
                ModelicaFormatError("Not enough memory to allocate string for reading line %lu from file\n"
                                    "\"%s\".\n(this file contains %lu lines)\n",
                                    static_cast<unsigned long>(line), fileName,
                                    static_cast<unsigned long>(nLines));
            return;
        }
        string[line - 1] = read.text;
    }
    std::fclose(file);
}

const char *ModelicaInternal_readLine(const char *fileName, int lineNumber, int *endOfFile) {
    int endFlag = 1;
    if (!endOfFile) endOfFile = &endFlag;
    *endOfFile = 1;
    // Line numbers below 1 read the first line.
    FILE *file = openFileForReading(fileName, lineNumber > 1 ? lineNumber - 1 : 0);
    if (!file) return "";
    // The end of the file, or an empty last line followed at once by it.
    int c = std::fgetc(file);
    bool atEnd = c == EOF;
    if (c == '\n') {
        int next = std::fgetc(file);
        atEnd = next == EOF;
        if (!atEnd) {
            // An empty line with more to come.
            std::ungetc(next, file);
            char *empty = ModelicaAllocateStringWithErrorReturn(0);
            if (empty) {
                cacheOpenFile(file, fileName, lineNumber);
                *endOfFile = 0;
                return empty;
            }
            std::fclose(file);
            closeCachedFile(fileName);
            ModelicaFormatError("Error when reading line %i from file\n\"%s\":\n%s", lineNumber, fileName,
                                "Not enough memory to allocate string for reading line.");
            return "";
        }
    }
    if (atEnd) {
        std::fclose(file);
        closeCachedFile(fileName);
        return "";
    }
    std::ungetc(c, file);
    LineRead read = readOneLine(file);
    if (!read.text) {
        const int error = errno;
        std::fclose(file);
        closeCachedFile(fileName);
        ModelicaFormatError("Error when reading line %i from file\n\"%s\":\n%s", lineNumber, fileName,
                            read.readFailed && error != 0
                                ? std::strerror(error)
                                : "Not enough memory to allocate string for reading line.");
        return "";
    }
    cacheOpenFile(file, fileName, lineNumber);
    *endOfFile = 0;
    return read.text;
}

void ModelicaStreams_closeFile(const char *fileName) { closeCachedFile(fileName); }

}  // extern "C"
