// Matrices by name: the reading and writing built-ins over the matrix-file
// reader and writer.
//
// Heap storage of the file layer (open files, matrices read) is held by
// guards, and each failure closes the file before it raises, so a raised
// model error leaves nothing open or allocated behind.
#include "files/matrices_by_name.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/amat_reader.h"
#include "support/c_locale.h"
#include "support/messages.h"
#include "support/strings.h"
#include "support/work_memory.h"

namespace {

// Owns one input file of the matrix-file reader for a scope, with opened holding amatGetOpen's
// result, which each caller checks against 0 before reading. fail closes it early and the
// destructor closes it at scope end. Copying is deleted so two guards never share one file.
struct Reader {
    AmatGetFile file{};
    int opened = -1;   // result of amatGetOpen
    explicit Reader(const char *fileName) { opened = amatGetOpen(fileName, "NoClass", nullptr, &file); }
    ~Reader() { close(); }
    void close() { amatGetClose(&file); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
};

// Owns one matrix read by amatGetMatrix. reset frees its storage so the same holder can take the
// next matrix in a loop, and the destructor frees whatever the last read left in it.
struct MatrixHolder {
    Amatrix m{};
    MatrixHolder() { amatInitMatrix(&m); }
    ~MatrixHolder() { amatFreeMatrix(&m); }
    void reset() { amatFreeMatrix(&m); }
    MatrixHolder(const MatrixHolder &) = delete;
    MatrixHolder &operator=(const MatrixHolder &) = delete;
};

// Closes the file and frees the matrix, then raises.
void fail(Reader &r, MatrixHolder *m, const char *condition, const char *message) {
    std::string text = message;   // the message may live in the layer's buffer
    if (m) m->reset();
    r.close();
    assertCondition(0, condition, text.c_str());
}

// Reads matrices in file order until one has the name (a null name: the
// next one). 0 found, else the reader's result of the last read.
int findMatrix(Reader &r, MatrixHolder &h, const char *name, int trimBlanks) {
    // Each pass frees the previous matrix before reading the next, so at most one matrix is held
    // at a time. On return h keeps either the match or the matrix of the read that stopped the
    // search.
    for (;;) {
        h.reset();
        int ret = amatGetMatrix(&r.file, &h.m, 0, trimBlanks);
        if (ret != 0) return ret;
        // A null name matches the first matrix read, which is how readMatrixNames walks the file
        // one matrix per call.
        if (!name || std::strcmp(h.m.name, name) == 0) return 0;
    }
}

// Only integer, single and double blocks hold numbers, and the numeric readers reject any other
// type, text included.
bool numericType(int32_t type) { return type == integerMatrix || type == realMatrix || type == doubleMatrix; }

// Converts element pos of the stored block to double by its element type. Callers check
// numericType first, because any other type falls into the double case.
double blockValue(const Amatrix &m, int64_t pos) {
    switch (m.type) {
    case integerMatrix: return static_cast<const int32_t *>(m.data)[pos];
    case realMatrix: return static_cast<const float *>(m.data)[pos];
    default: return static_cast<const double *>(m.data)[pos];
    }
}

// Integer and String array helpers the built-ins need.
IntegerArray integerArrayOf(int ndims, int32_t *sizes, int32_t *data) { return IntegerArray{ndims, sizes, data}; }

// A rows x cols text array in work memory with every element set to the empty string, so entries
// not filled later still point to text.
StringArray stringMatrix(int rows, int cols) {
    int32_t *sizes = allocSizes(2);
    sizes[0] = rows;
    sizes[1] = cols;
    const char **data = allocStrings(rows * cols);
    for (int k = 0; k < rows * cols; ++k) data[k] = "";
    return StringArray{2, sizes, data};
}

// Copies the text with its terminator into work memory so the result outlives the matrix it came
// from; a null text becomes an empty copy.
const char *workCopy(const char *text) {
    if (!text) text = "";
    int len = (int)std::strlen(text);
    char *copy = allocString(len);
    std::memcpy(copy, text, (size_t)len + 1);
    return copy;
}

// Product of the first ndims sizes in 64 bits, so sizes {50000, 50000} give 2500000000 without int
// overflow; no dimensions give 1.
int64_t elementCount(int ndims, const int32_t *dims) {
    int64_t n = 1;
    for (int k = 0; k < ndims; ++k) n *= dims[k];
    return n;
}

// Sizes for an array read back: from the size matrix when one was seen,
// else (rows, columns) and 1 for further dimensions; their product must be
// the number of stored elements.
void settleSizes(Reader &r, MatrixHolder &h, int ndims, int32_t *sizes, bool sizeSeen) {
    // Without a size matrix, a 3-dimensional read of a 4x5 block gets sizes {4, 5, 1}.
    if (!sizeSeen) {
        sizes[0] = h.m.nrow;
        if (ndims >= 2) sizes[1] = h.m.ncol;
        for (int k = 2; k < ndims; ++k) sizes[k] = 1;
    }
    int64_t stored = (int64_t)h.m.nrow * h.m.ncol;
    // A vector (ndims 1) takes only the rows and may be shorter than the block: a 3x2 block read
    // as a vector gives 3 against 6 stored. Otherwise the product must match exactly, so sizes
    // {2,3,2} fit a 12x1 block but not a 12x2 one.
    int64_t wanted = ndims == 1 ? h.m.nrow : elementCount(ndims, sizes);
    if (ndims == 1 ? wanted > stored : wanted != stored)
        fail(r, &h, "product of sizes == number of elements", "Sizes of the array do not match the stored matrix");
}

}  // namespace

// ---- reading ------------------------------------------------------------------------

RealArray RealReadMatrix(const char *fileName, const char *matrixName, int rows, int cols) {
    // The result is allocated before the file is opened, so its size comes from the caller and the
    // stored matrix must match it.
    RealArray result = RealAllocMatrix(rows, cols);
    Reader r(fileName);
    if (r.opened != 0) {
        fail(r, nullptr, "ret==0", amatErrorMessage());
        return result;
    }
    MatrixHolder h;
    int ret = findMatrix(r, h, matrixName, 1);
    // Only results above 1 raise here; any other nonzero result goes on to the dimension check
    // with whatever h holds.
    if (ret > 1) {
        fail(r, &h, "ret<=1", amatErrorMessage());
        return result;
    }
    if (rows != h.m.nrow || cols != h.m.ncol) {
        fail(r, &h, "rows==amatrix.nrow && cols==amatrix.ncol", "Matrix dimension incorrect");
        return result;
    }
    if (!numericType(h.m.type)) {
        fail(r, &h, "amatrix.type==doubleMatrix || amatrix.type==realMatrix || amatrix.type==integerMatrix",
             "No string matrices allowed");
        return result;
    }
    // The stored block is column-major and the result row-major. For 2x3, result (1,2) at 1*3+2=5
    // takes stored 1+2*2=5, and result (0,1) at 1 takes stored 0+1*2=2.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) result.data[(int64_t)i * cols + j] = blockValue(h.m, i + (int64_t)j * rows);
    return result;
}

// Returns {rows, columns} of the named matrix as stored, without a type check.
IntegerArray readMatrixSize(const char *fileName, const char *matrixName) {
    IntegerArray result = IntegerAllocVector(2);
    Reader r(fileName);
    if (r.opened != 0) {
        fail(r, nullptr, "ret==0", amatErrorMessage());
        return result;
    }
    MatrixHolder h;
    int ret = findMatrix(r, h, matrixName, 1);
    if (ret > 1) {
        fail(r, &h, "ret<=1", amatErrorMessage());
        return result;
    }
    result.data[0] = h.m.nrow;
    result.data[1] = h.m.ncol;
    return result;
}

// Two passes over the file: the first counts matrices so the n x 2 result gets its exact size, the
// second fills names and type words. The first reader is scoped so that it is closed before the
// second opens the file.
StringArray readMatrixNames(const char *fileName) {
    int n = 0;
    {
        Reader r(fileName);
        if (r.opened != 0) {
            fail(r, nullptr, "ret==0", amatErrorMessage());
            return StringArray{};
        }
        MatrixHolder h;
        while (findMatrix(r, h, nullptr, 1) == 0) ++n;
    }
    StringArray result = stringMatrix(n, 2);
    Reader r(fileName);
    if (r.opened != 0) return result;
    MatrixHolder h;
    // k < n keeps the fill within the rows allocated from the first count.
    for (int k = 0; k < n && findMatrix(r, h, nullptr, 1) == 0; ++k) {
        // Row-major: the name goes to column 0 at 2k and the type word to column 1 at 2k+1.
        result.data[2 * k] = workCopy(h.m.name);
        result.data[2 * k + 1] = h.m.type == integerMatrix                             ? "Integer"
                                 : (h.m.type == realMatrix || h.m.type == doubleMatrix) ? "Real"
                                                                                        : "Unknown";
    }
    return result;
}

namespace {

// The common search of the Real and Integer array readers: a size matrix
// (ndims > 2) before the data matrix, then the data matrix. Returns with h
// holding the data matrix; raises when it is not there.
void readArrayMatrix(Reader &r, MatrixHolder &h, const char *name, int ndims, int32_t *sizes, bool *sizeSeen,
                     bool integerOnly) {
    // Only arrays of more than two dimensions look for a companion size matrix, named name.size
    // for name.
    char sizeName[200] = "";
    if (ndims > 2) snprintf_C(sizeName, sizeof sizeName, "%s.size", name);
    *sizeSeen = false;
    if (r.opened != 0) {
        fail(r, nullptr, "found", "Read of matrix failed");
        return;
    }
    for (;;) {
        h.reset();
        int ret = amatGetMatrix(&r.file, &h.m, 0, 1);
        if (ret != 0) {
            // The integer reader reports every failed read as a missing matrix, while the real
            // reader passes on the reader's message for results above 1.
            if (ret > 1 && !integerOnly) fail(r, &h, "ret<=1", amatErrorMessage());
            else fail(r, &h, "found", "Read of matrix failed");
            return;
        }
        // A size matrix counts only when its row count equals ndims. Its integers become the sizes
        // and the search goes on, so it must come before the data matrix in the file.
        if (ndims > 2 && std::strcmp(h.m.name, sizeName) == 0 && h.m.nrow == ndims) {
            if (h.m.type != integerMatrix) {
                fail(r, &h, "amatrix.type == integerMatrix", "Integer matrix required");
                return;
            }
            for (int k = 0; k < ndims; ++k) sizes[k] = static_cast<const int32_t *>(h.m.data)[k];
            *sizeSeen = true;
            continue;
        }
        // Other matrices are skipped; the first one with the name ends the search.
        if (std::strcmp(h.m.name, name) != 0) continue;
        if (integerOnly && h.m.type != integerMatrix) {
            fail(r, &h, "amatrix.type==integerMatrix", "Integer matrix required");
            return;
        }
        if (!numericType(h.m.type)) {
            fail(r, &h, "amatrix.type==doubleMatrix || amatrix.type==realMatrix || amatrix.type==integerMatrix",
                 "No string matrices allowed");
            return;
        }
        return;
    }
}

// The matrix of an array of ndims dimensions into h, its sizes into sizes;
// the file is closed again before the caller allocates the array. The
// number of elements.
int64_t readWholeArray(const char *fileName, const char *matrixName, int ndims, int32_t *sizes, MatrixHolder &h,
                       bool integer) {
    Reader r(fileName);
    bool sizeSeen;
    readArrayMatrix(r, h, matrixName, ndims, sizes, &sizeSeen, integer);
    settleSizes(r, h, ndims, sizes, sizeSeen);
    // Closed before the caller allocates, so an allocation that raises leaves no open file; h
    // keeps the matrix.
    r.close();
    // Rows times columns of the block, not the product of sizes: for ndims 1 this may exceed
    // sizes[0].
    return (int64_t)h.m.nrow * h.m.ncol;
}

}  // namespace

RealArray RealReadArray(const char *fileName, const char *matrixName, int ndims) {
    if (ndims < 1) {
        // ndims below 1 raises; the Scalar readers read through ndims 2 or 1.
        assertCondition(0, "(ndims >= 1)", "Current version can only read scalars, vectors, and matrices");
        return RealArray{};
    }
    int32_t *sizes = allocSizes(ndims);
    MatrixHolder h;
    const int64_t n = readWholeArray(fileName, matrixName, ndims, sizes, h, false);
    double *data = allocReals((int)n);   // may raise: the guards free the matrix
    // Elements are copied in stored order without transposition, each converted by the block's
    // element type.
    for (int64_t k = 0; k < n; ++k) data[k] = blockValue(h.m, k);
    return RealArray{ndims, sizes, data};
}

IntegerArray IntegerReadArray(const char *fileName, const char *matrixName, int ndims) {
    if (ndims < 1) {
        assertCondition(0, "(ndims >= 1)", "Current version can only read scalars, vectors, and matrices");
        return IntegerArray{};
    }
    int32_t *sizes = allocSizes(ndims);
    MatrixHolder h;
    const int64_t n = readWholeArray(fileName, matrixName, ndims, sizes, h, true);
    int32_t *data = allocIntegers((int)n);
    // The integer type was already checked in readArrayMatrix, so the block is copied as is; n 0
    // skips the copy.
    if (n > 0) std::memcpy(data, h.m.data, sizeof(int32_t) * (size_t)n);
    return integerArrayOf(ndims, sizes, data);
}

StringArray StringReadArray(const char *fileName, const char *matrixName, int ndims) {
    if (ndims < 1) {
        assertCondition(0, "(ndims >= 1)", "Current version can only read scalars, vectors, and matrices");
        return StringArray{};
    }
    // Text arrays are read only as vectors, each row of a text matrix being one string.
    if (ndims > 1) {
        assertCondition(0, "(ndims<=1)&&(ndims>=1)", "Current version can only read scalars and vectors");
        return StringArray{};
    }
    int32_t *sizes = allocSizes(1);
    Reader r(fileName);
    if (r.opened != 0) {
        fail(r, nullptr, "found", "Read of matrix failed");
        return StringArray{};
    }
    MatrixHolder h;
    // trimBlanks 0: the strings keep their trailing blanks.
    int ret = findMatrix(r, h, matrixName, 0);
    if (ret > 1) {
        fail(r, &h, "ret<=1", amatErrorMessage());
        return StringArray{};
    }
    // Any nonzero result not raised above is reported as a missing matrix.
    if (ret != 0) {
        fail(r, &h, "found", "Read of matrix failed");
        return StringArray{};
    }
    if (h.m.type != charMatrix) {
        fail(r, &h, "amatrix.type == charMatrix", "Only string matrices allowed");
        return StringArray{};
    }
    // Closed before allocating. h still holds the rows, which are copied into work memory one by
    // one, with a null row becoming empty.
    r.close();
    const char **data = allocStrings(h.m.nrow);
    char **rows = static_cast<char **>(h.m.data);
    for (int k = 0; k < h.m.nrow; ++k) data[k] = workCopy(rows && rows[k] ? rows[k] : "");
    sizes[0] = h.m.nrow;
    return StringArray{1, sizes, data};
}

// Read as a 2-dimensional real array and reduced to one value by RealScalar.
double RealReadScalar(const char *fileName, const char *matrixName) {
    return RealScalar(RealReadArray(fileName, matrixName, 2));
}

int IntegerReadScalar(const char *fileName, const char *matrixName) {
    IntegerArray a = IntegerReadArray(fileName, matrixName, 2);
    // The element count is checked here: a 1x1 matrix passes and a 1x2 one raises.
    if (IntegerNrElements(a) != 1) {
        assertCondition(0, "IntegerNrElements(a)==1", "scalar requires exactly one element");
        return 0;
    }
    return a.data[0];
}

const char *StringReadScalar(const char *fileName, const char *matrixName) {
    // Read as a vector, so a text matrix of exactly one row gives its string.
    StringArray a = StringReadArray(fileName, matrixName, 1);
    if (StringNrElements(a) != 1) {
        assertCondition(0, "StringNrElements(a)==1", "scalar requires exactly one element");
        return "";
    }
    return a.data[0];
}

// ---- writing ------------------------------------------------------------------------

namespace {

// Owns the matrices read from the old file until they are written to the new one; each is freed
// when the list goes out of scope, on success or failure.
struct KeptMatrices {
    std::vector<Amatrix> list;
    ~KeptMatrices() {
        for (Amatrix &m : list) amatFreeMatrix(&m);
    }
};

// True when the file can be taken as holding no matrices: stat fails with ENOENT, or the size is
// 0. A stat failure for any other reason returns false, and the later open reports it.
bool fileIsEmptyOrMissing(const char *fileName, bool *missing) {
    struct stat st;
    if (stat(fileName, &st) != 0) {
        *missing = errno == ENOENT;
        return *missing;
    }
    *missing = false;
    return st.st_size == 0;
}

// Reads every matrix of the file except those named name. False on a read
// failure (the message is in amatErrorMessage()).
bool keepMatrices(const char *fileName, const char *name, KeptMatrices &kept) {
    bool missing;
    // Nothing to keep, so an append to a new or empty file writes only the new matrix.
    if (fileIsEmptyOrMissing(fileName, &missing)) return true;
    Reader r(fileName);
    if (r.opened != 0) return false;
    for (;;) {
        Amatrix m;
        amatInitMatrix(&m);
        // Rows of text matrices are kept as they are, trailing blanks included.
        int ret = amatGetMatrix(&r.file, &m, 0, 0);
        // Result 3 ends the reading with success; any other nonzero result fails the append before
        // anything is written.
        if (ret == 3) return true;
        if (ret != 0) return false;
        // A matrix with the new name is dropped, so the append replaces it rather than leaving a
        // duplicate; the others are kept in file order.
        if (std::strcmp(m.name, name) == 0) amatFreeMatrix(&m);
        else kept.list.push_back(m);
    }
}

}  // namespace

int RealWriteMatrix(const char *fileName, const char *matrixName, RealArray a, int append) {
    if (a.ndims != 2) {
        assertCondition(0, "mat.ndims==2", "Only writing of matrices");
        return 0;
    }
    if (!fileName || !matrixName) {
        amatSetMessage("Unexpected null-pointer");
        return 0;
    }
    // The row-major array becomes a column-major block. For 2x3, a.data[1*3+2], which is
    // a.data[5], goes to block[1+2*2], block[5], and a.data[1], element (0,1), goes to block[2].
    int rows = a.dims[0], cols = a.dims[1];
    std::vector<double> block((size_t)rows * (size_t)cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) block[i + (size_t)j * rows] = a.data[(size_t)i * cols + j];
    Amatrix m;
    amatSetMatrix(const_cast<char *>(matrixName), rows, cols, doubleMatrix, block.data(), &m);
    // Without append the file is written anew with only this matrix; the result is 1 only when
    // amatPutSingleMatrix returns 0.
    if (!append) return amatPutSingleMatrix(fileName, 1, m) == 0 ? 1 : 0;

    KeptMatrices kept;
    if (!keepMatrices(fileName, matrixName, kept)) return 0;
    // The new file is written beside the old one and replaces it only when
    // it is complete, so a failure never loses the matrices already there.
    std::string temp = std::string(fileName) + ".XXXXXX";
    // mkstemp replaces XXXXXX with a unique suffix and creates the file beside the target. The
    // descriptor is closed because amatPutOpen opens the file by name.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        amatSetMessage("Error opening file \"%.400s\": %.400s, please make sure it is a valid file name and the running "
                       "process have write access to the current working directory\n",
                       temp.c_str(), std::strerror(errno));
        return 0;
    }
    ::close(fd);
    AmatPutFile file;
    bool ok = amatPutOpen(temp.c_str(), 1, binNormal, nullptr, nullptr, nullptr, &file) == 0;
    // Kept matrices are written first, padded with '\0', and the new one last, so a replaced
    // matrix moves to the end of the file.
    for (size_t k = 0; ok && k < kept.list.size(); ++k) ok = amatPutMatrixPadded(&file, kept.list[k], '\0') == 0;
    ok = ok && amatPutMatrix(&file, m) == 0;
    // fflush brings out write errors still held in the stream's buffer before the close.
    if (ok && std::fflush(file.stream) != 0) {
        amatSetMessage("Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n", matrixName, rows,
                       cols, temp.c_str(), std::strerror(errno));
        ok = false;
    }
    if (file.stream) {
        // Closed here rather than by amatPutClose, so that a failing close
        // (the last data not reaching the disk) keeps the old file.
        if (std::fclose(file.stream) != 0) ok = false;
        file.stream = nullptr;
        std::free(file.fileName);
        file.fileName = nullptr;
    }
    // rename runs only when every write, the flush and the close succeeded. On any failure the
    // temporary file is removed and the old file stays as it was.
    if (ok && std::rename(temp.c_str(), fileName) != 0) {
        amatSetMessage("Not possible to replace file \"%.400s\": %.400s\n", fileName, std::strerror(errno));
        ok = false;
    }
    if (!ok) std::remove(temp.c_str());
    return ok ? 1 : 0;
}

// Writes the sizes as an ndims x 1 integer matrix named name.size, the companion readArrayMatrix
// looks for before the data; a null name gives ".size".
int writeSizeMatrix(AmatPutFile *file, int ndims, const int32_t *sizes, const char *name) {
    char sizeName[200];
    snprintf_C(sizeName, sizeof sizeName, "%s.size", name ? name : "");
    Amatrix m;
    amatSetMatrix(sizeName, ndims, 1, integerMatrix, const_cast<int32_t *>(sizes), &m);
    return amatPutMatrix(file, m);
}

namespace {

// Closes the output file when writeMatrices leaves its scope.
struct Writer {
    AmatPutFile file{};
    ~Writer() { amatPutClose(&file); }
};

// Closes the file before raising, so no partial output stays open.
void writeFailed(Writer &w, const char *condition, const char *message) {
    amatPutClose(&w.file);
    assertCondition(0, condition, message);
}

}  // namespace

void writeMatrices(const char *fileName, int count, ...) {
    Writer w;
    // The open must also give a real file (isFile), or the call raises.
    if (amatPutOpen(fileName, 1, binNormal, nullptr, nullptr, nullptr, &w.file) != 0 || !w.file.isFile) {
        writeFailed(w, "false", "failed to open output file");
        return;
    }
    va_list args;
    va_start(args, count);
    for (int g = 0; g < count; ++g) {
        char *name = const_cast<char *>(va_arg(args, const char *));
        int type = va_arg(args, int);
        int ndims = va_arg(args, int);
        // Only integerMatrix, doubleMatrix and charMatrix are written; any other type raises
        // before its value is taken from the arguments.
        if (type != integerMatrix && type != doubleMatrix && type != charMatrix) {
            va_end(args);
            writeFailed(w, "ret==0", "Write of matrix must succeed");
            return;
        }
        Amatrix m;
        int ret;
        if (ndims == 0) {
            if (type == integerMatrix) {
                // Scalars arrive promoted through the variable arguments: an int for Integer, a
                // double for Real.
                int32_t v = va_arg(args, int);
                amatSetMatrix(name, 1, 1, integerMatrix, &v, &m);
                ret = amatPutMatrix(&w.file, m);
            } else if (type == doubleMatrix) {
                double v = va_arg(args, double);
                amatSetMatrix(name, 1, 1, doubleMatrix, &v, &m);
                ret = amatPutMatrix(&w.file, m);
            } else {
                const char *text = va_arg(args, const char *);
                const char *rows[1] = {text ? text : ""};
                amatSetMatrix(name, 1, 1, charMatrix, rows, &m);
                ret = amatPutMatrixPadded(&w.file, m, '\0');
            }
        } else {
            void *record = va_arg(args, void *);
            int32_t nd;
            int32_t *dims;
            void *data;
            if (type == integerMatrix) {
                IntegerArray *x = static_cast<IntegerArray *>(record);
                nd = x->ndims, dims = x->dims, data = x->data;
            } else if (type == doubleMatrix) {
                RealArray *x = static_cast<RealArray *>(record);
                nd = x->ndims, dims = x->dims, data = x->data;
            } else {
                StringArray *x = static_cast<StringArray *>(record);
                nd = x->ndims, dims = x->dims, data = x->data;
            }
            // Arrays of 3 or more dimensions, and 2-dimensional text arrays, are written as one
            // column of all elements after their size matrix: sizes {2,3,4} give a 3x1 size matrix
            // and then a 24x1 block. Numeric 2-dimensional arrays keep rows x cols, and vectors
            // are written as rows x 1.
            int rows = nd >= 1 ? dims[0] : 1, cols = 1;
            if (nd >= 3 || (nd == 2 && type == charMatrix)) {
                rows = (int)elementCount(nd, dims);
                writeSizeMatrix(&w.file, nd, dims, name);
            } else if (nd == 2) {
                cols = dims[1];
            }
            amatSetMatrix(name, rows, cols, type, data, &m);
            ret = amatPutMatrix(&w.file, m);
        }
        if (ret != 0) {
            // va_end comes first, because the function leaves before the loop ends.
            va_end(args);
            writeFailed(w, "ret==0", "Write of matrix must succeed");
            return;
        }
    }
    va_end(args);
    amatPutClose(&w.file);
}

// ---- views ----------------------------------------------------------------------------

RealArray RealSubArray(int k, int b, RealArray a) {
    // Dropping k sizes leaves the last ndims-k, and block b starts b times their element count
    // into the data. For sizes {3,4,5}, k 1 and b 2 give a 4x5 view starting at element 40.
    RealArray r{a.ndims - k, a.dims + k, nullptr};
    r.data = a.data + (int64_t)b * elementCount(r.ndims, r.dims);
    return r;
}

IntegerArray IntegerSubArray(int k, int b, IntegerArray a) {
    // The same offset as the real view; the view shares a's sizes and elements, nothing is copied.
    IntegerArray r{a.ndims - k, a.dims + k, nullptr};
    r.data = a.data + (int64_t)b * elementCount(r.ndims, r.dims);
    return r;
}

StringArray StringSubArray(int k, int b, StringArray a) {
    StringArray r{a.ndims - k, a.dims + k, nullptr};
    r.data = a.data + (int64_t)b * elementCount(r.ndims, r.dims);
    return r;
}
