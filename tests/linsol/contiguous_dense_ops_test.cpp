// The contiguous dense matrix operations against SUNDIALS' own on the same
// matrices: the same results to the bit.
#include "linsol/contiguous_dense_ops.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <sunmatrix/sunmatrix_dense.h>

namespace {

// Each test gets a fresh SUNDIALS context, and every matrix the fixture builds belongs to it;
// TearDown frees it after the test has destroyed its matrices.
class ContiguousDenseOps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SUNContext_Create(nullptr, &context), 0); }
    void TearDown() override { SUNContext_Free(&context); }

    // Entries of mixed signs and magnitudes, so that scaling rounds.
    SUNMatrix filled(sunindextype rows, sunindextype columns) {
        // SUNDenseMatrix stores its entries column by column in one block of rows * columns
        // doubles, so one flat loop over k reaches every entry.
        SUNMatrix A = SUNDenseMatrix(rows, columns, context);
        double *data = SUNDenseMatrix_Data(A);
        // The fill depends on k alone, so two calls with one shape give identical bits; that is
        // what lets "ours" and "theirs" start equal. For example, k = 0 gives sin(0.3) * 1e-3.
        for (sunindextype k = 0; k < rows * columns; ++k)
            data[k] = std::sin(1.7 * (double)k + 0.3) * std::pow(10.0, (double)(k % 7) - 3.0);
        return A;
    }

    // The lengths are compared first so that memcmp never reads past the shorter block. Comparing
    // raw bytes also tells +0 from -0.
    static bool sameBits(SUNMatrix A, SUNMatrix B) {
        return SUNDenseMatrix_LData(A) == SUNDenseMatrix_LData(B) &&
               std::memcmp(SUNDenseMatrix_Data(A), SUNDenseMatrix_Data(B),
                           sizeof(double) * (size_t)SUNDenseMatrix_LData(A)) == 0;
    }

    SUNContext context = nullptr;
};

TEST_F(ContiguousDenseOps, ScaleAddIdentityCopyAndZeroMatchSundialsToTheBit) {
    struct Case {
        const char *name;
        sunindextype rows, columns;
        double scale;
    };
    const Case cases[] = {
        {"square, a step's -gamma", 30, 30, -0.0123456789},
        {"one by one", 1, 1, -3.0},
        {"scale zero", 4, 4, 0.0},
        {"more columns than rows", 3, 5, 0.7},
        {"more rows than columns", 5, 3, -1.3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SUNMatrix ours = filled(c.rows, c.columns);
        SUNMatrix theirs = filled(c.rows, c.columns);
        // A return of 0 means the operations were installed. The next check shows that installing
        // them leaves the entries untouched.
        ASSERT_EQ(useContiguousDenseOps(ours), 0);
        ASSERT_TRUE(sameBits(ours, theirs));
        ASSERT_EQ(SUNMatScaleAddI(c.scale, ours), SUNMAT_SUCCESS);
        ASSERT_EQ(SUNMatScaleAddI(c.scale, theirs), SUNMAT_SUCCESS);
        EXPECT_TRUE(sameBits(ours, theirs));

        // CVODE saves its Jacobian into a clone and copies it back.
        SUNMatrix saved = SUNMatClone(ours);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(SUNDenseMatrix_Rows(saved), c.rows);
        EXPECT_EQ(SUNDenseMatrix_Columns(saved), c.columns);
        // The clone shares the installed function pointers with its source.
        EXPECT_EQ(saved->ops->copy, ours->ops->copy);
        EXPECT_EQ(saved->ops->scaleaddi, ours->ops->scaleaddi);
        // SUNMatCopy dispatches on its first argument, so this is the contiguous copy from ours
        // into saved.
        ASSERT_EQ(SUNMatCopy(ours, saved), SUNMAT_SUCCESS);
        EXPECT_TRUE(sameBits(saved, theirs));
        SUNMatrix restored = filled(c.rows, c.columns);
        // restored keeps SUNDIALS' own operations, but saved is the first argument, so the
        // contiguous copy writes into a plain matrix.
        ASSERT_EQ(SUNMatCopy(saved, restored), SUNMAT_SUCCESS);
        EXPECT_TRUE(sameBits(restored, theirs));

        // Cleared before a Jacobian: every entry +0, as SUNDIALS clears.
        EXPECT_EQ(saved->ops->zero, ours->ops->zero);
        ASSERT_EQ(SUNMatZero(saved), SUNMAT_SUCCESS);
        ASSERT_EQ(SUNMatZero(restored), SUNMAT_SUCCESS);
        // saved was cleared by the contiguous zero and restored by SUNDIALS' own, so equal bytes
        // mean both wrote +0 everywhere.
        EXPECT_TRUE(sameBits(saved, restored));

        SUNMatDestroy(restored);
        SUNMatDestroy(saved);
        SUNMatDestroy(ours);
        SUNMatDestroy(theirs);
    }
}

TEST_F(ContiguousDenseOps, CopyRefusesAnotherShape) {
    SUNMatrix source = filled(3, 3);
    ASSERT_EQ(useContiguousDenseOps(source), 0);
    const sunindextype shapes[][2] = {{3, 4}, {4, 3}, {2, 2}};
    for (const auto &shape : shapes) {
        SUNMatrix target = SUNDenseMatrix(shape[0], shape[1], context);
        // Zeroing the target first lets the check below see whether a refused copy wrote its first
        // entry.
        SUNMatZero(target);
        EXPECT_EQ(SUNMatCopy(source, target), SUNMAT_ILL_INPUT);
        EXPECT_EQ(SUNDenseMatrix_Data(target)[0], 0.0);
        SUNMatDestroy(target);
    }
    // A null matrix is reported with 1, not 0.
    EXPECT_EQ(useContiguousDenseOps(nullptr), 1);
    SUNMatDestroy(source);
}

} // namespace
