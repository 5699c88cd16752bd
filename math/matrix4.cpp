/*
 * Inverts a 4x4 matrix through its adjugate. Twelve 2x2 determinants are formed first and reused
 * by the sixteen cofactors; four of those give the determinant, whose reciprocal scales the
 * transposed cofactors. Values stay in double until the final casts.
 */
#include "math/matrix4.h"

namespace math {

template <typename T>
matrix4<T> matrix4<T>::inverse() const {
    // Widened before any arithmetic, so the cancelling subtractions below lose less precision than
    // they would in float.
    const double a00 = m[0], a01 = m[1], a02 = m[2], a03 = m[3];
    const double a10 = m[4], a11 = m[5], a12 = m[6], a13 = m[7];
    const double a20 = m[8], a21 = m[9], a22 = m[10], a23 = m[11];
    const double a30 = m[12], a31 = m[13], a32 = m[14], a33 = m[15];

    // 2x2 sub-determinants of rows 0-1 (s) and rows 2-3 (t), named by their columns.
    const double s01 = a00 * a11 - a01 * a10;
    const double s02 = a00 * a12 - a02 * a10;
    const double s03 = a00 * a13 - a03 * a10;
    const double s12 = a01 * a12 - a02 * a11;
    const double s13 = a01 * a13 - a03 * a11;
    const double s23 = a02 * a13 - a03 * a12;
    const double t01 = a20 * a31 - a21 * a30;
    const double t02 = a20 * a32 - a22 * a30;
    const double t03 = a20 * a33 - a23 * a30;
    const double t12 = a21 * a32 - a22 * a31;
    const double t13 = a21 * a33 - a23 * a31;
    const double t23 = a22 * a33 - a23 * a32;

    // Cofactors C(r, c): signed minors of element (r, c).
    const double c00 = a11 * t23 - a12 * t13 + a13 * t12;
    const double c01 = -(a10 * t23 - a12 * t03 + a13 * t02);
    const double c02 = a10 * t13 - a11 * t03 + a13 * t01;
    const double c03 = -(a10 * t12 - a11 * t02 + a12 * t01);
    const double c10 = -(a01 * t23 - a02 * t13 + a03 * t12);
    const double c11 = a00 * t23 - a02 * t03 + a03 * t02;
    const double c12 = -(a00 * t13 - a01 * t03 + a03 * t01);
    const double c13 = a00 * t12 - a01 * t02 + a02 * t01;
    const double c20 = a31 * s23 - a32 * s13 + a33 * s12;
    const double c21 = -(a30 * s23 - a32 * s03 + a33 * s02);
    const double c22 = a30 * s13 - a31 * s03 + a33 * s01;
    const double c23 = -(a30 * s12 - a31 * s02 + a32 * s01);
    const double c30 = -(a21 * s23 - a22 * s13 + a23 * s12);
    const double c31 = a20 * s23 - a22 * s03 + a23 * s02;
    const double c32 = -(a20 * s13 - a21 * s03 + a23 * s01);
    const double c33 = a20 * s12 - a21 * s02 + a22 * s01;

    // Expansion along the first column.
    const double det = a00 * c00 + a10 * c10 + a20 * c20 + a30 * c30;
    // With that diagonal det is 2 * 20 = 40, so element (0, 0) becomes 20 / 40 = 0.5. A zero det
    // gives infinities or NaN.
    const double r = 1.0 / det;

    // Adjugate (transposed cofactors) over the determinant, rounded once.
    return matrix4<T>{
        static_cast<T>(c00 * r), static_cast<T>(c10 * r), static_cast<T>(c20 * r), static_cast<T>(c30 * r),
        static_cast<T>(c01 * r), static_cast<T>(c11 * r), static_cast<T>(c21 * r), static_cast<T>(c31 * r),
        static_cast<T>(c02 * r), static_cast<T>(c12 * r), static_cast<T>(c22 * r), static_cast<T>(c32 * r),
        static_cast<T>(c03 * r), static_cast<T>(c13 * r), static_cast<T>(c23 * r), static_cast<T>(c33 * r)};
}

// The body of inverse() is visible only here, so another element type needs its own instantiation
// line.
template struct matrix4<float>;

}  // namespace math
