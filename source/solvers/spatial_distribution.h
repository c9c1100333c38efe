// Spatial distribution: transport of a quantity along a normalised domain of
// length 1, kept as a ring of (position, value) points per operator site.
#pragma once

#include <cstdint>

struct RealArray;

struct SpatialBuffer {
    double *positions;
    double *pointValues;
    double length;
    int32_t capacity;
    int32_t lower;
    int32_t cursor;
    int32_t upper;
};

// Allocates and frees the rings of n buffers of the given capacity each.
int spatialDistributionAllocate(SpatialBuffer *buffers, int n, int capacity);
void spatialDistributionFree(SpatialBuffer *buffers, int n);

int spatialDistributionInit(SpatialBuffer *buffers, int k, int capacity, double x0, double value);
void spatialDistributionStep(SpatialBuffer *buffers, double in0, double in1, double x, int positiveVelocity,
                             int k);
void spatialDistributionRead(SpatialBuffer *buffers, double in0, double in1, double x, int positiveVelocity,
                             int k, double *out0, double *out1);
void spatialDistributionUpdate(SpatialBuffer *buffers, double in0, double in1, double x, int positiveVelocity,
                               int k, double *out0, double *out1, int step);
int spatialDistributionInitialize(SpatialBuffer *buffers, int k, int capacity, double x, int unused,
                                  RealArray initialPoints, RealArray initialValues);
double *spatialDistribution(double *result, SpatialBuffer *buffers, int k, double in0, double in1, double x,
                            int positiveVelocity, int step);
