/*
 * Exercises the spatial distribution ring. The tests cover the initial profile built from two
 * values or from point arrays, and boundary steps that add a point only past a distance. They also
 * cover transport of the inflow to the outlet over many calls, the size checks on the initial
 * arrays, and pass-through when no ring is allocated. Spatial frees its one buffer when it leaves
 * scope.
 */
#include <gtest/gtest.h>

#include <vector>

#include "event_fixture.h"
#include "solvers/spatial_distribution.h"
#include "arrays/arrays.h"

namespace {

std::vector<double> positions(const SpatialBuffer &b) {
    std::vector<double> p;
    // Walks the ring from lower to upper inclusive, wrapping at capacity; at least one position is
    // always taken.
    for (int i = b.lower;; i = (i + 1) % b.capacity) {
        p.push_back(b.positions[i]);
        if (i == b.upper) break;
    }
    return p;
}

struct Spatial {
    SpatialBuffer b[1] = {};
    ~Spatial() { spatialDistributionFree(b, 1); }
};

TEST(SpatialDistribution, InitialProfileOfFortySlots) {
    Spatial s;
    EXPECT_EQ(spatialDistributionInit(s.b, 0, 40, 2.0, 7.0), 1);
    // Eight points from 2 to 3. Each end is doubled 1e-9 inside itself, and four interior points
    // lie 0.25 apart starting 0.125 in.
    const std::vector<double> expected = {2.0, 2.0 + 1e-9, 2.125, 2.375, 2.625, 2.875, 3.0 - 1e-9, 3.0};
    const auto p = positions(s.b[0]);
    ASSERT_EQ(p.size(), expected.size());
    for (size_t i = 0; i < p.size(); ++i) EXPECT_DOUBLE_EQ(p[i], expected[i]) << i;
    EXPECT_EQ(s.b[0].length, 1.0);
    EXPECT_EQ(s.b[0].cursor, 1);
    double out0 = 0.0, out1 = 0.0;
    spatialDistributionRead(s.b, 1.0, 2.0, 2.0, 1, 0, &out0, &out1);
    EXPECT_EQ(out0, 1.0);
    EXPECT_EQ(out1, 7.0);
}

TEST(SpatialDistribution, SmallBoundaryMoveAddsNoPoint) {
    Spatial s;
    spatialDistributionInit(s.b, 0, 40, 0.0, 0.0);
    const size_t before = positions(s.b[0]).size();
    // Inflow boundary moves back by less than 1.4/40 from its neighbour.
    spatialDistributionStep(s.b, 5.0, 0.0, -0.01, 1, 0);
    EXPECT_EQ(positions(s.b[0]).size(), before);
    EXPECT_EQ(s.b[0].positions[s.b[0].lower], -0.01);
    EXPECT_EQ(s.b[0].pointValues[s.b[0].lower], 5.0);
    // A move of more than 1.4/40 opens a new point.
    spatialDistributionStep(s.b, 6.0, 0.0, -0.1, 1, 0);
    EXPECT_EQ(positions(s.b[0]).size(), before + 1);
}

TEST(SpatialDistribution, TransportsTheInflowToTheOutlet) {
    Spatial s;
    spatialDistributionInit(s.b, 0, 100, 0.0, 0.0);
    // Move the profile by a total distance 1.5 with inflow value 1.
    double result[2] = {};
    // Over 150 calls, x moves by 0.01 each time, 1.5 in total. After that, both outputs carry the
    // inflow value 1: one exactly and one within 1e-12.
    for (int i = 1; i <= 150; ++i) spatialDistribution(result, s.b, 0, 1.0, 0.0, 0.01 * i, 1, 1);
    EXPECT_NEAR(result[1], 1.0, 1e-12);
    EXPECT_EQ(result[0], 1.0);
}

TEST(SpatialDistribution, InitialPointsAndValuesMustMatch) {
    Spatial s;
    int32_t two = 2, three = 3;
    double points[3] = {0.0, 0.5, 1.0}, values[3] = {1.0, 2.0, 3.0};
    RealArray p{1, &three, points}, v{1, &two, values};
    EXPECT_EQ(raisedError([&] { spatialDistributionInitialize(s.b, 0, 40, 0.0, 0, p, v); }),
              "  Initial Points and Values should have size\n  Failed condition: "
              "initialPoints.dims[0]==initialValues.dims[0]\n");
    RealArray m{2, &three, points};
    EXPECT_EQ(raisedError([&] { spatialDistributionInitialize(s.b, 0, 40, 0.0, 0, m, v); }),
              "  Initial Points should be a vector\n  Failed condition: initialPoints.ndims==1\n");
}

TEST(SpatialDistribution, InitialProfileFromPoints) {
    Spatial s;
    int32_t three = 3;
    double points[3] = {0.0, 0.5, 1.0}, values[3] = {1.0, 2.0, 3.0};
    RealArray p{1, &three, points}, v{1, &three, values};
    EXPECT_EQ(raisedError([&] { spatialDistributionInitialize(s.b, 0, 40, 0.0, 0, p, v); }), "");
    double out0 = 0.0, out1 = 0.0;
    // Negative velocity reads the value at the lower end (position x).
    spatialDistributionRead(s.b, 0.0, 9.0, 0.0, 0, 0, &out0, &out1);
    EXPECT_EQ(out0, 1.0);
    EXPECT_EQ(out1, 9.0);
    // 0.25 lies halfway between the points at 0 and 0.5, so the read interpolates 1 and 2 to 1.5.
    spatialDistributionRead(s.b, 0.0, 9.0, 0.25, 0, 0, &out0, &out1);
    EXPECT_NEAR(out0, 1.5, 1e-9);
}

TEST(SpatialDistribution, WithoutARingTheInputsPassThrough) {
    // A zeroed buffer has no ring allocated.
    SpatialBuffer b[1] = {};
    double out0 = 0.0, out1 = 0.0;
    spatialDistributionUpdate(b, 3.0, 4.0, 0.5, 1, 0, &out0, &out1, 1);
    EXPECT_EQ(out0, 3.0);
    EXPECT_EQ(out1, 4.0);
}

}  // namespace
