// Matrix-file reader: file head, class matrix, text declarations and
// bodies, binary headers and bodies.
//
// Every size taken from a file (rows, columns, name lengths) is checked in
// 64-bit arithmetic against what the rest of the file can hold before any
// storage is allocated for it, so a corrupt or hostile file gives an error
// result instead of a huge allocation or an overflow.
#include "files/amat_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <cfloat>

#include "support/c_locale.h"

namespace {

const char *const endOfFileText = "End-Of-File reached.";
const char *const nullPointerText = "Unexpected null-pointer";
enum { NAME_BUFFER = 100, DECLARATION_LINE = 200, TYPE_WORD = 10 };

// Falls back to EIO when errno is zero, so a failed call that left errno untouched still yields a
// real error text.
const char *systemError() { return std::strerror(errno ? errno : EIO); }

// A short read is reported as end of file when the stream's end-of-file flag is set, otherwise as
// the errno text.
const char *streamError(FILE *fp) { return std::feof(fp) ? endOfFileText : systemError(); }

// An empty string stands in for a null name, so the "%s" conversions in the messages never receive
// a null pointer.
const char *nameOf(const Amatrix &m) { return m.name ? m.name : ""; }
const char *fileOf(const AmatGetFile *f) { return f->fileName ? f->fileName : ""; }

// Measures the file by seeking to its end and back to the starting position; returns -1 if any
// tell or seek fails, which remainingBytes treats as an unknown size.
int64_t fileSizeOf(FILE *fp) {
    long here = std::ftell(fp);
    if (here < 0 || std::fseek(fp, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(fp);
    if (std::fseek(fp, here, SEEK_SET) != 0) return -1;
    return end;
}

// Bytes left after the current position; INT64_MAX when unknown.
int64_t remainingBytes(AmatGetFile *f) {
    // An unknown size makes every "fits in the rest of the file" check pass, so size checks fall
    // back to no limit rather than to a false error.
    if (f->fileSize < 0) return INT64_MAX;
    long here = std::ftell(f->stream);
    if (here < 0) return INT64_MAX;
    // A position at or past the recorded end gives 0, never a negative count.
    return f->fileSize > here ? f->fileSize - here : 0;
}

// Both pointers are nulled after release, so a repeated call finds nothing more to close or free.
void closeStream(AmatGetFile *f) {
    if (f->stream) std::fclose(f->stream);
    f->stream = nullptr;
    std::free(f->fileName);
    f->fileName = nullptr;
}

// Conversions that stay defined for every stored value.
int32_t toInt32(double x) {
    // NaN maps to 0 and values beyond the int32 range clamp to its ends, because converting such a
    // double directly is undefined; e.g. 3e9 gives INT32_MAX and -7.9 gives -7.
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);   // truncates toward zero
}

float toFloat(double x) {
    // A finite double beyond the float range becomes a signed HUGE_VALF instead of an undefined
    // narrowing; e.g. 1e300 gives +HUGE_VALF, while NaN and infinities pass through the cast.
    if (std::isfinite(x) && std::fabs(x) > FLT_MAX) return x > 0 ? HUGE_VALF : -HUGE_VALF;
    return static_cast<float>(x);
}

// ---- text format -----------------------------------------------------------------

int skipComments(AmatGetFile *f) {
    // Skips whitespace and '#' comments running to the end of their line, then pushes back the
    // first other character so the caller's scan starts on it. Returns 0 then, 3 with a message if
    // the file ends first, 4 on a read error.
    FILE *fp = f->stream;
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF) {
            if (std::feof(fp)) {
                amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileOf(f),
                               "End-of-File reached");
                return 3;
            }
            amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileOf(f), systemError());
            return 4;
        }
        if (isspace_C(c)) continue;
        if (c == '#') {
            do c = std::getc(fp);
            while (c != '\n' && c != EOF);
            // getc gives EOF for both end of file and error; only a set end-of-file flag counts as
            // a plain end, which the next loop pass reports as 3.
            if (c == EOF && !std::feof(fp)) {
                amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileOf(f),
                               systemError());
                return 4;
            }
            continue;
        }
        if (std::ungetc(c, fp) == EOF) {
            amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileOf(f), systemError());
            return 4;
        }
        return 0;
    }
}

int readTextHeader(AmatGetFile *f, const char *requiredName, char **nameRead) {
    // Any number of blank and comment lines may come before a declaration; an end of file here
    // returns 3, which amatGetMatrix passes through.
    int ret = skipComments(f);
    if (ret != 0) return ret;
    char format[40];
    // The scan format is built from the buffer constants, so the widths always match typeWord and
    // name. The name stops at '(', a blank or a tab, and must be followed directly by
    // "(rows,cols)".
    sprintf_C(format, "%%%ds %%%d[^( \t](%%d,%%d)", TYPE_WORD, NAME_BUFFER);
    char line[DECLARATION_LINE];
    errno = 0;
    // errno is cleared first so systemError reports only an error from this read.
    if (!std::fgets(line, sizeof line, f->stream)) {
        if (std::feof(f->stream)) {
            amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileOf(f), endOfFileText);
            return 3;
        }
        amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileOf(f), systemError());
        return 4;
    }
    // A declaration longer than the line buffer: the rest of its line is
    // ignored like any text after the closing parenthesis.
    if (!std::strchr(line, '\n')) {
        // Consumes the rest of an overlong line so the next scan starts on the following line.
        int c;
        do c = std::getc(f->stream);
        while (c != '\n' && c != EOF);
    }
    char typeWord[TYPE_WORD + 1] = "";
    char name[NAME_BUFFER + 1] = "";
    int rows = 0, cols = 0;
    // For "double A(3,4)" all four items are filled: typeWord "double", name "A", rows 3, cols 4;
    // fewer items means the line did not match.
    int items = sscanf_C(line, format, typeWord, name, &rows, &cols);
    int32_t type = 0;
    if (items >= 4) {
        if (std::strcmp(typeWord, "int") == 0) type = integerMatrix;
        else if (std::strcmp(typeWord, "float") == 0) type = realMatrix;
        else if (std::strcmp(typeWord, "double") == 0) type = doubleMatrix;
        else if (std::strcmp(typeWord, "char") == 0) type = charMatrix;
    }
    if (items < 4 || type == 0) {
        amatSetMessage("Error scanning the following declaration on file \"%.400s\":\n%.400sExpected is: <type> <name> "
                       "(<row_dimension>, <column_dimension>)\nwhere <type> is \"integer\", \"real\", \"double\" or "
                       "\"char\" and\n<name> is the name of the matrix.\n",
                       fileOf(f), line);
        return 4;
    }
    // Dimensions are stored unchecked here; negative or oversized values are refused later by
    // checkHeader.
    f->header.nrow = rows;
    f->header.ncol = cols;
    f->header.type = type;
    // With a required name nothing is allocated and nameRead stays null. A different name returns
    // 2, so the caller can tell a mismatch from a format error (4).
    if (requiredName) {
        if (std::strcmp(requiredName, name) != 0) {
            amatSetMessage("Error scanning the following declaration on file \"%.400s\":\n%.400sName of matrix is "
                           "wrong, should be \"%.400s\".\n",
                           fileOf(f), line, requiredName);
            return 2;
        }
        return 0;
    }
    if (name[0] == '\0') {
        amatSetMessage("Error scanning the following declaration on file \"%.400s\":\n%.400sExpected is: <type> <name> "
                       "(<row_dimension>, <column_dimension>)\nwhere <type> is \"integer\", \"real\", \"double\" or "
                       "\"char\" and\n<name> is the name of the matrix.\n",
                       fileOf(f), line);
        return 4;
    }
    *nameRead = strdup(name);
    // The copy is returned through nameRead, and amatGetMatrix frees it if a later step fails.
    if (!*nameRead) {
        amatSetMessage("Error when reading matrix from file \"%.400s\",\nbecause it is not possible to allocate storage "
                       "for\nthe matrix name (length = %d)\n:%.400s\n",
                       fileOf(f), (int)std::strlen(name) + 1, systemError());
        return 4;
    }
    return 0;
}

// Writes one value into any numeric layout. The value arrives as a float (isFloat) or as a double,
// so float input reaches float storage without a double-to-float narrowing. Other types store
// nothing.
void storeNumber(Amatrix *h, int32_t type, void *data, int32_t i, int32_t j, double d, float fl, bool isFloat) {
    // Flat storage is column-major: with nrow 3, element (1,2) lands at 1 + 2*3 = 7.
    int64_t pos = (int64_t)i + (int64_t)j * h->nrow;
    switch (type) {
    // Integer storage goes through toInt32, so fractions truncate toward zero and out-of-range or
    // NaN values are clamped or zeroed.
    case integerMatrix: static_cast<int32_t *>(data)[pos] = toInt32(isFloat ? fl : d); break;
    case realMatrix: static_cast<float *>(data)[pos] = isFloat ? fl : toFloat(d); break;
    case doubleMatrix: static_cast<double *>(data)[pos] = isFloat ? fl : d; break;
    // Row matrices are arrays of row pointers indexed by row, then column; pos is not used for
    // them.
    case realRowMatrix: static_cast<float **>(data)[i][j] = isFloat ? fl : toFloat(d); break;
    case doubleRowMatrix: static_cast<double **>(data)[i][j] = isFloat ? fl : d; break;
    default: break;
    }
}

// Reads nrow*ncol numbers row by row, all columns of row 0 first, while storeNumber fills flat
// storage column-major. Returns 3 if the file ends inside the body and 4 on any other failure.
int readTextNumbers(AmatGetFile *f, int32_t type, void *data) {
    Amatrix *h = &f->header;
    // Row matrices resume at nrowRead; allocateStorage sets it to 0, so freshly allocated rows
    // start at row 0.
    int32_t first = (type == realRowMatrix || type == doubleRowMatrix) ? h->nrowRead : 0;
    bool asFloat = type == realMatrix || type == realRowMatrix;
    for (int32_t i = first; i < h->nrow; ++i) {
        for (int32_t j = 0; j < h->ncol; ++j) {
            // Comments and line breaks may sit between any two numbers. skipComments has already
            // set the message, and its 3 at end of file is returned here as 4.
            if (skipComments(f) != 0) return 4;
            double d = 0;
            float fl = 0;
            int got = asFloat ? fscanfFloat_C(f->stream, &fl) : fscanf_C(f->stream, &d);
            if (got != 1) {
                amatSetMessage("Error when reading numeric data of matrix \"%.400s(%d,%d)\" from file\n\"%.400s\"\n",
                               nameOf(*h), h->nrow, h->ncol, fileOf(f));
                return std::feof(f->stream) ? 3 : 4;
            }
            storeNumber(h, type, data, i, j, d, fl, asFloat);
        }
    }
    // Records every row as filled.
    if (type == realRowMatrix || type == doubleRowMatrix) h->nrowRead = h->nrow;
    return 0;
}

// Reads one line per row into a heap string and decodes escapes. Afterwards ncol becomes the
// longest decoded row, so the declared column count only sizes the line buffer.
int readTextStrings(AmatGetFile *f, char **rows) {
    Amatrix *h = &f->header;
    // No line can be longer than what is left of the file, so a larger
    // buffer than that would cut nothing more.
    int64_t size = 2 * (int64_t)h->ncol + 2;
    // The base size lets every decoded character be written as a two-character escape, plus a
    // newline and the terminator: ncol 40 gives 82 bytes.
    int64_t remaining = remainingBytes(f);
    if (remaining < INT64_MAX - 2 && size > remaining + 2) size = remaining + 2;
    // fgets takes an int count, so the size is clamped before the cast.
    if (size > INT_MAX) size = INT_MAX;
    char *line = static_cast<char *>(std::malloc((size_t)size));
    if (!line) {
        amatSetMessage("Error when reading text matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nsince it is not possible "
                       "to allocate storage for\n%d characters.\n",
                       nameOf(*h), h->nrow, h->ncol, fileOf(f), (int)size);
        return 4;
    }
    // Every row pointer starts null, so a failure part way through leaves no uninitialised pointer
    // in the array.
    for (int32_t i = 0; i < h->nrow; ++i) rows[i] = nullptr;
    int32_t longest = 0;
    for (int32_t i = 0; i < h->nrow; ++i) {
        errno = 0;
        if (!std::fgets(line, (int)size, f->stream)) {
            amatSetMessage("Error reading data of text matrix \"%.40s(%d,%d)\" from file \"%.400s\":\n%.400s\n",
                           nameOf(*h), h->nrow, h->ncol, fileOf(f), streamError(f->stream));
            for (int32_t k = 0; k < i; ++k) { std::free(rows[k]); rows[k] = nullptr; }
            std::free(line);
            return 4;
        }
        size_t len = std::strlen(line);
        // A line without a newline either ended at end of file or was longer than the buffer. In
        // the second case the rest of the line is dropped, so the next row starts on the next
        // line.
        if (len > 0 && line[len - 1] == '\n') {
            line[--len] = '\0';
        } else if (!std::feof(f->stream)) {
            int c;
            do c = std::getc(f->stream);
            while (c != '\n' && c != EOF);
        }
        // Escapes: backslash n is a newline, two backslashes one backslash.
        size_t out = 0;
        // Decoding works in place because the write index out never passes the read index k. A
        // backslash followed by n between "a" and "b" becomes three characters, and a lone
        // trailing backslash is kept.
        for (size_t k = 0; k < len; ++k) {
            if (line[k] == '\\' && k + 1 < len && line[k + 1] == 'n') { line[out++] = '\n'; ++k; }
            else if (line[k] == '\\' && k + 1 < len && line[k + 1] == '\\') { line[out++] = '\\'; ++k; }
            else line[out++] = line[k];
        }
        line[out] = '\0';
        // On failure, the rows already copied are freed and nulled, so the array again holds only
        // null pointers.
        rows[i] = strdup(line);
        if (!rows[i]) {
            amatSetMessage("Error when reading text matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nsince it is not "
                           "possible to allocate storage for\n%d characters.\n",
                           nameOf(*h), h->nrow, h->ncol, fileOf(f), (int)out + 1);
            for (int32_t k = 0; k < i; ++k) { std::free(rows[k]); rows[k] = nullptr; }
            std::free(line);
            return 4;
        }
        if ((int32_t)out > longest) longest = (int32_t)out;
    }
    std::free(line);
    h->ncol = longest;
    return 0;
}

// ---- binary format -----------------------------------------------------------------

int readBinaryHeader(AmatGetFile *f, const char *requiredName, char **nameRead) {
    // The header is five int32 words read in native byte order: the type code, the row count, the
    // column count and, in the fifth, the name length. The name bytes follow directly.
    int32_t words[5];
    errno = 0;
    if (std::fread(words, sizeof(int32_t), 5, f->stream) != 5) {
        bool eof = std::feof(f->stream);
        amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileOf(f),
                       eof ? endOfFileText : systemError());
        return eof ? 3 : 4;
    }
    int32_t value = words[0], mrows = words[1], ncols = words[2], namlen = words[4];
    // The code is taken apart by decimal digits below; only codes whose thousands digit is zero
    // are accepted.
    if (value / 1000 != 0) {
        amatSetMessage("Cannot read matrix from file \"%.400s\".\nThe file has incorrect format (note that binary files "
                       "must be saved with '-v4' in MATLAB).\n",
                       fileOf(f));
        return 4;
    }
    // The name length comes from the file: it must be >= 0 and fit in what
    // is left of it.
    if (namlen < 0 || (int64_t)namlen > remainingBytes(f)) {
        amatSetMessage("Wrong name length (= %d) of a matrix on file \"%.400s\".\nThe length must be >= 0 and the file "
                       "must hold the name.\n",
                       namlen, fileOf(f));
        return 4;
    }
    char buffer[NAME_BUFFER + 1];
    const char *name;
    if (requiredName) {
        // With a required name, only the first NAME_BUFFER bytes are kept. The rest are read and
        // dropped so the stream ends after the whole name, and the comparison uses the kept part.
        int32_t keep = namlen > NAME_BUFFER ? NAME_BUFFER : namlen;
        if (keep > 0 && std::fread(buffer, 1, (size_t)keep, f->stream) != (size_t)keep) {
            amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileOf(f),
                           streamError(f->stream));
            return 4;
        }
        // The terminator after the kept bytes makes the name comparable as a string even if the
        // file stores none.
        buffer[keep > 0 ? keep : 0] = '\0';
        for (int32_t k = keep; k < namlen; ++k) {
            if (std::getc(f->stream) == EOF) {
                amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileOf(f),
                               streamError(f->stream));
                return 4;
            }
        }
        // A mismatch returns 2, as in readTextHeader, so amatGetMatrix treats both formats alike.
        if (std::strcmp(buffer, requiredName) != 0) {
            amatSetMessage("Error when reading matrix \"%.400s\" from file \"%.400s\",\nbecause matrix-name = \"%.400s\" "
                           "required.\n",
                           buffer, fileOf(f), requiredName);
            return 2;
        }
        name = buffer;
    } else {
        // namlen was checked against the remaining bytes, so this allocation is never larger than
        // the rest of the file; the extra byte holds the terminator written below.
        char *text = static_cast<char *>(std::malloc(namlen > 0 ? (size_t)namlen + 1 : 1));
        if (!text) {
            amatSetMessage("Error when reading matrix from file \"%.400s\",\nbecause it is not possible to allocate "
                           "storage for\nthe matrix name (length = %d)\n:%.400s\n",
                           fileOf(f), namlen, systemError());
            return 4;
        }
        if (namlen > 0 && std::fread(text, 1, (size_t)namlen, f->stream) != (size_t)namlen) {
            amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileOf(f),
                           streamError(f->stream));
            std::free(text);
            return 4;
        }
        text[namlen > 0 ? namlen : 0] = '\0';
        *nameRead = text;
        name = text;
    }
    // The tens digit is the precision and the units digit the kind. Code 10 gives precision 1,
    // kind 0, a realMatrix; code 51 gives precision 5, kind 1, a charMatrix whose precision
    // readBinaryText checks.
    int32_t precision = (value % 1000 % 100) / 10;
    int32_t kind = value % 10;
    int ret = 0;
    if (kind != 0 && kind != 1) {
        amatSetMessage("Wrong type flag (= %d) of matrix \"%.400s\" on file \"%.400s\".\nThe type flag must be 0 (= "
                       "numeric matrix) or 1 (= character matrix).\n",
                       kind, name, fileOf(f));
        ret = 4;
    } else if (kind == 1) {
        f->header.type = charMatrix;
    } else if (precision == 0) {
        f->header.type = doubleMatrix;
    } else if (precision == 1) {
        f->header.type = realMatrix;
    } else if (precision == 2) {
        f->header.type = integerMatrix;
    } else {
        amatSetMessage("Wrong precision flag (= %d) of numeric matrix \"%.400s\" on file \"%.400s\"\nFlag must be 0 (= "
                       "64-bit) or 1 (32-bit).\n",
                       precision, name, fileOf(f));
        ret = 4;
    }
    if (ret != 0) {
        // A name allocated by the else branch is released here, so a refused header leaves nothing
        // for the caller to free.
        if (*nameRead) { std::free(*nameRead); *nameRead = nullptr; }
        return ret;
    }
    // The precision is kept because a char matrix's element size, 1 or 8 bytes, depends on it.
    f->precision = precision;
    // With binTrans the stored counts are swapped, and the body readers then walk the data
    // row-major instead of column-major.
    f->header.nrow = f->binTrans ? ncols : mrows;
    f->header.ncol = f->binTrans ? mrows : ncols;
    return 0;
}

// Returns the size in bytes of one stored element: char data takes one byte at precision 5 and an
// 8-byte double otherwise.
int storedElementSize(int32_t storedType, int32_t precision) {
    switch (storedType) {
    case integerMatrix: return 4;
    case realMatrix: return 4;
    case doubleMatrix: return 8;
    case charMatrix: return precision == 5 ? 1 : 8;
    default: return 8;
    }
}

// Converts from the stored element type to the requested type while reading 20 elements at a time,
// so the storage may be int, float, double or rows of float or double whatever the file holds.
int readBinaryNumbers(AmatGetFile *f, int32_t storedType, int32_t type, void *data) {
    Amatrix *h = &f->header;
    int64_t count = (int64_t)h->nrow * h->ncol;
    bool rowMatrix = type == realRowMatrix || type == doubleRowMatrix;
    int64_t start = 0;
    if (rowMatrix && f->binTrans) start = (int64_t)h->nrowRead * h->ncol;
    // The precision argument matters only for char data, which is not passed to this function.
    int size = storedElementSize(storedType, 0);
    // Room for 20 elements of the widest stored size, 8 bytes.
    unsigned char chunk[20 * 8];
    for (int64_t k = start; k < count;) {
        int64_t n = count - k < 20 ? count - k : 20;
        errno = 0;
        if (std::fread(chunk, (size_t)size, (size_t)n, f->stream) != (size_t)n) {
            amatSetMessage("Error when reading numeric data of matrix \"%.400s(%d,%d)\" from file\n\"%.400s\"\n",
                           nameOf(*h), h->nrow, h->ncol, fileOf(f));
            return 4;
        }
        for (int64_t e = 0; e < n; ++e, ++k) {
            int32_t i, j;
            // With nrow 2 and ncol 3, element k = 4 is (0,2) in column-major order and, with
            // binTrans, (1,1) in row-major order.
            if (f->binTrans) { i = (int32_t)(k / h->ncol); j = (int32_t)(k % h->ncol); }
            else { i = (int32_t)(k % h->nrow); j = (int32_t)(k / h->nrow); }
            double d = 0;
            float fl = 0;
            bool isFloat = false;
            if (storedType == integerMatrix) {
                int32_t v;
                std::memcpy(&v, chunk + e * size, 4);
                // int32 data going to int32 storage is copied directly, without the round trip
                // through double.
                if (type == integerMatrix) {
                    int64_t pos = (int64_t)i + (int64_t)j * h->nrow;
                    static_cast<int32_t *>(data)[pos] = v;
                    continue;
                }
                d = v;
            } else if (storedType == realMatrix) {
                std::memcpy(&fl, chunk + e * size, 4);
                isFloat = true;
            } else {
                std::memcpy(&d, chunk + e * size, 8);
            }
            // All other pairs go through storeNumber, which narrows or clamps as needed.
            storeNumber(h, type, data, i, j, d, fl, isFloat);
        }
    }
    if (rowMatrix) h->nrowRead = h->nrow;
    return 0;
}

// Reads a char body into one heap string per row. Rows that end up empty stay null, and afterwards
// ncol is the longest stored row.
int readBinaryText(AmatGetFile *f, char **rows, int trimBlanks) {
    Amatrix *h = &f->header;
    int32_t p = f->precision;
    // Precision 0 stores each character as an 8-byte double and precision 5 as one byte; any other
    // value is refused before anything is allocated.
    if (p != 0 && p != 5) {
        amatSetMessage("Wrong precision flag (= %d) of character matrix \"%.400s(%d,%d)\"\non file \"%.400s\".\nFlag "
                       "must be 0 (= 64-bit) or 5 (= 8-bit unsigned integer).\n",
                       p, nameOf(*h), h->nrow, h->ncol, fileOf(f));
        return 4;
    }
    int64_t count = (int64_t)h->nrow * h->ncol;
    for (int32_t i = 0; i < h->nrow; ++i) rows[i] = nullptr;
    // The whole body is read into one block first, because column-major data spreads each row
    // across the file; a zero count still allocates one byte.
    char *block = static_cast<char *>(std::malloc(count > 0 ? (size_t)count : 1));
    char *row = static_cast<char *>(std::malloc((size_t)(count > 0 ? h->ncol : 0) + 1));
    if (!block || !row) {
        std::free(block);
        std::free(row);
        amatSetMessage("Error when reading text matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nsince it is not possible "
                       "to allocate storage for\n%d characters.\n",
                       nameOf(*h), h->nrow, h->ncol, fileOf(f), (int)(count < INT_MAX ? count : INT_MAX));
        return 4;
    }
    bool ok = true;
    errno = 0;
    if (p == 5) {
        ok = count == 0 || std::fread(block, 1, (size_t)count, f->stream) == (size_t)count;
    } else {
        // Each double is clamped to int32 and reduced modulo 256 through the unsigned char
        // conversion, so 65.0 becomes character code 65.
        for (int64_t k = 0; k < count && ok; ++k) {
            double d;
            if (std::fread(&d, 8, 1, f->stream) != 1) ok = false;
            else block[k] = (char)(unsigned char)toInt32(d);
        }
    }
    if (!ok) {
        amatSetMessage("Error reading data of text matrix \"%.40s(%d,%d)\" from file \"%.400s\":\n%.400s\n",
                       nameOf(*h), h->nrow, h->ncol, fileOf(f), streamError(f->stream));
        std::free(block);
        std::free(row);
        return 4;
    }
    int32_t longest = 0;
    for (int32_t i = 0; i < h->nrow; ++i) {
        for (int32_t j = 0; j < h->ncol; ++j) {
            // For a column-major block "ACBD" with nrow 2 and ncol 2, row 0 is "AB" and row 1 is
            // "CD"; with binTrans the block is read row-major.
            int64_t pos = f->binTrans ? (int64_t)i * h->ncol + j : (int64_t)i + (int64_t)j * h->nrow;
            row[j] = block[pos];
        }
        int32_t len = h->ncol;
        // With trimBlanks a row loses trailing whitespace, otherwise only trailing NUL bytes.
        if (trimBlanks) while (len > 0 && isspace_C((unsigned char)row[len - 1])) --len;
        else while (len > 0 && row[len - 1] == '\0') --len;
        row[len] = '\0';
        if (len == 0) continue;
        rows[i] = strdup(row);
        if (!rows[i]) {
            amatSetMessage("Error when reading text matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nsince it is not "
                           "possible to allocate storage for\n%d characters.\n",
                           nameOf(*h), h->nrow, h->ncol, fileOf(f), len + 1);
            for (int32_t k = 0; k < i; ++k) { std::free(rows[k]); rows[k] = nullptr; }
            std::free(block);
            std::free(row);
            return 4;
        }
        // strlen is used rather than len because an embedded NUL ends the copied string early.
        int32_t stored = (int32_t)std::strlen(rows[i]);
        if (stored > longest) longest = stored;
    }
    std::free(block);
    std::free(row);
    h->ncol = longest;
    return 0;
}

// ---- header check and storage -----------------------------------------------------

int checkHeader(AmatGetFile *f, const Amatrix *m) {
    // Compares the header just read with the request in m. Positive sizes must match exactly,
    // negative ones are upper bounds and zero sets no requirement. Returns 2 for a requested
    // property that differs, 4 for a broken or oversized header, 0 otherwise.
    Amatrix *h = &f->header;
    int32_t want = m->type, stored = h->type;
    const char *name = nameOf(*h);
    // Requests 1, 2, 3, 5 and 6 need stored codes 1 to 3, request 4 needs stored code 4, and
    // request 0 takes whatever is stored.
    if ((want == 1 || want == 2 || want == 3 || want == 5 || want == 6) && !(stored >= 1 && stored <= 3)) {
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause matrix should be of "
                       "type \"integer\", \"real\" or \"double\"\nand not of type \"%.400s\".\n",
                       name, h->nrow, h->ncol, fileOf(f), stored == charMatrix ? "char" : "unknown");
        return 2;
    }
    if (want == 4 && stored != 4) {
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause matrix should be of "
                       "type \"char\" and not of type \"%.400s\".\n",
                       name, h->nrow, h->ncol, fileOf(f), amatTypeWord(stored));
        return 2;
    }
    if (h->nrow < 0) {
        amatSetMessage("Wrong row dimension (= %d) of matrix \"%.400s\" on file \"%.400s\".\nDimension must be >= 0.\n",
                       h->nrow, name, fileOf(f));
        return 4;
    }
    if (h->ncol < 0) {
        amatSetMessage("Wrong column dimension (= %d) of matrix \"%.400s\" on file \"%.400s\".\nDimension must be >= "
                       "0.\n",
                       h->ncol, name, fileOf(f));
        return 4;
    }
    // The elements must fit in what is left of the file (a text number or
    // row takes at least one character, a binary element its full size) and
    // in the int indices of the matrix.
    int64_t elements = (int64_t)h->nrow * h->ncol;
    // The cap keeps elements*8 within int32 range, so element counts, the byte counts used later
    // and the int indices cannot overflow.
    bool tooLarge = elements > INT32_MAX / 8;
    if (!tooLarge) {
        int64_t need;
        if (f->format == 0) need = stored == charMatrix ? h->nrow : elements;
        else need = elements * storedElementSize(stored, f->precision);
        // E.g. a binary double matrix of 1000 by 1000 needs 8,000,000 bytes; with 5,000 bytes
        // left, the header is refused before any allocation.
        int64_t remaining = remainingBytes(f);
        // An empty text or row matrix still gets one row pointer per row.
        bool rowsOnly = elements == 0 && (stored == charMatrix || want == 5 || want == 6);
        // Up to 1024 rows are allowed freely; beyond that, each row must be matched by a remaining
        // byte. With 100 bytes left, 2000 rows of no columns give 976 > 100 and are refused.
        tooLarge = need > remaining || (rowsOnly && h->nrow > 1024 && h->nrow - 1024 > remaining);
    }
    if (tooLarge) {
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause the file cannot hold "
                       "a matrix of this size.\n",
                       name, h->nrow, h->ncol, fileOf(f));
        return 4;
    }
    // A zero-element matrix returns 0 with the message set, before the dimension requirements are
    // checked; storage is then a single element, and the numeric readers loop zero times.
    if (elements == 0) {
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause number of matrix "
                       "elements is zero.\n",
                       name, h->nrow, h->ncol, fileOf(f));
        return 0;
    }
    if (m->nrow >= 1 && h->nrow != m->nrow) {
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause row dimension = %d "
                       "required.\n",
                       name, h->nrow, h->ncol, fileOf(f), m->nrow);
        return 2;
    }
    if (m->ncol >= 1 && h->ncol != m->ncol) {
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause column dimension = %d "
                       "required.\n",
                       name, h->nrow, h->ncol, fileOf(f), m->ncol);
        return 2;
    }
    // A negative request is an upper bound of its magnitude, so -5 accepts up to 5 rows. The
    // negation goes through int64_t so that INT32_MIN has a positive counterpart.
    if (m->nrow < 0 && h->nrow > -(int64_t)m->nrow) {
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause row dimension <= %d "
                       "required.\n",
                       name, h->nrow, h->ncol, fileOf(f), (int)-(int64_t)m->nrow);
        return 2;
    }
    if (m->ncol < 0 && h->ncol > -(int64_t)m->ncol) {
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause column dimension <= "
                       "%d required.\n",
                       name, h->nrow, h->ncol, fileOf(f), (int)-(int64_t)m->ncol);
        return 2;
    }
    return 0;
}

// Frees storage made by allocateStorage.
void freeStorage(int32_t type, void *data, int32_t rows) {
    // Undoes allocateStorage. rows is the number of row slots whose rows are freed, or the string
    // count passed on for char storage.
    if (!data) return;
    if (type == charMatrix) {
        amatFreeStrings(static_cast<char **>(data), rows);
        return;
    }
    // Only the first rows slots are freed; the slots up to nrowMax beyond them were never filled
    // and stay null.
    if (type == realRowMatrix || type == doubleRowMatrix) {
        void **p = static_cast<void **>(data);
        for (int32_t i = 0; i < rows; ++i) std::free(p[i]);
    }
    std::free(data);
}

// Sizes fresh storage from the header, which checkHeader has already bounded, so the byte counts
// cannot overflow. Returns null on allocation failure or for a type without a layout.
void *allocateStorage(AmatGetFile *f, int32_t type) {
    Amatrix *h = &f->header;
    int64_t r = h->nrow > 0 ? h->nrow : 1;
    // An empty matrix gets one element, whatever its other size claims.
    int64_t elements = (int64_t)h->nrow * h->ncol;
    if (elements < 1) elements = 1;
    switch (type) {
    case integerMatrix:
    case realMatrix: return std::malloc((size_t)elements * 4);
    case doubleMatrix: return std::malloc((size_t)elements * 8);
    // Char storage is an array of at least one row pointer, all null through calloc, which the
    // string readers fill.
    case charMatrix: h->nrowRead = 0; return std::calloc((size_t)r, sizeof(char *));
    case realRowMatrix:
    case doubleRowMatrix: {
        // Row matrices get at least 10 slots, but only nrow rows are allocated: nrow 3 and ncol 4
        // of doubles give 10 slots, three 32-byte rows and seven null slots.
        h->nrowMax = h->nrow > 10 ? h->nrow : 10;
        h->nrowRead = 0;
        void **rows = static_cast<void **>(std::calloc((size_t)h->nrowMax, sizeof(void *)));
        if (!rows) return nullptr;
        size_t rowBytes = (size_t)(h->ncol > 0 ? h->ncol : 1) * (type == realRowMatrix ? 4 : 8);
        for (int32_t i = 0; i < h->nrow; ++i) {
            rows[i] = std::malloc(rowBytes);
            if (!rows[i]) {
                // A failed row allocation frees the rows made so far and the slot array, so the
                // caller sees only a null result.
                for (int32_t k = 0; k < i; ++k) std::free(rows[k]);
                std::free(rows);
                return nullptr;
            }
        }
        return rows;
    }
    default: return nullptr;
    }
}

// Chooses the storage type from the request code and the stored type; known is cleared only for
// request codes other than 0 to 6.
int32_t resolveType(int32_t want, int32_t stored, int preferredType, bool *known) {
    *known = true;
    switch (want) {
    case 0:
        // For request 0, stored real or double data follows preferredType when that is 2 or 3;
        // other stored types keep their own type.
        if ((stored == realMatrix || stored == doubleMatrix) && (preferredType == 2 || preferredType == 3))
            return preferredType;
        return stored;
    case 1: return 1;
    case 2: return 2;
    // Stored real data maps request 3 to 2 and request 6 to 5; every other stored type gets 3 or
    // 6.
    case 3: return stored == realMatrix ? 2 : 3;
    case 4: return 4;
    case 5: return 5;
    case 6: return stored == realMatrix ? 5 : 6;
    default: *known = false; return want;
    }
}

}  // namespace

// ---- open and close ------------------------------------------------------------------

int amatGetOpen(const char *fileName, const char *className, const char *version, AmatGetFile *file) {
    // Opens a matrix file, tells its format from the first bytes and, unless className is
    // "NoClass", reads the leading class matrix and checks its class name and version. Returns 0
    // on success; on failure it returns a nonzero code with a message set and any stream it opened
    // closed.
    if (!file || !fileName) {
        amatSetMessage("%s", nullPointerText);
        return 4;
    }
    // The descriptor is reset before anything can fail, so after an early error it holds no stream
    // or name.
    std::memset(file, 0, sizeof *file);
    file->fileSize = -1;
    errno = 0;
    // This first open, in text mode, only inspects the leading bytes; a binary file is reopened
    // below.
    FILE *fp = std::fopen(fileName, "r");
    if (!fp) {
        amatSetMessage("Not possible to open file \"%.400s\": %.400s\n", fileName, systemError());
        return 5;
    }
    // Reports a failed first read and closes the stream, which is not yet stored in the
    // descriptor.
    auto firstByteError = [&](FILE *stream) {
        amatSetMessage("Error reading first character from file \"%.400s\":\n%.400s\n", fileName, streamError(stream));
        std::fclose(stream);
        return 5;
    };
    int c = std::getc(fp);
    if (c == EOF) return firstByteError(fp);
    // A UTF-8 byte order mark in front of "#1" is skipped. If the first byte is 0xEF but the next
    // two do not complete the mark, the file is reopened so those bytes are read again.
    if (c == 0xEF) {
        int c2 = std::getc(fp);
        int c3 = c2 == EOF ? EOF : std::getc(fp);
        if (c2 != 0xBB || c3 != 0xBF) {
            std::fclose(fp);
            fp = std::fopen(fileName, "r");
            if (!fp) {
                amatSetMessage("Not possible to open file \"%.400s\": %.400s\n", fileName, systemError());
                return 5;
            }
        }
        c = std::getc(fp);
        if (c == EOF) return firstByteError(fp);
    }
    // A text file starts with "#1", and anything else is read as binary; the text stream stays
    // just after those two characters.
    if (c == '#') {
        file->format = 0;
        int v = std::getc(fp);
        if (v == EOF) {
            bool eof = std::feof(fp);
            amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileName,
                           eof ? endOfFileText : systemError());
            std::fclose(fp);
            // An end of file right after '#' returns 4 and a read error 5.
            return eof ? 4 : 5;
        }
        if (v != '1') {
            amatSetMessage("Error reading format and version information in first line of \nfile \"%.400s\": "
                           "\"#%.400s\" expected, but \"#%c\" found.\n",
                           fileName, "1", v);
            std::fclose(fp);
            return 5;
        }
    } else {
        // The reopen in binary mode also restarts reading at the first byte.
        file->format = 1;
        std::fclose(fp);
        fp = std::fopen(fileName, "rb");
        if (!fp) {
            amatSetMessage("Not possible to open file \"%.400s\": %.400s\n", fileName, systemError());
            return 5;
        }
    }
    file->stream = fp;
    // The size is taken once here, and every later remainingBytes check compares against it.
    file->fileSize = fileSizeOf(fp);
    file->fileName = strdup(fileName);
    if (!file->fileName) {
        amatSetMessage("Not possible to allocate enough storage in order to open\nfile \"%.400s\" for reading of "
                       "matrices:\n%.400s\n",
                       fileName, systemError());
        closeStream(file);
        return 5;
    }
    // "NoClass" skips the class matrix, and with it the binTrans check, so the first matrix read
    // is the first one on file.
    if (className && std::strcmp(className, "NoClass") == 0) return 0;

    Amatrix cls;
    amatInitMatrix(&cls);
    cls.type = charMatrix;
    // The class matrix is read as char data under any name, with trailing blanks trimmed.
    int ret = amatGetMatrix(file, &cls, 0, 1);
    if (ret != 0) {
        closeStream(file);
        // A mismatch (2) becomes 1, an end of file (3) becomes 4, and any other failure 5.
        return ret == 2 ? 1 : ret == 3 ? 4 : 5;
    }
    char **rows = static_cast<char **>(cls.data);
    // Rows that were empty on file are null, so lookups fall back to the empty string.
    auto rowText = [&](int k) -> const char * { return rows && rows[k] ? rows[k] : ""; };
    const char *constantName = nullptr;
    if (std::strcmp(cls.name, "Aclass") == 0) constantName = "Aclass";
    else if (std::strcmp(cls.name, "class") == 0) constantName = "class";
    if (!constantName) {
        amatSetMessage("Not possible to read matrices from file \"%.400s\",\nbecause the first matrix on file "
                       "(=\"%.400s\")\nhas not the name \"class\" or \"Aclass\".\n",
                       fileName, cls.name);
        amatFreeMatrix(&cls);
        closeStream(file);
        return 2;
    }
    // The heap name is swapped for a string constant, so classMatrix.name must not be freed; the
    // cleanup below and amatGetClose free only the rows.
    std::free(cls.name);
    cls.name = const_cast<char *>(constantName);
    int result = 0;
    // Rows 0, 1 and 2 hold the class name, version and description, checked in that order. A null
    // className always fails the class-name check, and a null version skips the version check.
    if (cls.nrow < 3) {
        amatSetMessage("Not possible to read matrices from file \"%.400s\",\nbecause matrix \"Aclass\" has less than 3 "
                       "rows.\n(in the first row the class-name, in the second row\nthe version-number and in the "
                       "third row the description text\nmust be stored)\n",
                       fileName);
        result = 5;
    } else if (std::strcmp(rowText(0), className ? className : "") != 0 || !className) {
        amatSetMessage("Not possible to read matrices from file \"%.400s\",\nbecause the class name (= \"%.400s\") does "
                       "not correspond to\nthe required class name (= \"%.400s\").\nNote, that the class name is "
                       "stored in the first row\nof the first matrix \"Aclass\" on file.\n",
                       fileName, rowText(0), className ? className : "");
        result = 2;
    } else if (version && std::strcmp(rowText(1), version) != 0) {
        amatSetMessage("Not possible to read matrices from file \"%.400s\",\nbecause the version number  (= \"%.400s\") "
                       "does not correspond to\nthe required version number (= \"%.400s\").\nNote, that the version "
                       "number is stored in the second row\nof the first matrix \"Aclass\" on file.\n",
                       fileName, rowText(1), version);
        result = 3;
    }
    if (result != 0) {
        amatFreeStrings(rows, cls.nrow);
        closeStream(file);
        return result;
    }
    // An optional fourth row "binTrans" makes every later binary matrix be read with its counts
    // swapped and its data taken row-major.
    if (cls.nrow > 3 && std::strcmp(rowText(3), "binTrans") == 0) file->binTrans = 1;
    file->classMatrix = cls;
    return 0;
}

// Does nothing when no stream is open, so a close after a failed open or a second close changes
// nothing.
void amatGetClose(AmatGetFile *file) {
    if (!file || !file->stream) return;
    std::fclose(file->stream);
    file->stream = nullptr;
    std::free(file->fileName);
    file->fileName = nullptr;
    amatFreeStrings(static_cast<char **>(file->classMatrix.data), file->classMatrix.nrow);
    amatInitMatrix(&file->classMatrix);
}

// ---- read one matrix -----------------------------------------------------------------

int amatGetMatrix(AmatGetFile *file, Amatrix *m, int preferredType, int trimBlanks) {
    // Reads the next matrix: header, checks against m, storage, then body. On success m takes the
    // sizes, resolved type and row counters, plus the name and data if it had none. On failure m's
    // fields stay unchanged, though caller-supplied storage may be partly written, and 2, 3 or 4
    // is returned.
    if (!file || !m || !file->stream) {
        amatSetMessage("%s", nullPointerText);
        return 4;
    }
    Amatrix *h = &file->header;
    // The header is rebuilt for each matrix and borrows m's name, so messages can show the
    // required name before a name has been read.
    amatInitMatrix(h);
    h->name = m->name;
    h->data = m->data;
    char *nameRead = nullptr;
    int ret;
    // A null m->name accepts any name and returns the one read through nameRead.
    if (file->format == 0) ret = readTextHeader(file, m->name, &nameRead);
    else if (file->format == 1) ret = readBinaryHeader(file, m->name, &nameRead);
    else {
        amatSetMessage("Error should never occur when reading file \"%.400s\"\n(FileFormat = %d).\n", fileOf(file),
                       file->format);
        ret = 4;
    }
    if (ret != 0) {
        std::free(nameRead);
        amatInitMatrix(h);
        return ret;
    }
    if (nameRead) h->name = nameRead;
    int32_t stored = h->type;
    void *allocated = nullptr;
    int32_t type = 0;
    ret = checkHeader(file, m);
    if (ret == 0) {
        bool known;
        type = resolveType(m->type, stored, preferredType, &known);
        if (!known) {
            amatSetMessage("Error should never occur when reading matrix \"%.400s(%d,%d)\"\nfrom file \"%.400s\" "
                           "(matrix->type = %d)\n",
                           nameOf(*h), h->nrow, h->ncol, fileOf(file), m->type);
            ret = 4;
        }
    }
    // Row matrices are accepted only in storage allocated here, since caller storage cannot show
    // how many row slots it has.
    if (ret == 0 && m->data && (type == realRowMatrix || type == doubleRowMatrix)) {
        // Caller storage for row matrices carries no slot count to trust.
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause storage for a "
                       "row matrix cannot be supplied by the caller.\n",
                       nameOf(*h), h->nrow, h->ncol, fileOf(file));
        ret = 4;
    }
    // Storage is allocated only when the caller supplied none; caller storage is written as it
    // stands.
    if (ret == 0 && !m->data) {
        allocated = allocateStorage(file, type);
        if (!allocated) {
            int64_t r = h->nrow > 0 ? h->nrow : 1;
            int64_t n = r * h->ncol;
            amatSetMessage("Error when reading numeric matrix \"%.400s(%d,%d)\" from file\n\"%.400s\", since it is not "
                           "possible to allocate storage for\n%d numeric elements.\n",
                           nameOf(*h), h->nrow, h->ncol, fileOf(file), (int)(n < INT_MAX ? n : INT_MAX));
            ret = 4;
        }
    }
    void *data = m->data ? m->data : allocated;
    if (ret == 0) {
        // Text bodies are parsed by the resolved type, while binary bodies are dispatched on the
        // stored type and converted to the resolved type as they are read.
        if (file->format == 0) {
            if (type == charMatrix) ret = readTextStrings(file, static_cast<char **>(data));
            else if (type >= 1 && type <= 6) ret = readTextNumbers(file, type, data);
            else {
                amatSetMessage("Error should never occur when reading file \"%.400s\"\n(matrix.type = %d).\n",
                               fileOf(file), type);
                ret = 4;
            }
        } else {
            if (stored == charMatrix) ret = readBinaryText(file, static_cast<char **>(data), trimBlanks);
            else if (stored >= 1 && stored <= 3) ret = readBinaryNumbers(file, stored, type, data);
            else {
                amatSetMessage("Error should never occur when reading file \"%.400s\"\n(matrix.type = %d).\n",
                               fileOf(file), stored);
                ret = 4;
            }
        }
    }
    if (ret != 0) {
        std::free(nameRead);
        // Char storage is freed with a count of 0 because the string readers already freed their
        // rows on failure; row matrices free their nrow rows.
        if (allocated) freeStorage(type, allocated, type == charMatrix ? 0 : h->nrow);
        amatInitMatrix(h);
        // Codes 2 and 3 pass through, and all others become 4.
        return ret == 2 ? 2 : ret == 3 ? 3 : 4;
    }
    // nameRead is null whenever m already had a name, so only a null m->name is replaced, and the
    // new name then belongs to the caller.
    if (!m->name) m->name = nameRead;
    m->nrow = h->nrow;
    m->ncol = h->ncol;
    m->type = type;
    m->nrowMax = h->nrowMax;
    m->nrowRead = h->nrowRead;
    if (!m->data) m->data = allocated;
    // Resetting the header drops its borrowed pointers, so the descriptor keeps no reference to
    // the returned matrix.
    amatInitMatrix(h);
    return 0;
}

// Reads with no preferred type and with trailing blanks trimmed from binary text rows.
int amatGetMatrixDefault(AmatGetFile *file, Amatrix *m) { return amatGetMatrix(file, m, 0, 1); }
