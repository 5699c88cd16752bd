#pragma once

#include <array>
#include <cstddef>

#include "math/vector.h"

namespace math {

// 4x4 matrix, row-major: element (r, c) is at index 4 * r + c. Acts on column
// vectors, so (A * B) * v applies B first. Colour matrices use the upper-left
// 3x3 block with (0, 0, 0, 1) as fourth row and column; the sixteen floats are
// also the layout of camera-pack matrices and of the four float4 rows on the GPU.
template <typename T>
struct matrix4 {
    std::array<T, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    // Default construction gives the identity.
    constexpr matrix4() = default;
    constexpr matrix4(T m00, T m01, T m02, T m03,
                      T m10, T m11, T m12, T m13,
                      T m20, T m21, T m22, T m23,
                      T m30, T m31, T m32, T m33)
        : m{m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33} {}

    static constexpr matrix4 identity() { return matrix4{}; }

    // diag(d.x, d.y, d.z, 1).
    static constexpr matrix4 diagonal(const vector3<T>& d) {
        return matrix4{d.x, 0, 0, 0, 0, d.y, 0, 0, 0, 0, d.z, 0, 0, 0, 0, 1};
    }

    constexpr T& operator()(std::size_t r, std::size_t c) { return m[4 * r + c]; }
    constexpr const T& operator()(std::size_t r, std::size_t c) const { return m[4 * r + c]; }

    // Flat access in memory order.
    constexpr T& operator[](std::size_t i) { return m[i]; }
    constexpr const T& operator[](std::size_t i) const { return m[i]; }
    constexpr T* data() { return m.data(); }
    constexpr const T* data() const { return m.data(); }

    constexpr matrix4 transposed() const {
        matrix4 t;
        for (std::size_t r = 0; r < 4; ++r)
            for (std::size_t c = 0; c < 4; ++c) t(r, c) = (*this)(c, r);
        return t;
    }

    // Full inverse, computed in double through the adjugate. The matrix must be
    // invertible; a singular one is not detected.
    matrix4 inverse() const;

    friend constexpr matrix4 operator*(const matrix4& a, const matrix4& b) {
        matrix4 p;
        for (std::size_t r = 0; r < 4; ++r)
            for (std::size_t c = 0; c < 4; ++c)
                p(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c) + a(r, 3) * b(3, c);
        return p;
    }

    // Applies the upper-left 3x3 block; the fourth column takes no part.
    friend constexpr vector3<T> operator*(const matrix4& a, const vector3<T>& v) {
        return vector3<T>{a(0, 0) * v.x + a(0, 1) * v.y + a(0, 2) * v.z,
                          a(1, 0) * v.x + a(1, 1) * v.y + a(1, 2) * v.z,
                          a(2, 0) * v.x + a(2, 1) * v.y + a(2, 2) * v.z};
    }

    friend constexpr bool operator==(const matrix4&, const matrix4&) = default;
};

// White point of an RGB-to-XYZ matrix: the matrix applied to RGB (1, 1, 1).
template <typename T>
constexpr vector3<T> white_of(const matrix4<T>& rgb_to_xyz) {
    return rgb_to_xyz * vector3<T>{1, 1, 1};
}

static_assert(sizeof(matrix4<float>) == 16 * sizeof(float));

extern template struct matrix4<float>;

}  // namespace math
