// Trajectory files: the record, its data matrices and the writing of a file.
#include "files/trajectory_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/c_locale.h"

namespace {

// Written next to the dataInfo matrix so that readers of the file see what its four columns mean.
const char *const dataInfoComment =
    "\n# Matrix with 4 columns defining the data of the signals:\n#\n"
    "# dataInfo(i,1)=    j: name i data is stored in matrix \"data_j\".\n"
    "#                      (1,1)=0, means that name(1) is used as abscissa\n"
    "#                      for ALL data matrices!\n#\n"
    "# dataInfo(i,2)=    k: name i data is stored in column abs(k) of matrix\n"
    "#                      data_j with sign(k) used as sign.\n#\n"
    "# dataInfo(i,3)=    0: Linear interpolation of the column data\n"
    "#              = 1..4: Piecewise convex hermite spline interpolation\n"
    "#                      of the column data. Curve is differentiable upto\n"
    "#                      order 1..4. The spline is defined by a polygon.\n"
    "#                      It touches the polygon in the middle of every segment\n"
    "#                      and at the beginning and final point. Between such\n"
    "#                      points the spline is convex. The polygon is also the\n"
    "#                      convex envelope of the spline.\n#\n"
    "# dataInfo(i,4)=   -1: name i is not defined outside of the defined time range\n"
    "#              =    0: Keep first/last value outside of time range\n"
    "#              =    1: Linear interpolation through first/last two points outside\n"
    "#                      of time range.\n#";

int32_t dataType(int typeIndex) {
    switch (typeIndex) {
    case 0: return realMatrix;
    case 1: return doubleMatrix;
    case 2: return realRowMatrix;
    case 3: return doubleRowMatrix;
    // Any index outside 0..3 gives voidMatrix.
    default: return voidMatrix;   // refused by the writer
    }
}

void storageMessage() {
    // When errno is 0, ENOMEM's text is used instead; %.400s bounds the length of the message.
    amatSetMessage("Not possible to allocate enough storage for a trajectory:\n%.400s\n", std::strerror(errno ? errno : ENOMEM));
}

}  // namespace

int atrajInit(Atrajectory *traj, int nData, int typeIndex) {
    if (!traj) return 0;
    // Every field is set to empty before any check, so atrajFree can be applied on each failure
    // path below.
    traj->fileDescription = nullptr;
    traj->nData = 0;
    traj->data = nullptr;
    amatInitMatrix(&traj->name);
    amatInitMatrix(&traj->description);
    amatInitMatrix(&traj->info);
    if (nData < 0) {
        // A negative count returns 1 with the matrices initialized but unnamed.
        amatSetMessage("Input argument %.400s=%d of function %.400s must be >= 0.\n", "nData", nData, "atrajInit");
        return 1;
    }
    traj->name.name = strdup("name");
    traj->description.name = strdup("description");
    traj->info.name = strdup("dataInfo");
    traj->name.type = charMatrix;
    traj->description.type = charMatrix;
    traj->info.type = integerMatrix;
    // Four columns, one for each column of dataInfo described in dataInfoComment.
    traj->info.ncol = 4;
    // The three names are checked together after all three strdup calls; atrajFree then releases
    // whichever did succeed.
    if (!traj->name.name || !traj->description.name || !traj->info.name) {
        storageMessage();
        atrajFree(traj);
        return 1;
    }
    // On a resize failure the whole trajectory is released, so the caller never receives a
    // half-built one.
    if (atrajResize(traj, nData, typeIndex) != 0) {
        atrajFree(traj);
        return 1;
    }
    return 0;
}

int atrajResize(Atrajectory *traj, int n, int typeIndex) {
    if (!traj) {
        amatSetMessage("Unexpected null-pointer");
        return 1;
    }
    // A count of 0 succeeds without allocating; a nonzero count is accepted only while no data
    // matrices exist yet.
    if (n == 0) return 0;
    if (n < 0) {
        amatSetMessage("Input argument %.400s=%d of function %.400s must be >= 0.\n", "nDataNew", n, "atrajResize");
        return 1;
    }
    if (traj->nData != 0) {
        amatSetMessage("traj->nData (=%d) of function %.400s must be zero.\n", traj->nData, "atrajResize");
        return 1;
    }
    // calloc zero-fills the matrix array before each entry is initialized and given its type.
    traj->data = static_cast<Amatrix *>(std::calloc((size_t)n, sizeof(Amatrix)));
    if (!traj->data) {
        storageMessage();
        return 1;
    }
    // nData is set before the names are made, so atrajFree also releases matrices whose naming
    // stopped partway.
    traj->nData = n;
    for (int k = 0; k < n; ++k) {
        amatInitMatrix(&traj->data[k]);
        traj->data[k].type = dataType(typeIndex);
    }
    for (int k = 0; k < n; ++k) {
        char text[40];
        // Matrix k gets the 1-based name, e.g. k 0 becomes data_1.
        sprintf_C(text, "data_%d", k + 1);
        traj->data[k].name = strdup(text);
        if (!traj->data[k].name) {
            storageMessage();
            return 1;
        }
    }
    return 0;
}

void atrajFree(Atrajectory *traj) {
    if (!traj) return;
    std::free(traj->fileDescription);
    traj->fileDescription = nullptr;
    amatFreeMatrix(&traj->name);
    amatFreeMatrix(&traj->description);
    amatFreeMatrix(&traj->info);
    // The data pointer is checked, so a trajectory whose allocation failed can still be freed.
    for (int k = 0; traj->data && k < traj->nData; ++k) amatFreeMatrix(&traj->data[k]);
    std::free(traj->data);
    traj->data = nullptr;
    traj->nData = 0;
}

int atrajPutOpen(const char *fileName, Atrajectory *traj, int rowWise, int format, AmatPutFile *file) {
    if (!traj || !file) {
        amatSetMessage("Unexpected null-pointer");
        return 1;
    }
    // Any rowWise >= 0 opens the file transposed, even one outside the range that makes a
    // row-by-row matrix.
    if (amatPutOpen(fileName, format, rowWise >= 0 ? binTrans : binNormal, "Atrajectory", "1.1",
                    traj->fileDescription, file) != 0)
        return 1;
    bool ok = amatPutMatrix(file, traj->name) == 0 && amatPutMatrix(file, traj->description) == 0 &&
              amatPutMatrixAnnotated(file, traj->info, dataInfoComment, static_cast<char **>(traj->name.data), 4) == 0;
    // Matrices before the row-by-row one are written now: with nData 3 and rowWise 1 only data_1
    // is written here.
    int last = rowWise >= 0 ? rowWise : traj->nData;
    if (last > traj->nData) last = traj->nData;
    for (int k = 0; ok && k < last; ++k) ok = amatPutMatrix(file, traj->data[k]) == 0;
    // When no matrix is written row by row, everything has been written, so the file is closed and
    // 0 returned.
    if (ok && (rowWise < 0 || rowWise >= traj->nData)) {
        amatPutClose(file);
        return 0;
    }
    if (ok) {
        const Amatrix &m = traj->data[rowWise];
        // Starts data matrix rowWise+1 with its name, column count and type; rows then come
        // through atrajPutRow.
        ok = amatPutRinit(file, m.name, m.ncol, m.type) == 0;
    }
    if (!ok) {
        amatPutClose(file);
        return 1;
    }
    return 0;
}

// Appends one row of floats to the matrix started in atrajPutOpen.
int atrajPutRow(AmatPutFile *file, const float *row) { return amatPutRrow(file, row); }

int atrajPutClose(AmatPutFile *file, Atrajectory *traj, int rowWise) {
    if (!traj) {
        amatSetMessage("Unexpected null-pointer");
        amatPutClose(file);
        return 1;
    }
    if (amatPutRfinish(file) != 0) {
        amatPutClose(file);
        return 1;
    }
    // Matrices after the row-by-row one are written now: with nData 3 and rowWise 1 only data_3.
    for (int k = rowWise + 1; k < traj->nData; ++k) {
        if (amatPutMatrix(file, traj->data[k]) != 0) {
            amatPutClose(file);
            return 1;
        }
    }
    // For the matrices already written, the name pointer is detached around amatFreeMatrix and
    // restored together with the type, so their contents are released while each keeps its name
    // and type.
    for (int k = 0; k <= rowWise && k < traj->nData; ++k) {
        char *name = traj->data[k].name;
        int32_t type = traj->data[k].type;
        traj->data[k].name = nullptr;
        amatFreeMatrix(&traj->data[k]);
        traj->data[k].name = name;
        traj->data[k].type = type;
    }
    amatPutClose(file);
    return 0;
}
