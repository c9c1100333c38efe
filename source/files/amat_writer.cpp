// Matrix-file writer: file head and class matrix, whole matrices in both
// formats, row-wise writing with header rewrites.
#include "files/amat_writer.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/c_locale.h"

namespace {

// When errno is 0 the text for EIO is used instead, so a failed write that set no errno still gets
// a failure text in the message.
const char *systemError() { return std::strerror(errno ? errno : EIO); }
// A null fileName marks standard output, as set up by amatPutOpen.
const char *fileOf(const AmatPutFile *f) { return f->fileName ? f->fileName : "stdout"; }
const char *nameOf(const Amatrix &m) { return m.name ? m.name : ""; }

// Output with a sticky failure flag.
struct Out {
    // Once one write fails, ok stays false and every later call writes nothing, so the caller
    // checks ok once at the end of a whole matrix.
    FILE *fp;
    bool ok = true;
    void text(const char *s) { if (ok && std::fputs(s, fp) < 0) ok = false; }
    void ch(int c) { if (ok && std::fputc(c, fp) == EOF) ok = false; }
    void bytes(const void *p, size_t size, size_t n) {
        // The n > 0 test keeps fwrite from being handed the data pointer of an empty matrix, which
        // amatPutMatrixEx allows to be null.
        if (ok && n > 0 && std::fwrite(p, size, n, fp) != n) ok = false;
    }
    template <typename... A> void num(const char *format, A... args) {
        if (ok && fprintf_C(fp, format, args...) < 0) ok = false;
    }
};

// Flat types are stored column by column, so element (i,j) is at i + j*nrow, computed in 64 bits
// so that large matrices do not overflow int32; row types are arrays of row pointers. Any other
// type gives 0.
double elementOf(const Amatrix &m, int32_t i, int32_t j) {
    switch (m.type) {
    case integerMatrix: return static_cast<const int32_t *>(m.data)[(int64_t)i + (int64_t)j * m.nrow];
    case realMatrix: return static_cast<const float *>(m.data)[(int64_t)i + (int64_t)j * m.nrow];
    case doubleMatrix: return static_cast<const double *>(m.data)[(int64_t)i + (int64_t)j * m.nrow];
    case realRowMatrix: return static_cast<float *const *>(m.data)[i][j];
    case doubleRowMatrix: return static_cast<double *const *>(m.data)[i][j];
    default: return 0;
    }
}

int digitsOf(double magnitude) {
    int d = 1;
    while (magnitude >= 10 && d < 20) { magnitude /= 10; ++d; }
    return d;
}

// An int field for a value known to be integral and small.
int asInt(double x) { return static_cast<int>(x); }

// With indent > 0 the annotation becomes a comment: indent-1 spaces, then "# ", then the text
// escaped and without newline. Otherwise the raw text is appended. The caller ends the line either
// way.
void writeAnnotation(Out &out, char **annotations, int32_t row, int indent) {
    if (!annotations) return;
    const char *text = annotations[row] ? annotations[row] : "";
    if (indent > 0) {
        for (int k = 0; k < indent - 1; ++k) out.ch(' ');
        out.text("# ");
        if (out.ok && amatPutText(out.fp, text, 0, 1) < 0) out.ok = false;
    } else {
        out.text(text);
    }
}

// Writes the declaration line "word name(nrow,ncol)" and then one line per row, with a per-type
// layout. noMemory is set only when the column widths for double matrices cannot be allocated.
bool writeTextNumbers(Out &out, const Amatrix &m, char **annotations, int indent, bool *noMemory) {
    const char *word = m.type == integerMatrix ? "int"
                       : (m.type == realMatrix || m.type == realRowMatrix) ? "float" : "double";
    out.num("%s %s(%d,%d)\n", word, m.name, m.nrow, m.ncol);
    if (m.type == integerMatrix) {
        double largest = 0;
        bool negative = false;
        for (int32_t i = 0; i < m.nrow; ++i)
            for (int32_t j = 0; j < m.ncol; ++j) {
                double v = elementOf(m, i, j);
                if (std::fabs(v) > largest) largest = std::fabs(v);
                if (v < 0) negative = true;
            }
        // The field width is set by the largest magnitude plus one place for a sign. For values
        // -42 and 7, largest is 42, giving 2 digits + 1 = 3, so each value is written as " %3d".
        int w = digitsOf(largest) + (negative ? 1 : 0);
        char format[20];
        sprintf_C(format, " %%%dd", w);
        for (int32_t i = 0; i < m.nrow; ++i) {
            for (int32_t j = 0; j < m.ncol; ++j) {
                out.num(format, static_cast<const int32_t *>(m.data)[(int64_t)i + (int64_t)j * m.nrow]);
                // After every 7th value a continuation line indented by four spaces starts, but
                // never after the last value of a row.
                if ((j + 1) % 7 == 0 && j + 1 < m.ncol) out.text("\n    ");
            }
            writeAnnotation(out, annotations, i, indent);
            out.ch('\n');
        }
    } else if (m.type == realMatrix || m.type == realRowMatrix) {
        for (int32_t i = 0; i < m.nrow; ++i) {
            for (int32_t j = 0; j < m.ncol; ++j) {
                double v = elementOf(m, i, j);
                // Infinite values are clamped to the largest float, so the text holds a finite
                // number.
                if (v > 3.4028234663852886e38) v = 3.4028234663852886e38;
                if (v < -3.4028234663852886e38) v = -3.4028234663852886e38;
                // " %7d" plus 7 spaces is 15 characters, the same as " %14.7E", so short integral
                // values and exponent forms stay in aligned columns.
                if (v == std::trunc(v) && std::fabs(v) <= 100000) out.num(" %7d       ", asInt(v));
                else out.num(" %14.7E", v);
                if ((j + 1) % 5 == 0 && j + 1 < m.ncol) out.text("\n    ");
            }
            writeAnnotation(out, annotations, i, indent);
            out.ch('\n');
        }
    } else {
        // One width per column; for 0 columns one int is still allocated so that malloc is never
        // asked for 0 bytes.
        int *width = static_cast<int *>(std::malloc(sizeof(int) * (size_t)(m.ncol > 0 ? m.ncol : 1)));
        if (!width) { *noMemory = true; return false; }
        for (int32_t j = 0; j < m.ncol; ++j) {
            int w = 1;
            bool integral = true;
            for (int32_t i = 0; i < m.nrow && integral; ++i) {
                double v = elementOf(m, i, j);
                // A column is written as integers only if every element is integral and below 10^7
                // in magnitude. Its width is the digit count of its widest element, without a
                // sign.
                if (!(v == std::trunc(v) && std::fabs(v) < 10000000)) integral = false;
                else if (digitsOf(std::fabs(v)) > w) w = digitsOf(std::fabs(v));
            }
            width[j] = integral ? w : 0;
        }
        for (int32_t i = 0; i < m.nrow; ++i) {
            int count = 0;
            for (int32_t j = 0; j < m.ncol; ++j) {
                double v = elementOf(m, i, j);
                if (v > DBL_MAX) v = DBL_MAX;
                if (v < -DBL_MAX) v = -DBL_MAX;
                if (width[j] > 0) {
                    char format[20];
                    // The width gets one extra place for a sign: a column holding -120 has width 3
                    // and is written " %4d". That is 5 characters, the count added below.
                    sprintf_C(format, " %%%dd", width[j] + 1);
                    out.num(format, asInt(v));
                    count += width[j] + 2;
                } else if (v == std::trunc(v) && std::fabs(v) <= 100000) {
                    out.num(" %7d                ", asInt(v));
                    count += 24;
                } else {
                    out.num(" %23.16E", v);
                    count += 24;
                }
                // Breaks a row once more than 70 characters are on the line. With three
                // 24-character values the count reaches 72, so a newline follows the third value
                // unless it was the last.
                if (count > 70 && j + 1 < m.ncol) {
                    out.ch('\n');
                    count = 0;
                }
            }
            writeAnnotation(out, annotations, i, indent);
            out.ch('\n');
        }
        std::free(width);
    }
    // A blank line closes each text matrix.
    out.ch('\n');
    return out.ok;
}

// Null data or a null row counts as length 0.
int32_t longestRow(const Amatrix &m) {
    int32_t longest = 0;
    char *const *rows = static_cast<char *const *>(m.data);
    for (int32_t i = 0; rows && i < m.nrow; ++i) {
        int32_t len = rows[i] ? (int32_t)std::strlen(rows[i]) : 0;
        if (len > longest) longest = len;
    }
    return longest;
}

// Each row is escaped and written on its own line, so embedded newlines do not split it. declared
// is the width given in the declaration.
bool writeTextStrings(Out &out, const Amatrix &m, int32_t declared) {
    out.num("char %s(%d,%d)\n", m.name, m.nrow, declared);
    char *const *rows = static_cast<char *const *>(m.data);
    for (int32_t i = 0; i < m.nrow; ++i) {
        const char *row = rows && rows[i] ? rows[i] : "";
        if (out.ok && amatPutText(out.fp, row, 1, 1) < 0) out.ok = false;
    }
    out.ch('\n');
    return out.ok;
}

// This is a MATLAB version 4 header: type word, rows, columns, imaginary flag 0, and the name
// length including its terminating null. The name follows with its null.
void writeHeader(Out &out, int32_t typeWord, int32_t mrows, int32_t ncols, const char *name) {
    int32_t header[5] = {typeWord, mrows, ncols, 0, (int32_t)std::strlen(name) + 1};
    out.bytes(header, sizeof(int32_t), 5);
    out.bytes(name, 1, std::strlen(name) + 1);
}

bool writeBinaryNumbers(Out &out, const Amatrix &m, int32_t bstruct) {
    // These are the MATLAB version 4 type words for int32 (20), single (10) and double (0) data.
    int32_t typeWord = m.type == integerMatrix ? 20 : (m.type == realMatrix || m.type == realRowMatrix) ? 10 : 0;
    // In binTrans the header gives ncol rows and nrow columns. MATLAB's column-major order of that
    // transpose is the original matrix row by row.
    bool trans = bstruct == binTrans;
    writeHeader(out, typeWord, trans ? m.ncol : m.nrow, trans ? m.nrow : m.ncol, m.name);
    int64_t count = (int64_t)m.nrow * m.ncol;
    // Untransposed flat types already lie in MATLAB's column-major order, so they go out as one
    // block.
    if (!trans && m.type >= integerMatrix && m.type <= doubleMatrix) {
        size_t size = m.type == doubleMatrix ? 8 : 4;
        out.bytes(m.data, size, (size_t)count);
        return out.ok;
    }
    for (int64_t k = 0; k < count && out.ok; ++k) {
        // k runs in output order: row-major when transposed, column-major otherwise. In a 2x3
        // matrix, k=4 gives (1,1) transposed and (0,2) untransposed.
        int32_t i = trans ? (int32_t)(k / m.ncol) : (int32_t)(k % m.nrow);
        int32_t j = trans ? (int32_t)(k % m.ncol) : (int32_t)(k / m.nrow);
        if (m.type == integerMatrix) {
            int32_t v = static_cast<const int32_t *>(m.data)[(int64_t)i + (int64_t)j * m.nrow];
            out.bytes(&v, 4, 1);
        } else if (typeWord == 10) {
            // Floats are copied directly so they stay 4-byte values.
            float v = m.type == realMatrix ? static_cast<const float *>(m.data)[(int64_t)i + (int64_t)j * m.nrow]
                                           : static_cast<float *const *>(m.data)[i][j];
            out.bytes(&v, 4, 1);
        } else {
            double v = elementOf(m, i, j);
            out.bytes(&v, 8, 1);
        }
    }
    return out.ok;
}

// Character matrices are written as MATLAB text (type word 51), n characters wide, where n is the
// longest row.
bool writeBinaryStrings(Out &out, const Amatrix &m, int32_t bstruct, char pad) {
    int32_t n = longestRow(m);
    bool trans = bstruct == binTrans;
    writeHeader(out, 51, trans ? n : m.nrow, trans ? m.nrow : n, m.name);
    char *const *rows = static_cast<char *const *>(m.data);
    auto row = [&](int32_t i) -> const char * { return rows && rows[i] ? rows[i] : ""; };
    // Transposed, each row is contiguous and filled up to n with pad, with no terminating null.
    if (trans) {
        for (int32_t i = 0; i < m.nrow; ++i) {
            const char *text = row(i);
            size_t len = std::strlen(text);
            out.bytes(text, 1, len);
            for (size_t k = len; k < (size_t)n; ++k) out.ch((unsigned char)pad);
        }
    } else {
        // Untransposed, characters go out position by position across all rows. A row shorter than
        // n gets one '\0' right after its end and pad after that. For rows "ab" and "abcd",
        // position 2 gives '\0','c' and position 3 gives pad,'d'.
        for (int32_t pos = 0; pos < n; ++pos) {
            for (int32_t i = 0; i < m.nrow; ++i) {
                const char *text = row(i);
                int32_t len = (int32_t)std::strlen(text);
                if (pos < len) out.ch((unsigned char)text[pos]);
                else if (pos == len) out.ch('\0');
                else out.ch((unsigned char)pad);
            }
        }
    }
    return out.ok;
}

// Frees the name and zeroes all row-wise state, so amatPutRinit starts from nothing and any
// earlier unfinished row-wise matrix is dropped.
void resetRowWise(AmatPutFile *f) {
    std::free(f->rowName);
    f->rowName = nullptr;
    std::memset(f->rowHeader, 0, sizeof f->rowHeader);
    f->headerPos = 0;
    f->rowType = 0;
    f->rowColumns = 0;
    f->rowsWritten = 0;
}

const char *rowNameOf(const AmatPutFile *f) { return f->rowName ? f->rowName : ""; }

// Rewrites the header (binary) or the dimensions (text) of the row-wise
// matrix and returns to the end. 0 success, 1 failure.
int rewriteRowHeader(AmatPutFile *f) {
    FILE *fp = f->stream;
    errno = 0;
    long here = std::ftell(fp);
    bool ok = here >= 0 && std::fseek(fp, f->headerPos, SEEK_SET) == 0;
    if (ok) {
        if (f->format == 1) ok = std::fwrite(f->rowHeader, sizeof(int32_t), 5, fp) == 5;
        else ok = fprintf_C(fp, "(%d,%d) ", f->rowsWritten, f->rowColumns) >= 0;
    }
    // The seek back to the end is done even after a failed write, so later rows still append at
    // the end.
    if (here >= 0 && std::fseek(fp, here, SEEK_SET) != 0) ok = false;
    if (!ok) {
        amatSetMessage("Error when writing matrix \"%.400s\" row-wise to file \"%.400s\":\n%.400s\n", rowNameOf(f),
                       fileOf(f), systemError());
        return 1;
    }
    return 0;
}

}  // namespace

// Escaping happens only when the text holds a newline or backslash; that path returns 0. Otherwise
// fputs' own non-negative result is returned.
int amatPutText(FILE *stream, const char *text, int newline, int escape) {
    if (!text) text = "";
    if (escape && std::strpbrk(text, "\n\\")) {
        for (const char *p = text; *p; ++p) {
            int r = *p == '\n' ? std::fputs("\\n", stream) : *p == '\\' ? std::fputs("\\\\", stream)
                                                                         : std::fputc(*p, stream);
            if (r < 0) return -1;
        }
        if (newline && std::fputc('\n', stream) == EOF) return -1;
        return 0;
    }
    int r = std::fputs(text, stream);
    if (r < 0) return r;
    if (newline && std::fputc('\n', stream) == EOF) return -1;
    return r;
}

int amatPutOpen(const char *fileName, int format, int bstruct, const char *className, const char *version,
                const char *description, AmatPutFile *file) {
    if (!file) {
        amatSetMessage("Unexpected null-pointer");
        return 4;
    }
    // Every field is cleared first, so amatPutClose works on a handle whose open failed part way.
    std::memset(file, 0, sizeof *file);
    file->format = format;
    if (!fileName || !fileName[0]) {
        file->stream = stdout;
    } else {
        errno = 0;
        // Binary files need "wb" so the header and number bytes are not translated.
        file->stream = std::fopen(fileName, format == 1 ? "wb" : "w");
        if (!file->stream) {
            amatSetMessage("Error opening file \"%.400s\": %.400s, please make sure it is a valid file name and the "
                           "running process have write access to the current working directory\n",
                           fileName, systemError());
            return 1;
        }
        file->isFile = 1;
        file->fileName = strdup(fileName);
        if (!file->fileName) {
            amatSetMessage("Not possible to allocate enough storage in order to open\nfile \"%.400s\" for writing of "
                           "matrices:\n%.400s\n",
                           fileName, systemError());
            std::fclose(file->stream);
            file->stream = nullptr;
            file->isFile = 0;
            return 1;
        }
    }
    bool ok = true;
    errno = 0;
    // A text file starts with the line "#1".
    if (format == 0 && std::fputs("#1\n", file->stream) < 0) ok = false;
    if (ok && className && className[0]) {
        // A missing version or description becomes a single blank. The fourth row records the
        // layout.
        const char *rows[4] = {className, version ? version : " ", description ? description : " ",
                               bstruct == binTrans ? "binTrans" : "binNormal"};
        Amatrix cls;
        // Only the binary class matrix has the fourth layout row; in text only the first three
        // rows are written.
        amatSetMatrix(const_cast<char *>("Aclass"), format == 1 ? 4 : 3, 0, charMatrix, rows, &cls);
        // bstruct is still 0 (binNormal) from the memset here, so the class matrix is always
        // written untransposed. The requested layout applies from the next matrix.
        if (amatPutMatrixEx(file, cls, nullptr, nullptr, 0, ' ') != 0) ok = false;
    }
    if (!ok) {
        amatSetMessage("Error writing class description of class \"%.400s\" to\nfile \"%.400s\":\n%.400s\n",
                       className ? className : "", fileOf(file), systemError());
        amatPutClose(file);
        return 1;
    }
    file->bstruct = bstruct;
    return 0;
}

int amatPutMatrixEx(AmatPutFile *file, Amatrix m, const char *comment, char **rowAnnotations, int indent,
                    char pad) {
    if (!file || !file->stream) {
        amatSetMessage("Unexpected null-pointer");
        return 4;
    }
    if (m.type == voidMatrix) {
        amatSetMessage("Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\nThe datatype of the matrix is "
                       "not specified (matrix.type = voidMatrix).\n",
                       nameOf(m), m.nrow, m.ncol, fileOf(file));
        return 1;
    }
    // Types 0 to 6 are accepted; any other value is refused before writing anything.
    if (m.type < 0 || m.type > 6) {
        amatSetMessage("Error should never occur when writing matrix \"%.400s(%d,%d)\" to\nfile \"%.400s\" "
                       "(matrix.type = %d)\n",
                       nameOf(m), m.nrow, m.ncol, fileOf(file), m.type);
        return 1;
    }
    // data may be null only when the matrix has no elements.
    if (!m.name || m.nrow < 0 || m.ncol < 0 || (!m.data && (int64_t)m.nrow * m.ncol > 0)) {
        amatSetMessage("Unexpected null-pointer");
        return 4;
    }
    Out out{file->stream};
    errno = 0;
    int32_t columns = m.ncol;
    bool noMemory = false;
    if (file->format == 0) {
        if (comment) out.num("%s\n", comment);
        if (m.type == charMatrix) {
            // A text character matrix with rows but ncol 0 declares the width of its longest row.
            columns = (m.nrow > 0 && m.ncol != 0) ? m.ncol : longestRow(m);
            writeTextStrings(out, m, columns);
        } else {
            writeTextNumbers(out, m, rowAnnotations, indent, &noMemory);
        }
    } else {
        if (m.type == charMatrix) {
            // columns is used only in the failure message below.
            columns = m.nrow > 0 ? m.ncol : 0;
            writeBinaryStrings(out, m, file->bstruct, pad);
        } else {
            writeBinaryNumbers(out, m, file->bstruct);
        }
    }
    // A memory failure is reported with its own text, since errno need not describe it.
    if (noMemory) {
        amatSetMessage("Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n", nameOf(m), m.nrow,
                       m.ncol, fileOf(file), "not enough memory\n");
        return 1;
    }
    if (!out.ok) {
        amatSetMessage("Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n", nameOf(m), m.nrow,
                       columns, fileOf(file), systemError());
        return 1;
    }
    return 0;
}

int amatPutMatrix(AmatPutFile *file, Amatrix matrix) { return amatPutMatrixEx(file, matrix, nullptr, nullptr, 0, ' '); }

int amatPutMatrixAnnotated(AmatPutFile *file, Amatrix matrix, const char *comment, char **rowAnnotations,
                           int indent) {
    return amatPutMatrixEx(file, matrix, comment, rowAnnotations, indent, ' ');
}

int amatPutMatrixPadded(AmatPutFile *file, Amatrix matrix, char pad) {
    return amatPutMatrixEx(file, matrix, nullptr, nullptr, 0, pad);
}

int amatPutSingleMatrix(const char *fileName, int format, Amatrix matrix) {
    AmatPutFile file;
    // An empty class name writes no class matrix.
    if (amatPutOpen(fileName, format, binNormal, "", nullptr, nullptr, &file) != 0) return 1;
    int ret = amatPutMatrix(&file, matrix);
    // amatPutClose reports nothing, so buffered write errors are caught by this flush before the
    // close.
    if (file.stream && std::fflush(file.stream) != 0 && ret == 0) {
        amatSetMessage("Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n", nameOf(matrix),
                       matrix.nrow, matrix.ncol, fileOf(&file), systemError());
        ret = 1;
    }
    amatPutClose(&file);
    return ret == 0 ? 0 : 1;
}

// A second call returns at once, since stream is then null.
void amatPutClose(AmatPutFile *file) {
    if (!file || !file->stream) return;
    // Standard output belongs to the process: flush it, never close it.
    if (file->isFile) std::fclose(file->stream);
    else std::fflush(file->stream);
    file->stream = nullptr;
    std::free(file->fileName);
    file->fileName = nullptr;
    std::free(file->rowName);
    file->rowName = nullptr;
}

// Row-wise writing needs a seekable named file and the binTrans layout. In that layout each
// appended row becomes one more MATLAB column, so rows are plain appended data.
int amatPutRinit(AmatPutFile *file, const char *name, int ncol, int type) {
    if (!file || !name || !file->stream) {
        amatSetMessage("Unexpected null-pointer");
        return 4;
    }
    if (!file->isFile) {
        amatSetMessage("Not possible to use functions amatPutRxxx, in order to write\nmatrix \"%.400s\" row-wise, "
                       "because output stream is no file, but stdout.\n",
                       name);
        return 1;
    }
    // Row types map to their flat types; only float and double are allowed.
    int32_t rowType = type == realRowMatrix ? realMatrix : type == doubleRowMatrix ? doubleMatrix : type;
    if (rowType != realMatrix && rowType != doubleMatrix) {
        amatSetMessage("Wrong argument \"type\" (= %d) in function amatPutRinit,\nwhen initializing writing of matrix "
                       "\"%.400s\" to file \"%.400s\".\n(type = realMatrix or doubleMatrix required).\n",
                       type, name, fileOf(file));
        return 1;
    }
    if (file->bstruct != binTrans) {
        amatSetMessage("In order to write matrix \"%.400s\" row-wise to file \"%.400s\",\nthe file has to be opened "
                       "with \"bstruct = binTrans\" and not\nwith \"bstruct = binNormal\" (function amatPutOpen).\n",
                       name, fileOf(file));
        return 1;
    }
    if (ncol < 0) {
        amatSetMessage("Wrong column dimension (= %d) of matrix \"%.400s\" on file \"%.400s\".\nDimension must be >= "
                       "0.\n",
                       ncol, name, fileOf(file));
        return 1;
    }
    resetRowWise(file);
    errno = 0;
    file->rowName = strdup(name);
    if (!file->rowName) {
        amatSetMessage("Not possible to allocate enough storage in order to open\nfile \"%.400s\" for writing of "
                       "matrix \"%.400s\":\n%.400s\n",
                       fileOf(file), name, systemError());
        return 1;
    }
    file->rowType = rowType;
    file->rowColumns = ncol;
    file->rowsWritten = 0;
    FILE *fp = file->stream;
    bool ok = true;
    if (file->format == 0) {
        // headerPos is set just after the name, where the dimensions are later rewritten.
        ok = fprintf_C(fp, "%s %s", rowType == doubleMatrix ? "double" : "float", name) >= 0;
        file->headerPos = std::ftell(fp);
        ok = ok && file->headerPos >= 0 && fprintf_C(fp, " (0,%d)%29s\n", ncol, "") >= 0;
    } else if (file->format == 1) {
        file->headerPos = std::ftell(fp);
        // The binary header declares ncol rows and 0 columns. The copy in rowHeader has its column
        // count (index 2) raised with each row and is written back over the file header.
        int32_t header[5] = {rowType == doubleMatrix ? 0 : 10, ncol, 0, 0, (int32_t)std::strlen(name) + 1};
        std::memcpy(file->rowHeader, header, sizeof header);
        ok = file->headerPos >= 0 && std::fwrite(header, sizeof(int32_t), 5, fp) == 5 &&
             std::fwrite(name, 1, std::strlen(name) + 1, fp) == std::strlen(name) + 1;
    } else {
        amatSetMessage("Error should never occur when writing matrix \"%.400s\" to\nfile \"%.400s\" (file.format = "
                       "%d)\n",
                       name, fileOf(file), file->format);
        return 1;
    }
    if (!ok) {
        amatSetMessage("Error when writing matrix \"%.400s\" row-wise to file \"%.400s\":\n%.400s\n", name,
                       fileOf(file), systemError());
        return 1;
    }
    // The text declaration is written with its dimensions at once, so that
    // even a matrix without rows reads back; from here on the file on disk
    // is complete after every row.
    if (file->format == 0) rewriteRowHeader(file);
    std::fflush(fp);
    return 0;
}

// Rows arrive as floats whatever the declared type, and each must hold rowColumns values.
int amatPutRrow(AmatPutFile *file, const float *row) {
    if (!file || !file->stream || !file->rowName || (!row && file->rowColumns > 0)) {
        amatSetMessage("Unexpected null-pointer");
        return 4;
    }
    FILE *fp = file->stream;
    int32_t n = file->rowColumns;
    bool ok = true;
    errno = 0;
    if (file->format == 1) {
        // A double matrix declares 8-byte elements, so its rows are widened.
        if (file->rowType == doubleMatrix) {
            for (int32_t j = 0; j < n && ok; ++j) {
                double v = row[j];
                ok = std::fwrite(&v, 8, 1, fp) == 1;
            }
        } else if (n > 0) {
            // Float rows go out as one 4-byte block.
            ok = std::fwrite(row, 4, (size_t)n, fp) == (size_t)n;
        }
        if (ok) {
            file->rowHeader[2] += 1;
            file->rowsWritten += 1;
            rewriteRowHeader(file);
            std::fflush(fp);
            return 0;
        }
    } else if (file->format == 0) {
        for (int32_t j = 0; j < n && ok; ++j) {
            // Each value uses " %14.7E", five to a line with four-space continuations. Unlike
            // writeTextNumbers, integral values are not shortened.
            ok = fprintf_C(fp, " %14.7E", (double)row[j]) >= 0;
            if (ok && (j + 1) % 5 == 0 && j + 1 < n) ok = std::fputs("\n    ", fp) >= 0;
        }
        ok = ok && std::fputc('\n', fp) != EOF;
        if (ok) {
            file->rowsWritten += 1;
            rewriteRowHeader(file);
            std::fflush(fp);
            return 0;
        }
    } else {
        amatSetMessage("Error should never occur when writing matrix \"%.400s\" to\nfile \"%.400s\" (file.format = "
                       "%d)\n",
                       rowNameOf(file), fileOf(file), file->format);
        return 1;
    }
    // The row number in the message is the row that failed, one past those written.
    amatSetMessage("Error when writing row %d of matrix \"%.400s\" row-wise\nto file \"%.400s\": %.400s\n",
                   file->rowsWritten + 1, rowNameOf(file), fileOf(file), systemError());
    return 1;
}

// With no open stream there is nothing to finish, and 0 is returned.
int amatPutRfinish(AmatPutFile *file) {
    if (!file || !file->stream) return 0;
    int ret;
    if (file->format == 0) {
        errno = 0;
        // The extra newline ends the matrix with a blank line, as writeTextNumbers does.
        if (std::fputc('\n', file->stream) == EOF) {
            amatSetMessage("Error when writing matrix \"%.400s\" row-wise to file \"%.400s\":\n%.400s\n",
                           rowNameOf(file), fileOf(file), systemError());
            return 1;
        }
        ret = rewriteRowHeader(file);
    } else if (file->format == 1) {
        ret = rewriteRowHeader(file);
    } else {
        amatSetMessage("Error should never occur when writing matrix \"%.400s\" to\nfile \"%.400s\" (file.format = "
                       "%d)\n",
                       rowNameOf(file), fileOf(file), file->format);
        return 1;
    }
    // Freeing the name ends row-wise writing; a later amatPutRrow returns 4 until amatPutRinit is
    // called again.
    std::free(file->rowName);
    file->rowName = nullptr;
    return ret;
}
