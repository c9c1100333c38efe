// The numeric operations that the Real and Integer array families share:
// outer product, diagonal and identity matrices, element-wise arithmetic,
// reductions, vector and matrix products, matrix powers, cross and skew.
// Every element operation goes through the family's add, sub, mul and neg, so
// Real arithmetic stays plain IEEE and Integer arithmetic wraps.
#pragma once

#include "arrays/array_family.h"

namespace array_family {

// ---- shape operations --------------------------------------------------------

template <class F>
typename F::Array outerProduct(typename F::Array a, typename F::Array b) {
    // The two rank checks come before any read of dims[0], so a matrix operand is reported rather
    // than read as a vector.
    ARRAY_CHECK(a.ndims == 1, "a.ndims==1", "Outerproduct require a vector as first argument", noArray<F>());
    ARRAY_CHECK(b.ndims == 1, "b.ndims==1", "Outerproduct require a vector as second argument", noArray<F>());
    // The result is row-major with a.dims[0] rows and b.dims[0] columns. For a 2-vector and a
    // 3-vector, element (1,2) sits at index 1*3+2 = 5.
    typename F::Array r = allocMatrix<F>(a.dims[0], b.dims[0]);
    // A null r.data from a failed allocation skips both loops, so the unfilled array is handed
    // back as it came.
    for (int i = 0; i < a.dims[0] && r.data; ++i)
        for (int j = 0; j < b.dims[0]; ++j) r.data[i * b.dims[0] + j] = F::mul(a.data[i], b.data[j]);
    return r;
}

template <class F>
typename F::Array diagonal(typename F::Array v) {
    using Element = typename F::Element;
    // v must be a vector of length n; the result is an n-by-n matrix with v along the diagonal and
    // the family's zero elsewhere.
    ARRAY_CHECK(v.ndims == 1, "a.ndims==1", "diagonal requires vector input", noArray<F>());
    const int n = v.dims[0];
    typename F::Array r = allocMatrix<F>(n, n);
    for (int i = 0; i < n && r.data; ++i)
        for (int j = 0; j < n; ++j) r.data[i * n + j] = i == j ? v.data[i] : Element(0);
    return r;
}

template <class F>
typename F::Array identity(int n) {
    using Element = typename F::Element;
    // The result is built element by element from the family's 0 and 1, so Real and Integer
    // matrices fill the same way.
    typename F::Array r = allocMatrix<F>(n, n);
    for (int i = 0; i < n && r.data; ++i)
        for (int j = 0; j < n; ++j) r.data[i * n + j] = i == j ? Element(1) : Element(0);
    return r;
}

// ---- element-wise arithmetic -------------------------------------------------

// res := a op b element by element, after the size checks (whose condition
// texts name the family's own size test).
template <class F, class Op>
typename F::Array combineInto(typename F::Array res, typename F::Array a, typename F::Array b, Op op,
                              const char *operandsMessage, const char *resultMessage) {
    // Checking a against b and then res against a makes all three share one size. On either
    // failure res is returned untouched after failNamed.
    if (!matching<F>(a, b)) {
        failNamed<F>("MatchingSizes(a,b)", operandsMessage);
        return res;
    }
    if (!matching<F>(res, a)) {
        failNamed<F>("MatchingSizes(res,a)", resultMessage);
        return res;
    }
    if (!res.data) return res;  // its storage could not be had (already reported)
    // The element count comes from a, which the checks above tie to both b and res.
    const int c = nrElements<F>(a);
    for (int i = 0; i < c; ++i) res.data[i] = op(a.data[i], b.data[i]);
    return res;
}

// res := op(a) element by element.
template <class F, class Op>
typename F::Array mapInto(typename F::Array res, typename F::Array a, Op op, const char *resultMessage) {
    // Only res against a is checked, since the operation has a single operand.
    if (!matching<F>(res, a)) {
        failNamed<F>("MatchingSizes(res,a)", resultMessage);
        return res;
    }
    if (!res.data) return res;
    const int c = nrElements<F>(a);
    for (int i = 0; i < c; ++i) res.data[i] = op(a.data[i]);
    return res;
}

template <class F>
typename F::Array addInto(typename F::Array res, typename F::Array a, typename F::Array b) {
    // The lambda defers to the family's add, so Integer sums wrap and Real sums follow IEEE.
    return combineInto<F>(
        res, a, b, [](typename F::Element x, typename F::Element y) { return F::add(x, y); },
        "Add of arrays require arguments of matching size", "Add of arrays require result of matching size");
}

template <class F>
typename F::Array subInto(typename F::Array res, typename F::Array a, typename F::Array b) {
    return combineInto<F>(
        res, a, b, [](typename F::Element x, typename F::Element y) { return F::sub(x, y); },
        "Subtract of arrays require arguments of matching size", "Subtract of arrays require result of matching size");
}

// The scalar is passed as the left factor of each F::mul. Results land in res, which must match
// a's size.
template <class F>
typename F::Array scaleInto(typename F::Array res, typename F::Array a, typename F::Element s) {
    return mapInto<F>(
        res, a, [s](typename F::Element x) { return F::mul(s, x); },
        "Array times scalar require result of matching size");
}

template <class F>
typename F::Array negateInto(typename F::Array res, typename F::Array a) {
    return mapInto<F>(
        res, a, [](typename F::Element x) { return F::neg(x); }, "Negating a matrix require result of matching size");
}

// ---- reductions ----------------------------------------------------------------

template <class F>
typename F::Element sum(typename F::Array a) {
    // An array with no elements gives the family's zero.
    const int c = nrElements<F>(a);
    typename F::Element s(0);
    for (int i = 0; i < c; ++i) s = F::add(s, a.data[i]);
    return s;
}

template <class F>
typename F::Element sumAbs(typename F::Array a) {
    const int c = nrElements<F>(a);
    typename F::Element s(0);
    // Negative and zero elements are subtracted and positive ones added, which accumulates
    // absolute values through the family's own operations.
    for (int i = 0; i < c; ++i) s = a.data[i] > 0 ? F::add(s, a.data[i]) : F::sub(s, a.data[i]);
    return s;
}

template <class F>
typename F::Element product(typename F::Array a) {
    const int c = nrElements<F>(a);
    // Starting from one means an empty array gives a product of 1.
    typename F::Element p(1);
    for (int i = 0; i < c; ++i) p = F::mul(p, a.data[i]);
    return p;
}

template <class F>
typename F::Element max(typename F::Array a) {
    const int c = nrElements<F>(a);
    // With no elements the loop does not run, so the family's maxOfNone is the result.
    typename F::Element m = F::maxOfNone;
    for (int i = 0; i < c; ++i)
        if (a.data[i] > m) m = a.data[i];
    return m;
}

template <class F>
typename F::Element min(typename F::Array a) {
    const int c = nrElements<F>(a);
    // Likewise, an empty array gives the family's minOfNone.
    typename F::Element m = F::minOfNone;
    for (int i = 0; i < c; ++i)
        if (a.data[i] < m) m = a.data[i];
    return m;
}

template <class F>
typename F::Element scalarProduct(typename F::Array a, typename F::Array b) {
    using Element = typename F::Element;
    // A check that comes back returns 0 in place of a product.
    ARRAY_CHECK(a.ndims == 1, "a.ndims==1", "Scalar product requires vector as first operand", Element(0));
    ARRAY_CHECK(b.ndims == 1, "b.ndims==1", "Scalar product requires vector as second operand", Element(0));
    ARRAY_CHECK(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]", "Scalar product requires vectors of matching size",
                Element(0));
    Element s(0);
    // Each term is F::mul of matching entries, and the terms are summed with F::add. For example,
    // (1,2,3)·(4,5,6) = 4+10+18 = 32.
    for (int i = 0; i < a.dims[0]; ++i) s = F::add(s, F::mul(a.data[i], b.data[i]));
    return s;
}

// ---- products ------------------------------------------------------------------

template <class F>
typename F::Array matMulInto(typename F::Array res, typename F::Array a, typename F::Array b) {
    // All six rank and size checks run before res.data is read, so a mismatched res is returned
    // without being written.
    ARRAY_CHECK(res.ndims == 2, "res.ndims==2", "Matrix multiply gives a matrix as result", res);
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "Matrix multiply requires that first operand is a matrix", res);
    ARRAY_CHECK(b.ndims == 2, "b.ndims==2", "Matrix multiply requires that second operand is a matrix", res);
    ARRAY_CHECK(res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]",
                "Matrix multiply requires that first dimension of result and first argument match", res);
    ARRAY_CHECK(res.dims[1] == b.dims[1], "res.dims[1]==b.dims[1]",
                "Matrix multiply requires that second dimension of result and second argument match", res);
    ARRAY_CHECK(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]",
                "Matrix multiply requires that inner dimensions of operands match", res);
    if (!res.data) return res;
    // a is m-by-inner and b is inner-by-n, all row-major. For a 2x3 and a 3x4, res[1*4+2] sums
    // a[1*3+k]*b[k*4+2] over k = 0..2.
    const int m = a.dims[0], inner = a.dims[1], n = b.dims[1];
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            typename F::Element s(0);
            for (int k = 0; k < inner; ++k) s = F::add(s, F::mul(a.data[i * inner + k], b.data[k * n + j]));
            res.data[i * n + j] = s;
        }
    return res;
}

template <class F>
typename F::Array matMul(typename F::Array a, typename F::Array b) {
    // The operands' ranks are checked before their sizes are read.
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "Matrix multiply requires that first operand is a matrix", noArray<F>());
    ARRAY_CHECK(b.ndims == 2, "b.ndims==2", "Matrix multiply requires that second operand is a matrix", noArray<F>());
    ARRAY_CHECK(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]",
                "Matrix multiply requires that inner dimensions of operands match", noArray<F>());
    // matMulInto repeats the checks on the freshly allocated result. If that allocation failed, it
    // returns the result without data.
    return matMulInto<F>(allocMatrix<F>(a.dims[0], b.dims[1]), a, b);
}

template <class F>
typename F::Array matVecInto(typename F::Array res, typename F::Array m, typename F::Array v) {
    // The copies give the check texts below the names a and b that they quote.
    const typename F::Array a = m, b = v;
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "Matrix times vector requires a matrix as first operand", res);
    ARRAY_CHECK(b.ndims == 1, "b.ndims==1", "Matrix times vector requires a vector as second operand", res);
    ARRAY_CHECK(res.ndims == 1, "res.ndims==1", "Matrix times vector gives a vector result", res);
    ARRAY_CHECK(res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]",
                "Matrix times vector: requires size(M*v,1)=size(M,1)", res);
    ARRAY_CHECK(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]", "Matrix times vector: requires size(M,2)==size(v,1)",
                res);
    if (!res.data) return res;
    const int rows = a.dims[0], cols = a.dims[1];
    // Each result entry is the dot product of row i of the matrix with the vector.
    for (int i = 0; i < rows; ++i) {
        typename F::Element s(0);
        for (int k = 0; k < cols; ++k) s = F::add(s, F::mul(a.data[i * cols + k], b.data[k]));
        res.data[i] = s;
    }
    return res;
}

template <class F>
typename F::Array matVec(typename F::Array m, typename F::Array v) {
    ARRAY_CHECK(m.ndims == 2, "a.ndims==2", "Matrix times vector requires a matrix as first operand", noArray<F>());
    // The result is sized from the matrix's row count. The remaining size checks are left to
    // matVecInto.
    return matVecInto<F>(allocVector<F>(m.dims[0]), m, v);
}

template <class F>
typename F::Array vecMatInto(typename F::Array res, typename F::Array v, typename F::Array m) {
    const typename F::Array a = v, b = m;
    ARRAY_CHECK(a.ndims == 1, "a.ndims==1", "Vector times matrix requires a vector as first operand", res);
    ARRAY_CHECK(b.ndims == 2, "b.ndims==2", "Vector times matrix requires a matrix as second operand", res);
    ARRAY_CHECK(res.ndims == 1, "res.ndims==1", "Vector times matrix gives a vector result", res);
    ARRAY_CHECK(res.dims[0] == b.dims[1], "res.dims[0]==b.dims[1]",
                "Vector times matrix: requires size(v*M,1)=size(M,2)", res);
    ARRAY_CHECK(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]", "Vector times matrix: requires size(v,1)=size(M,1)",
                res);
    if (!res.data) return res;
    const int rows = b.dims[0], cols = b.dims[1];
    // Entry j is the vector dotted with column j, reading b down a column with stride cols.
    for (int j = 0; j < cols; ++j) {
        typename F::Element s(0);
        for (int k = 0; k < rows; ++k) s = F::add(s, F::mul(a.data[k], b.data[k * cols + j]));
        res.data[j] = s;
    }
    return res;
}

template <class F>
typename F::Array vecMat(typename F::Array v, typename F::Array m) {
    // The operands' ranks are checked before their sizes are read.
    ARRAY_CHECK(v.ndims == 1, "a.ndims==1", "Vector times matrix requires a vector as first operand", noArray<F>());
    ARRAY_CHECK(m.ndims == 2, "b.ndims==2", "Vector times matrix requires a matrix as second operand", noArray<F>());
    // The result length is the matrix's column count, read only after both ranks are checked.
    return vecMatInto<F>(allocVector<F>(m.dims[1]), v, m);
}

template <class F>
typename F::Array matrixPower(typename F::Array a, int n) {
    // Only n >= 0 is accepted, so n = 0 passes the check and yields the identity.
    ARRAY_CHECK(n >= 0, "n>=0", "Matrices can only be raised to positive integer", noArray<F>());
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "Matrix raised to a positive integer requires a matrix as first operand",
                noArray<F>());
    ARRAY_CHECK(a.dims[0] == a.dims[1], "a.dims[0]==a.dims[1]",
                "Matrix raised to a positive integer requires a square matrix as first operand", noArray<F>());
    // With n = 1 the returned array is a itself, sharing a's data pointer.
    if (n == 1) return a;
    if (n == 0) return identity<F>(a.dims[0]);
    // Odd powers peel off one factor and even powers square the half power. For n = 5 this gives
    // a^4*a with a^4 = (a^2)^2, which takes three multiplications.
    if (n % 2) return matMul<F>(matrixPower<F>(a, n - 1), a);
    const typename F::Array h = matrixPower<F>(a, n / 2);
    return matMul<F>(h, h);
}

template <class F>
typename F::Array cross(typename F::Array x, typename F::Array y) {
    // Both operands must be 3-vectors; a failed check returns the empty array from noArray.
    ARRAY_CHECK((x.ndims == 1) && (y.ndims == 1), "(x.ndims==1)&&(y.ndims==1)", "cross requires vector input",
                noArray<F>());
    ARRAY_CHECK(x.dims[0] == 3, "x.dims[0]==3", "cross requires 3-vector input for first argument", noArray<F>());
    ARRAY_CHECK(y.dims[0] == 3, "y.dims[0]==3", "cross requires 3-vector input for second argument", noArray<F>());
    typename F::Array r = allocVector<F>(3);
    if (!r.data) return r;
    const typename F::Element *a = x.data, *b = y.data;
    // For x = (1,0,0) and y = (0,1,0) the three lines give (0,0,1).
    r.data[0] = F::sub(F::mul(a[1], b[2]), F::mul(a[2], b[1]));
    r.data[1] = F::sub(F::mul(a[2], b[0]), F::mul(a[0], b[2]));
    r.data[2] = F::sub(F::mul(a[0], b[1]), F::mul(a[1], b[0]));
    return r;
}

template <class F>
typename F::Array skew(typename F::Array x) {
    using Element = typename F::Element;
    ARRAY_CHECK(x.ndims == 1, "x.ndims==1", "skew requires vector input", noArray<F>());
    ARRAY_CHECK(x.dims[0] == 3, "x.dims[0]==3", "skew requires 3-vector input", noArray<F>());
    typename F::Array r = allocMatrix<F>(3, 3);
    if (!r.data) return r;
    const Element *v = x.data;
    // Row-major [[0,-x2,x1],[x2,0,-x0],[-x1,x0,0]], so skew(x) times y equals cross(x, y).
    const Element m[9] = {Element(0), F::neg(v[2]), v[1], v[2], Element(0), F::neg(v[0]), F::neg(v[1]), v[0],
                          Element(0)};
    // The finished matrix is copied into the allocated result only after r.data has been found
    // non-null.
    for (int i = 0; i < 9; ++i) r.data[i] = m[i];
    return r;
}

}  // namespace array_family
