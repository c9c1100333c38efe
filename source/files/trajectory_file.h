// Trajectory files: matrix files of class "Atrajectory", version "1.1",
// holding simulation results (signal names and descriptions, the dataInfo
// table that places each signal in a data matrix, and the data matrices
// "data_1", "data_2", ...). One data matrix may grow row by row while the
// simulation runs.
#pragma once

#include <cstdint>

#include "files/amat_matrix.h"
#include "files/amat_writer.h"

struct Atrajectory {
    char *fileDescription;  // third row of the class matrix; null: a blank
    int32_t nData;          // number of data matrices
    Amatrix name;           // "name", one row per signal
    Amatrix description;    // "description", one row per signal
    Amatrix info;           // "dataInfo", integer, 4 columns, one row per signal
    Amatrix *data;          // nData matrices "data_1", "data_2", ...
};

// Type index of the data matrices: 0 realMatrix, 1 doubleMatrix,
// 2 realRowMatrix, 3 doubleRowMatrix.
int atrajInit(Atrajectory *traj, int nData, int typeIndex);
int atrajResize(Atrajectory *traj, int nDataNew, int typeIndex);
void atrajFree(Atrajectory *traj);
// rowWise in 0..nData-1 makes data matrix rowWise+1 the one written row by
// row (the file stays open); any other value writes everything and closes.
int atrajPutOpen(const char *fileName, Atrajectory *traj, int rowWise, int format, AmatPutFile *file);
int atrajPutRow(AmatPutFile *file, const float *row);
int atrajPutClose(AmatPutFile *file, Atrajectory *traj, int rowWise);
