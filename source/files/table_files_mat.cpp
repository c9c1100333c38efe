// Reading a table matrix from a MAT file (versions 4 and 5) through matio.
// The table name is a dotted path: a variable, then fields of 1x1 structs.
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/matio_library.h"
#include "files/table_files.h"
#include "support/messages.h"
#include "support/modelica_utilities.h"

namespace {

// matio reports through a process-wide log hook. The hook never leaves
// matio by an error jump (that would skip matio's own clean-up): it keeps the
// first critical text of the calling thread, which the reader raises once
// matio has returned; warnings become log text.
thread_local std::string matioFailure;

void matioLog(int level, char *message) {
    if (message == nullptr) return;
    if (level == MATIO_LOG_LEVEL_ERROR || level == MATIO_LOG_LEVEL_CRITICAL) {
        if (matioFailure.empty()) matioFailure = message;
    } else if (level == MATIO_LOG_LEVEL_WARNING) {
        ModelicaFormatMessage("%s\n", message);
    }
}

void installMatioLog(const MatioLibrary &matio) {
    static std::once_flag once;
    std::call_once(once, [&matio] { matio.logInitFunc("vex", matioLog); });
}

unsigned long ul(size_t n) { return static_cast<unsigned long>(n); }

struct MatHandles {
    const MatioLibrary *matio = nullptr;
    mat_t *file = nullptr;
    matvar_t *variable = nullptr;   // the variable reached (a field of root, or root)
    matvar_t *root = nullptr;
    ~MatHandles() { close(); }
    void close() {
        if (root) matio->varFree(root);
        if (file) matio->close(file);
        root = variable = nullptr;
        file = nullptr;
    }
};

// Raises a pending matio failure after closing what is open; true when one was raised.
bool raiseMatioFailure(MatHandles &h) {
    if (matioFailure.empty()) return false;
    std::string text;
    text.swap(matioFailure);
    h.close();
    ModelicaFormatError("%s", text.c_str());
    return true;
}

bool numericClass(matio_classes c) {
    switch (c) {
    case MAT_C_DOUBLE: case MAT_C_SINGLE:
    case MAT_C_INT8: case MAT_C_UINT8: case MAT_C_INT16: case MAT_C_UINT16:
    case MAT_C_INT32: case MAT_C_UINT32: case MAT_C_INT64: case MAT_C_UINT64:
        return true;
    default:
        return false;
    }
}

// Fills h for the dotted table name, or leaves the variable empty when a
// middle field is missing. False when an error was raised.
bool locateMatVariable(const char *fileName, const char *tableName, MatHandles &h) {
    const char *reason = "";
    h.matio = matioLibrary(&reason);
    if (h.matio == nullptr) {
        ModelicaFormatError("Not possible to read MAT file \"%s\": matio is not available (%s)\n", fileName, reason);
        return false;
    }
    installMatioLog(*h.matio);
    matioFailure.clear();
    h.file = h.matio->open(fileName, MAT_ACC_RDONLY);
    if (h.file == nullptr) {
        matioFailure.clear();
        ModelicaFormatError("Not possible to open file \"%s\": No such file or directory\n", fileName);
        return false;
    }
    if (raiseMatioFailure(h)) return false;
    if (h.matio->getVersion(h.file) == MAT_FT_MAT73) {
        // Version 7.3 files are HDF5 files; the units do not read them.
        h.close();
        ModelicaFormatError("No HDF5 support which is required to read the v7.3 MAT file \"%s\"", fileName);
        return false;
    }
    std::vector<std::string> parts;
    {
        std::string name(tableName);
        size_t start = 0;
        for (;;) {
            size_t dot = name.find('.', start);
            parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
    }
    bool dotted = parts.size() > 1;
    std::string first = parts[0].substr(0, 63);
    const char *suffix = parts[0].size() > 63 ? "..." : "";
    h.root = h.matio->varReadInfo(h.file, parts[0].c_str());
    if (raiseMatioFailure(h)) return false;
    if (h.root == nullptr) {
        h.close();
        if (dotted)
            ModelicaFormatError("Variable \"%s%s\" not found on file \"%s\".\n", first.c_str(), suffix, fileName);
        else
            ModelicaFormatError("Variable \"%s\" not found on file \"%s\".\n", tableName, fileName);
        return false;
    }
    h.variable = h.root;
    for (size_t k = 1; k < parts.size(); ++k) {
        matvar_t *v = h.variable;
        const char *problem = nullptr;
        if (v->class_type != MAT_C_STRUCT) problem = "Variable \"%s%s\" of \"%s\" is not a struct array.\n";
        else if (v->rank != 2) problem = "Variable \"%s%s\" of \"%s\" is not a struct array of rank 2.\n";
        else if (v->dims[0] != 1 || v->dims[1] != 1) problem = "Variable \"%s%s\" of \"%s\" is not a 1x1 struct array.\n";
        if (problem) {
            h.close();
            ModelicaFormatError(problem, first.c_str(), suffix, tableName);
            return false;
        }
        matvar_t *field = h.matio->varGetStructField(v, const_cast<char *>(parts[k].c_str()), MAT_BY_NAME, 0);
        if (raiseMatioFailure(h)) return false;
        if (field == nullptr) {
            h.close();
            if (k + 1 == parts.size()) {
                ModelicaFormatError("Variable \"%s\" not found on file \"%s\".\n", tableName, fileName);
                return false;
            }
            return true;   // a missing middle field: no variable
        }
        h.variable = field;
    }
    if (h.variable->rank != 2) {
        h.close();
        ModelicaFormatError("Variable \"%s\" is not of rank 2.\n", tableName);
        return false;
    }
    return true;
}

}  // namespace

double *loadMatTable(const char *fileName, const char *tableName, size_t *rowCount, size_t *columnCount) {
    *rowCount = *columnCount = 0;
    MatHandles h;
    if (!locateMatVariable(fileName, tableName, h)) return nullptr;
    size_t rows = 0, columns = 0;
    struct FreeDeleter {
        void operator()(double *p) const { std::free(p); }
    };
    std::unique_ptr<double, FreeDeleter> matrix;
    bool read = false;
    if (h.variable != nullptr) {
        matvar_t *v = h.variable;
        if (!numericClass(v->class_type)) {
            h.close();
            ModelicaFormatError("Matrix \"%s\" is not a numeric array.\n", tableName);
            return nullptr;
        }
        if (v->isComplex) {
            h.close();
            ModelicaFormatError("Matrix \"%s\" must not be complex.\n", tableName);
            return nullptr;
        }
        rows = v->dims[0];
        columns = v->dims[1];
        // The sizes come from the file: they must fit matio's int counts,
        // and the data (even compressed) must be plausible for the file's size.
        struct stat info;
        uint64_t limit = stat(fileName, &info) == 0 ? static_cast<uint64_t>(info.st_size) * 1100 + 4096 : 0;
        bool sane = rows <= INT_MAX && columns <= INT_MAX &&
                    (columns == 0 || rows <= SIZE_MAX / sizeof(double) / columns) &&
                    static_cast<uint64_t>(rows) * columns * sizeof(double) <= limit;
        if (!sane) {
            h.close();
            ModelicaFormatError("The table dimensions of matrix \"%s(%lu,%lu)\" from file \"%s\" are too large.\n",
                                tableName, ul(rows), ul(columns), fileName);
            return nullptr;
        }
        v->class_type = MAT_C_DOUBLE;
        size_t total = rows * columns;
        matrix.reset(static_cast<double *>(std::malloc((total > 0 ? total : 1) * sizeof(double))));
        if (!matrix) {
            h.close();
            raiseOutOfMemory("Memory allocation error\n");
            return nullptr;
        }
        int start[2] = {0, 0}, stride[2] = {1, 1};
        int edge[2] = {static_cast<int>(rows), static_cast<int>(columns)};
        read = total == 0 || h.matio->varReadData(h.file, v, matrix.get(), start, stride, edge) == 0;
        if (raiseMatioFailure(h)) return nullptr;
    }
    h.close();
    if (read) {
        transposeInPlace(matrix.get(), rows, columns);
        *rowCount = rows;
        *columnCount = columns;
        return matrix.release();
    }
    ModelicaFormatError("Error when reading numeric data of matrix \"%s(%lu,%lu)\" from file \"%s\"\n", tableName,
                        ul(rows), ul(columns), fileName);
    return nullptr;
}
