// Two-dimensional table values and the bivariate Akima surface.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "files/table_interpolation.h"
#include "support/modelica_utilities.h"

namespace {

// Coefficients of a^p b^q, p, q = 0..3, of one patch (the constant term 0).
struct PatchPowers {
    double c[4][4];
};

// Coefficients are stored with the highest power first. Index 0 is a^3 b^3, index 3 is a^3 and
// index 14 is b. Index 15, the constant term, is never used, because the value at the patch corner
// comes from the table.
int patchIndex(int p, int q) { return (3 - p) * 4 + (3 - q); }

// Unpacks the stored coefficients into a [p][q] grid, so derivatives can loop over the powers.
PatchPowers powersOf(const BicubicPatch &patch) {
    PatchPowers w{};
    for (int p = 0; p <= 3; ++p)
        for (int q = 0; q <= 3; ++q)
            if (p != 0 || q != 0) w.c[p][q] = patch.c[patchIndex(p, q)];
    return w;
}

// Horner evaluation in b for each power of a, then in a. The result is the change from the patch's
// corner value, so callers add z(i, j).
double patchValue(const BicubicPatch &patch, double a, double b) {
    const double *c = patch.c;
    double p3 = ((c[0] * b + c[1]) * b + c[2]) * b + c[3];
    double p2 = ((c[4] * b + c[5]) * b + c[6]) * b + c[7];
    double p1 = ((c[8] * b + c[9]) * b + c[10]) * b + c[11];
    double p0 = ((c[12] * b + c[13]) * b + c[14]) * b;
    return ((p3 * a + p2) * a + p1) * a + p0;
}

// d^(da+db) P / da^da db^db at (a, b) for da, db in {0, 1}.
double patchDerivative(const BicubicPatch &patch, int da, int db, double a, double b) {
    PatchPowers w = powersOf(patch);
    double sum = 0;
    for (int p = da; p <= 3; ++p)
        for (int q = db; q <= 3; ++q) {
            // Differentiating a^p multiplies by p and lowers the power by one. Since pow(x, 0) is
            // 1, the term with p = da keeps its coefficient even at a = 0. Example: a term w*a^2*b
            // gives 2*w*a for da = db = 1.
            double f = w.c[p][q] * (da ? p : 1) * (db ? q : 1);
            sum += f * std::pow(a, p - da) * std::pow(b, q - db);
        }
    return sum;
}

// Coefficient rows of the cubic Hermite on [0, h] from (f0, f1, f0', f1').
void hermiteMatrix(double h, double M[4][4]) {
    // Row p gives the coefficient of d^p as a combination of f0, f1, f0' and f1'. Example: h=1,
    // f0=0, f1=1 and both slopes 0 give 3*d^2 - 2*d^3.
    double h2 = h * h, h3 = h2 * h;
    const double rows[4][4] = {{1, 0, 0, 0},
                               {0, 0, 1, 0},
                               {-3 / h2, 3 / h2, -2 / h, -1 / h},
                               {2 / h3, -2 / h3, 1 / h2, 1 / h2}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) M[i][j] = rows[i][j];
}

// Two extra values at each end of a line of values: the slopes continue
// their trend; equal abscissae leave the end value.
void extendLine(std::vector<double> &Z, size_t offset, size_t stride, const std::vector<double> &X, size_t N) {
    // The line's N values sit at positions 2..N+1 (offset + k*stride). This function fills
    // positions 0, 1, N+2 and N+3; L is the position of the last value.
    auto z = [&](size_t k) -> double & { return Z[offset + k * stride]; };
    size_t L = N + 1;
    // With two points, the extra values continue the single segment linearly: 1, 3 become -3, -1,
    // 1, 3, 5, 7.
    if (N == 2) {
        z(0) = 3 * z(2) - 2 * z(3);
        z(1) = 2 * z(2) - z(3);
        z(4) = 2 * z(3) - z(2);
        z(5) = 3 * z(3) - 2 * z(2);
        return;
    }
    if (X[2] - X[1] == 0 || X[3] - X[2] == 0 || X[4] - X[3] == 0) {
        z(1) = z(0) = z(2);
    } else {
        // Outward, the slopes change by S1 - S2 at each step: S2, S1, then 2*S1 - S2 and 3*S1 -
        // 2*S2. Example: S1=1, S2=2 give the outer slopes 0 and -1.
        double S1 = (z(3) - z(2)) / (X[3] - X[2]);
        double S2 = (z(4) - z(3)) / (X[4] - X[3]);
        z(1) = z(2) + (X[1] - X[2]) * (2 * S1 - S2);
        double S0 = (z(2) - z(1)) / (X[2] - X[1]);
        z(0) = z(1) + (X[0] - X[1]) * (S0 + S1 - S2);
    }
    if (X[L - 1] - X[L - 2] == 0 || X[L] - X[L - 1] == 0 || X[L + 1] - X[L] == 0) {
        z(L + 2) = z(L + 1) = z(L);
    } else {
        // Mirror of the left end, with T1 the last slope and T2 the one before it.
        double T1 = (z(L) - z(L - 1)) / (X[L] - X[L - 1]);
        double T2 = (z(L - 1) - z(L - 2)) / (X[L - 1] - X[L - 2]);
        z(L + 1) = z(L) + (X[L + 1] - X[L]) * (2 * T1 - T2);
        double T0 = (z(L + 1) - z(L)) / (X[L + 1] - X[L]);
        z(L + 2) = z(L + 1) + (X[L + 2] - X[L + 1]) * (T0 + T1 - T2);
    }
}

// Places the N abscissae at 2..N+1 and adds two at each end. With three or more points the outer
// spacings repeat the inner ones in mirror order: 0, 1, 3 get -2 and -3 in front, spacings 2 then
// 1 going outward. The far end is extended the same way.
std::vector<double> extendAbscissae(const double *x, size_t stride, size_t N) {
    std::vector<double> X(N + 4);
    for (size_t i = 0; i < N; ++i) X[i + 2] = x[i * stride];
    if (N == 2) {
        X[0] = 3 * X[2] - 2 * X[3];
        X[1] = 2 * X[2] - X[3];
        X[4] = 2 * X[3] - X[2];
        X[5] = 3 * X[3] - 2 * X[2];
    } else {
        double x0 = X[2], x1 = X[3], x2 = X[4];
        double l0 = X[N + 1], l1 = X[N], l2 = X[N - 1];
        X[0] = 2 * x0 - x2;
        X[1] = x0 + x1 - x2;
        X[N + 2] = l0 + l1 - l2;
        X[N + 3] = 2 * l0 - l2;
    }
    return X;
}

// Runs 1-D Akima on the N points along the one direction that has data. Each segment's d^3, d^2
// and d coefficients go into c[0..2] of one patch, the form lineValue evaluates. With alongU2 set,
// abscissae come from row 0 and values from row 1; otherwise they come from columns 0 and 1,
// starting at row 1.
BicubicPatch *onePointLine(const double *table, size_t nc, bool alongU2, size_t N) {
    // Two-column table of the N points along the one direction with data.
    std::vector<double> line(2 * N);
    for (size_t k = 0; k < N; ++k) {
        line[2 * k] = alongU2 ? table[k + 1] : table[(k + 1) * nc];
        line[2 * k + 1] = alongU2 ? table[nc + k + 1] : table[(k + 1) * nc + 1];
    }
    const int32_t column = 2;
    SplineSegment *segments = akimaCoefficients(line.data(), N, 2, &column, 1);
    if (segments == nullptr) return nullptr;
    BicubicPatch *patches = static_cast<BicubicPatch *>(std::calloc(N - 1, sizeof(BicubicPatch)));
    if (patches != nullptr)
        for (size_t k = 0; k + 1 < N; ++k) {
            patches[k].c[0] = segments[k].c0;
            patches[k].c[1] = segments[k].c1;
            patches[k].c[2] = segments[k].c2;
        }
    // The segments are freed whether or not the patch array was allocated; a failed allocation
    // returns null.
    std::free(segments);
    return patches;
}

}  // namespace

// Row 0 from column 1 holds the u2 abscissae, column 0 from row 1 holds the u1 abscissae, and
// value (i, j) sits at (i+1, j+1). The result is (N1-1)*(N2-1) patches, or the 1-D form from
// onePointLine for a single data row or column. It is null when such a line has fewer than three
// points, or when memory runs out.
BicubicPatch *akimaPatches(const double *table, size_t rowCount, size_t columnCount) {
    if (table == nullptr || rowCount < 2 || columnCount < 2) return nullptr;
    size_t nc = columnCount;
    size_t N1 = rowCount - 1, N2 = columnCount - 1;
    try {
        if (rowCount == 2) return N2 >= 3 ? onePointLine(table, nc, true, N2) : nullptr;
        if (columnCount == 2) return N1 >= 3 ? onePointLine(table, nc, false, N1) : nullptr;
        std::vector<double> X = extendAbscissae(table + nc, nc, N1);
        std::vector<double> Y = extendAbscissae(table + 1, 1, N2);
        size_t W = N2 + 4;
        std::vector<double> Z((N1 + 4) * W);
        auto Zat = [&](size_t I, size_t J) -> double & { return Z[I * W + J]; };
        for (size_t i = 0; i < N1; ++i)
            for (size_t j = 0; j < N2; ++j) Zat(i + 2, j + 2) = table[(i + 1) * nc + j + 1];
        // Data rows are extended along u2 first. The pass along u1 then runs over all W columns,
        // including the four new ones, which fills the corners of the extended grid.
        for (size_t i = 0; i < N1; ++i) extendLine(Z, (i + 2) * W, 1, Y, N2);
        for (size_t J = 0; J < W; ++J) extendLine(Z, J, W, X, N1);

        // Derivative estimates at every data point.
        std::vector<double> zx(N1 * N2), zy(N1 * N2), zxy(N1 * N2);
        for (size_t i = 0; i < N1; ++i)
            for (size_t j = 0; j < N2; ++j) {
                size_t I = i + 2, J = j + 2;
                double A1 = (Zat(I - 1, J) - Zat(I - 2, J)) / (X[I - 1] - X[I - 2]);
                double A2 = (Zat(I, J) - Zat(I - 1, J)) / (X[I] - X[I - 1]);
                double A3 = (Zat(I + 1, J) - Zat(I, J)) / (X[I + 1] - X[I]);
                double A4 = (Zat(I + 2, J) - Zat(I + 1, J)) / (X[I + 2] - X[I + 1]);
                // A1..A4 are the four u1 slopes around node (I, J) and B1..B4 the u2 slopes; each
                // first derivative uses the same Akima weighting as in 1-D. When both weights are
                // zero the mean is taken and the weights become 1, so the cross derivative still
                // has a nonzero denominator.
                double wx2 = std::fabs(A4 - A3), wx3 = std::fabs(A2 - A1);
                double B1 = (Zat(I, J - 1) - Zat(I, J - 2)) / (Y[J - 1] - Y[J - 2]);
                double B2 = (Zat(I, J) - Zat(I, J - 1)) / (Y[J] - Y[J - 1]);
                double B3 = (Zat(I, J + 1) - Zat(I, J)) / (Y[J + 1] - Y[J]);
                double B4 = (Zat(I, J + 2) - Zat(I, J + 1)) / (Y[J + 2] - Y[J + 1]);
                double wy2 = std::fabs(B4 - B3), wy3 = std::fabs(B2 - B1);
                size_t at = i * N2 + j;
                if (wx2 + wx3 == 0) {
                    zx[at] = 0.5 * A3 + 0.5 * A2;
                    wx2 = wx3 = 1;
                } else {
                    zx[at] = (wx2 * A2 + wx3 * A3) / (wx2 + wx3);
                }
                if (wy2 + wy3 == 0) {
                    zy[at] = 0.5 * B3 + 0.5 * B2;
                    wy2 = wy3 = 1;
                } else {
                    zy[at] = (wy2 * B2 + wy3 * B3) / (wy2 + wy3);
                }
                // e22..e33 are the mixed differences of the four grid cells touching the node; zxy
                // weights them by products of the u1 and u2 weights.
                double e22 = (B2 - (Zat(I - 1, J) - Zat(I - 1, J - 1)) / (Y[J] - Y[J - 1])) / (X[I] - X[I - 1]);
                double e23 = (B3 - (Zat(I - 1, J + 1) - Zat(I - 1, J)) / (Y[J + 1] - Y[J])) / (X[I] - X[I - 1]);
                double e32 = ((Zat(I + 1, J) - Zat(I + 1, J - 1)) / (Y[J] - Y[J - 1]) - B2) / (X[I + 1] - X[I]);
                double e33 = ((Zat(I + 1, J + 1) - Zat(I + 1, J)) / (Y[J + 1] - Y[J]) - B3) / (X[I + 1] - X[I]);
                zxy[at] = (wx2 * (wy3 * e23 + wy2 * e22) + wx3 * (wy3 * e33 + wy2 * e32)) /
                          ((wy3 + wy2) * (wx3 + wx2));
            }

        BicubicPatch *patches = static_cast<BicubicPatch *>(std::calloc((N1 - 1) * (N2 - 1), sizeof(BicubicPatch)));
        if (patches == nullptr) return nullptr;
        for (size_t i = 0; i + 1 < N1; ++i)
            for (size_t j = 0; j + 1 < N2; ++j) {
                auto d = [&](const std::vector<double> &v, size_t di, size_t dj) { return v[(i + di) * N2 + j + dj]; };
                auto z = [&](size_t di, size_t dj) { return Zat(i + 2 + di, j + 2 + dj); };
                // Rows: value at a = 0, a = D1, d/da at 0, d/da at D1; columns likewise in b.
                double F[4][4] = {{z(0, 0), z(0, 1), d(zy, 0, 0), d(zy, 0, 1)},
                                  {z(1, 0), z(1, 1), d(zy, 1, 0), d(zy, 1, 1)},
                                  {d(zx, 0, 0), d(zx, 0, 1), d(zxy, 0, 0), d(zxy, 0, 1)},
                                  {d(zx, 1, 0), d(zx, 1, 1), d(zxy, 1, 0), d(zxy, 1, 1)}};
                // T = Ma*F turns the data in a into coefficients of a^p. Combining each T row with
                // row q of Mb does the same in b, giving the coefficient of a^p b^q.
                double Ma[4][4], Mb[4][4], T[4][4] = {};
                hermiteMatrix(X[i + 3] - X[i + 2], Ma);
                hermiteMatrix(Y[j + 3] - Y[j + 2], Mb);
                for (int p = 0; p < 4; ++p)
                    for (int s = 0; s < 4; ++s)
                        for (int k = 0; k < 4; ++k) T[p][s] += Ma[p][k] * F[k][s];
                // Patch (i, j) lands at i*(N2-1)+j, since columnCount-2 equals N2-1; table2DValue
                // computes the same index.
                BicubicPatch &patch = patches[i * (columnCount - 2) + j];
                for (int p = 0; p < 4; ++p)
                    for (int q = 0; q < 4; ++q) {
                        // The constant term is skipped, because patchValue measures from z(i, j).
                        if (p == 0 && q == 0) continue;
                        double c = 0;
                        for (int s = 0; s < 4; ++s) c += T[p][s] * Mb[q][s];
                        patch.c[patchIndex(p, q)] = c;
                    }
            }
        return patches;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

namespace {

const char *const kMonotone2D = "Bivariate monotone C1 interpolation is not implemented\n";

bool monotone(int32_t s) { return s == TABLE_FRITSCH_BUTLAND || s == TABLE_STEFFEN; }

// A 2-D table with data along one direction only: a 1-D table in that input.
double lineValue(ExternalCombiTable2D *o, bool alongU2, double u) {
    const double *t = o->table;
    size_t nc = o->columnCount;
    // n is the number of data points along the one direction. Row 0 or column 0 gives the
    // abscissae, and row 1 or column 1 the values.
    size_t n = alongU2 ? nc - 1 : o->rowCount - 1;
    auto x = [&](size_t k) { return alongU2 ? t[k + 1] : t[(k + 1) * nc]; };
    auto y = [&](size_t k) { return alongU2 ? t[nc + k + 1] : t[(k + 1) * nc + 1]; };
    const char *name = alongU2 ? "u2" : "u1";
    int32_t smooth = o->smoothness;
    double lo = x(0), hi = x(n - 1);
    // The patches here hold onePointLine's 1-D coefficients, with c[0], c[1] and c[2] multiplying
    // d^3, d^2 and d.
    auto cubic = [&](size_t r, double d) {
        const double *c = o->patches[r].c;
        return ((c[0] * d + c[1]) * d + c[2]) * d + y(r);
    };
    if (o->extrapolation == TABLE_PERIODIC) {
        if (!std::isfinite(u)) {
            ModelicaFormatError("The value %s (=%lf) of a periodic table is not a finite number.\n", name, u);
            return 0;
        }
        u = wrapIntoPeriod(u, lo, hi);
    } else if (u < lo || u > hi) {
        bool left = u < lo;
        switch (o->extrapolation) {
        case TABLE_HOLD:
            return left ? y(0) : y(n - 1);
        case TABLE_LAST_TWO_POINTS: {
            if (smooth == TABLE_LINEAR || smooth == TABLE_CONSTANT) {
                size_t r = left ? 0 : n - 2;
                return y(r) + (y(r + 1) - y(r)) * (u - x(r)) / (x(r + 1) - x(r));
            }
            if (smooth == TABLE_AKIMA) {
                if (o->patches == nullptr) return 0;
                if (left) return y(0) + o->patches[0].c[2] * (u - lo);
                const double *c = o->patches[n - 2].c;
                double d = hi - x(n - 2);
                // The right end continues along the last segment's slope at its full width d.
                return y(n - 1) + ((3 * c[0] * d + 2 * c[1]) * d + c[2]) * (u - hi);
            }
            ModelicaError(monotone(smooth) ? kMonotone2D : "Unknown smoothness kind\n");
            return 0;
        }
        case TABLE_NO_EXTRAPOLATION:
            ModelicaFormatError(
                "Extrapolation error: The value %s (=%lf) must be %s or equal\nthan the %s abscissa value %s "
                "(=%lf) defined in the table.\n",
                name, u, left ? "greater" : "less", left ? "minimum" : "maximum",
                left ? (alongU2 ? "u_min[2]" : "u_min[1]") : (alongU2 ? "u_max[2]" : "u_max[1]"), left ? lo : hi);
            return 0;
        default:
            ModelicaError("Unknown extrapolation kind\n");
            return 0;
        }
    }
    size_t r;
    if (alongU2) {
        // The column search starts just after the corner entry; the row search starts at row 1 and
        // steps by the row length. Each direction keeps its own hint.
        r = searchColumnInterval(t + 1, n, o->lastColumn, u);
        o->lastColumn = r;
    } else {
        r = searchRowInterval(t + nc, n, nc, o->lastRow, u);
        o->lastRow = r;
    }
    switch (smooth) {
    case TABLE_LINEAR:
        return y(r) + (y(r + 1) - y(r)) * (u - x(r)) / (x(r + 1) - x(r));
    case TABLE_CONSTANT:
        return u >= x(r + 1) ? y(r + 1) : y(r);
    case TABLE_AKIMA:
        return o->patches ? cubic(r, u - x(r)) : 0;
    default:
        ModelicaError(monotone(smooth) ? kMonotone2D : "Unknown smoothness kind\n");
        return 0;
    }
}

enum Where { Inside, Below, Above };

}  // namespace

// A 2x2 table has one value, returned for any input. A single data row or column is evaluated as a
// 1-D table in u2 or u1.
double table2DValue(ExternalCombiTable2D *o, double u1, double u2) {
    if (o == nullptr || o->table == nullptr) return 0;
    if (o->rowCount < 2 || o->columnCount < 2) return 0;
    const double *t = o->table;
    size_t nc = o->columnCount;
    if (o->rowCount == 2 && nc == 2) return t[nc + 1];
    if (o->rowCount == 2) return lineValue(o, true, u2);
    if (nc == 2) return lineValue(o, false, u1);

    size_t N1 = o->rowCount - 1, N2 = nc - 1;
    auto x = [&](size_t i) { return t[(i + 1) * nc]; };
    auto v = [&](size_t j) { return t[j + 1]; };
    auto z = [&](size_t i, size_t j) { return t[(i + 1) * nc + j + 1]; };
    int32_t smooth = o->smoothness, extra = o->extrapolation;
    if (extra == TABLE_PERIODIC) {
        if (!std::isfinite(u1) || !std::isfinite(u2)) {
            ModelicaFormatError("The values u1 (=%lf) and u2 (=%lf) of a periodic table must be finite numbers.\n",
                                u1, u2);
            return 0;
        }
        // Each input is wrapped into its own period, so afterwards both lie inside and only the
        // inside branch can apply.
        u1 = wrapIntoPeriod(u1, x(0), x(N1 - 1));
        u2 = wrapIntoPeriod(u2, v(0), v(N2 - 1));
    }
    // Outside its range an input uses the end interval (0 or N-2), so a or b can then be negative
    // or larger than the interval width.
    Where w1 = u1 < x(0) ? Below : (u1 > x(N1 - 1) ? Above : Inside);
    Where w2 = u2 < v(0) ? Below : (u2 > v(N2 - 1) ? Above : Inside);
    size_t i, j;
    if (w1 == Inside) {
        i = searchRowInterval(t + nc, N1, nc, o->lastRow, u1);
        o->lastRow = i;
    } else {
        i = w1 == Below ? 0 : N1 - 2;
    }
    if (w2 == Inside) {
        j = searchColumnInterval(t + 1, N2, o->lastColumn, u2);
        o->lastColumn = j;
    } else {
        j = w2 == Below ? 0 : N2 - 2;
    }
    double D1 = x(i + 1) - x(i), D2 = v(j + 1) - v(j);
    double a = u1 - x(i), b = u2 - v(j);
    auto bilinear = [&] {
        double t1 = a / D1, t2 = b / D2;
        // Bilinear in t1 = a/D1 and t2 = b/D2. For t1 or t2 beyond [0, 1] it extrapolates from the
        // end cell, which the last-two-points case relies on.
        return z(i, j) + t1 * (1 - t2) * (z(i + 1, j) - z(i, j)) + t2 * (z(i, j + 1) - z(i, j)) +
               t1 * t2 * (z(i + 1, j + 1) - z(i, j + 1));
    };
    // The patch pointer is formed only when patches exist; its index matches the layout of
    // akimaPatches.
    const BicubicPatch *patch = o->patches ? &o->patches[i * (nc - 2) + j] : nullptr;
    auto smoothnessFault = [&] {
        ModelicaError(monotone(smooth) ? kMonotone2D : "Unknown smoothness kind\n");
        return 0.0;
    };

    if (w1 == Inside && w2 == Inside) {
        switch (smooth) {
        case TABLE_LINEAR: return bilinear();
        case TABLE_AKIMA: return patch ? z(i, j) + patchValue(*patch, a, b) : 0;
        // As in 1-D, the next point is taken only when an input equals its last abscissa.
        case TABLE_CONSTANT: return z(i + (u1 >= x(i + 1) ? 1 : 0), j + (u2 >= v(j + 1) ? 1 : 0));
        default: return smoothnessFault();
        }
    }
    if (extra == TABLE_PERIODIC) return 0;   // cannot be outside after wrapping
    if (extra == TABLE_NO_EXTRAPOLATION) {
        static const char *const below1 =
            "Extrapolation error: The value u1 (=%lf) must be greater or equal\nthan the minimum abscissa value "
            "u_min[1] (=%lf) defined in the table.\n";
        static const char *const above1 =
            "Extrapolation error: The value u1 (=%lf) must be less or equal\nthan the maximum abscissa value "
            "u_max[1] (=%lf) defined in the table.\n";
        static const char *const below2 =
            "Extrapolation error: The value u2 (=%lf) must be greater or equal\nthan the minimum abscissa value "
            "u_min[2] (=%lf) defined in the table.\n";
        static const char *const above2 =
            "Extrapolation error: The value u2 (=%lf) must be less or equal\nthan the maximum abscissa value "
            "u_max[2] (=%lf) defined in the table.\n";
        double lim1 = w1 == Below ? x(0) : x(N1 - 1), lim2 = w2 == Below ? v(0) : v(N2 - 1);
        const char *f1 = w1 == Below ? below1 : above1;
        const char *f2 = w2 == Below ? below2 : above2;
        if (w1 != Inside && w2 != Inside) {
            // With both inputs outside, both messages are formatted and reported as one error,
            // each cut to at most 399 characters.
            char first[400], second[400];
            std::snprintf(first, sizeof first, f1, u1, lim1);
            std::snprintf(second, sizeof second, f2, u2, lim2);
            ModelicaFormatError("%s%s", first, second);
        } else if (w1 != Inside) {
            ModelicaFormatError(f1, u1, lim1);
        } else {
            ModelicaFormatError(f2, u2, lim2);
        }
        return 0;
    }
    // ae and be are the patch offsets of the crossed edge (0 below the range, the interval width
    // above). ie and je are the matching end data indices.
    double ae = w1 == Above ? D1 : 0, be = w2 == Above ? D2 : 0;
    size_t ie = w1 == Above ? N1 - 1 : 0, je = w2 == Above ? N2 - 1 : 0;
    if (extra == TABLE_HOLD) {
        // Outside in both inputs, the corner value is held. Outside in one input, the value along
        // the held edge is interpolated in the other input.
        if (w1 != Inside && w2 != Inside) return z(ie, je);
        switch (smooth) {
        case TABLE_LINEAR:
            if (w1 == Inside) return z(i, je) + (z(i + 1, je) - z(i, je)) * a / D1;
            return z(ie, j) + (z(ie, j + 1) - z(ie, j)) * b / D2;
        case TABLE_AKIMA:
            if (patch == nullptr) return 0;
            return w1 == Inside ? z(i, j) + patchValue(*patch, a, be) : z(i, j) + patchValue(*patch, ae, b);
        case TABLE_CONSTANT:
            if (w1 == Inside) return z(i + (u1 >= x(i + 1) ? 1 : 0), je);
            return z(ie, j + (u2 >= v(j + 1) ? 1 : 0));
        default: return smoothnessFault();
        }
    }
    if (extra == TABLE_LAST_TWO_POINTS) {
        switch (smooth) {
        case TABLE_LINEAR:
        case TABLE_CONSTANT: return bilinear();
        case TABLE_AKIMA: {
            if (patch == nullptr) return 0;
            // With one input outside, the value on the crossed edge is extended by the derivative
            // across that edge times the distance past it. With both outside, a bilinear step from
            // the corner uses both first derivatives and the cross derivative there.
            if (w1 == Inside)
                return z(i, j) + patchValue(*patch, a, be) + patchDerivative(*patch, 0, 1, a, be) * (u2 - v(je));
            if (w2 == Inside)
                return z(i, j) + patchValue(*patch, ae, b) + patchDerivative(*patch, 1, 0, ae, b) * (u1 - x(ie));
            double da = u1 - x(ie), db = u2 - v(je);
            return z(ie, je) + patchDerivative(*patch, 1, 0, ae, be) * da + patchDerivative(*patch, 0, 1, ae, be) * db +
                   patchDerivative(*patch, 1, 1, ae, be) * da * db;
        }
        default: return smoothnessFault();
        }
    }
    ModelicaError("Unknown extrapolation kind\n");
    return 0;
}

// Fills the first u1 and first u2 abscissa, or zeros for a missing or too small table.
void table2DUmin(const ExternalCombiTable2D *o, double *result) {
    if (result == nullptr) return;
    result[0] = result[1] = 0;
    if (o == nullptr || o->table == nullptr || o->rowCount < 2 || o->columnCount < 2) return;
    result[0] = o->table[o->columnCount];
    result[1] = o->table[1];
}

void table2DUmax(const ExternalCombiTable2D *o, double *result) {
    if (result == nullptr) return;
    result[0] = result[1] = 0;
    if (o == nullptr || o->table == nullptr || o->rowCount < 2 || o->columnCount < 2) return;
    // The last u1 abscissa starts the last row; the last u2 abscissa ends row 0.
    result[0] = o->table[(o->rowCount - 1) * o->columnCount];
    result[1] = o->table[o->columnCount - 1];
}
