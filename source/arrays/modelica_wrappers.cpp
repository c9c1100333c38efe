// Wrappers of the Modelica external functions with several outputs.
#include "arrays/modelica_wrappers.h"

#include "support/modelica_external.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

// The defaults of empty text and endOfFile 1 are what the caller gets for any output the library
// call leaves unwritten; the string itself is taken from the call's return value.
ReadLineResult readLineWrapper(const char *fileName, int lineNumber) {
    ReadLineResult r{"", 1};
    r.string = ModelicaInternal_readLine(fileName, lineNumber, &r.endOfFile);
    return r;
}

StringArray readFileWrapper(const char *fileName) {
    // The file is scanned twice: once here to count its lines and size the vector, then again to
    // read those lines into it.
    const int lines = ModelicaInternal_countLines(fileName);
    StringArray v = StringAllocVector(lines);
    // If allocation gave no data pointer, the read is skipped and the empty vector is returned as
    // it is.
    if (v.data) {
        // Every slot is preset to empty text, so a slot the read does not fill holds "" and not an
        // unset pointer.
        StringSetAll(v, "");
        ModelicaInternal_readFile(fileName, v.data, static_cast<size_t>(lines));
    }
    return v;
}

GetenvResult getenvWrapper(const char *name, int convertToSlash) {
    ThreadContext *c = threadContext();
    // The entry naming the external function is pushed on this thread's function stack for the
    // duration of the call. It lives in this stack frame, so it must be unlinked before returning.
    FunctionStackEntry entry{"ModelicaInternal_getenv", c->functionStack};
    c->functionStack = &entry;
    GetenvResult r{"", 0};
    ModelicaInternal_getenv(name, convertToSlash, &r.content, &r.exist);
    // Popping restores the previous top, which keeps the stack nested even when wrappers call each
    // other.
    c->functionStack = entry.next;
    return r;
}

StringArray readDirectoryWrapper(const char *directory, int nFiles) {
    // The vector outlives the mark; what the listing takes above it is
    // released (its names live in the character buffer).
    StringArray v = StringAllocVector(nFiles);
    if (!v.data) return v;
    const MemoryMark mark = takeMark();
    StringSetAll(v, "");
    ModelicaInternal_readDirectory(directory, nFiles, v.data);
    releaseToMark(mark);
    return v;
}

ScanIntegerResult scanIntegerWrapper(const char *string, int startIndex, int unsignedNumber) {
    // The defaults (next index = start, number 0) are returned for any output the scanner leaves
    // unwritten. The scan wrappers below use the same defaults.
    ScanIntegerResult r{startIndex, 0};
    ModelicaStrings_scanInteger(string, startIndex, unsignedNumber, &r.nextIndex, &r.number);
    return r;
}

ScanRealResult scanRealWrapper(const char *string, int startIndex, int unsignedNumber) {
    ScanRealResult r{startIndex, 0.0};
    ModelicaStrings_scanReal(string, startIndex, unsignedNumber, &r.nextIndex, &r.number);
    return r;
}

ScanTextResult scanStringWrapper(const char *string, int startIndex) {
    ScanTextResult r{startIndex, ""};
    ModelicaStrings_scanString(string, startIndex, &r.nextIndex, &r.text);
    return r;
}

ScanTextResult scanIdentifierWrapper(const char *string, int startIndex) {
    ScanTextResult r{startIndex, ""};
    ModelicaStrings_scanIdentifier(string, startIndex, &r.nextIndex, &r.text);
    return r;
}

void closeFileWrapper(const char *fileName) { ModelicaStreams_closeFile(fileName); }
