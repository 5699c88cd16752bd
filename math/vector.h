/*
 * Provides pair and triple value types with component-wise arithmetic that can run in constant
 * expressions, except for length, which calls std::sqrt. The compound operators hold the
 * arithmetic; the binary ones take the vector operand they change by value, update that copy and
 * return it, so the caller's operands stay as they were. Components start at zero when no values
 * are given.
 */
#pragma once

#include <cmath>

namespace math {

// Two-component value: chromaticity (x, y), curve point (input, output) or range (low, high).
template <typename T>
struct vector2 {
    T x{};
    T y{};

    constexpr vector2() = default;
    constexpr vector2(T x_, T y_) : x(x_), y(y_) {}

    constexpr vector2& operator+=(const vector2& o) { x += o.x; y += o.y; return *this; }
    constexpr vector2& operator-=(const vector2& o) { x -= o.x; y -= o.y; return *this; }
    constexpr vector2& operator*=(T s) { x *= s; y *= s; return *this; }
    // There is no test for zero: IEEE floats then give infinities or NaN, while an integer T makes
    // the division undefined.
    constexpr vector2& operator/=(T s) { x /= s; y /= s; return *this; }

    T length() const { return std::sqrt(x * x + y * y); }

    friend constexpr vector2 operator+(vector2 a, const vector2& b) { return a += b; }
    friend constexpr vector2 operator-(vector2 a, const vector2& b) { return a -= b; }
    friend constexpr vector2 operator*(vector2 a, T s) { return a *= s; }
    friend constexpr vector2 operator*(T s, vector2 a) { return a *= s; }
    friend constexpr vector2 operator/(vector2 a, T s) { return a /= s; }
    // Compares components exactly, without tolerance, so a NaN component makes a value unequal
    // even to itself.
    friend constexpr bool operator==(const vector2&, const vector2&) = default;
};

// Three-component value: XYZ tristimulus, RGB or HSL triple, white point.
template <typename T>
struct vector3 {
    T x{};
    T y{};
    T z{};

    constexpr vector3() = default;
    constexpr vector3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

    constexpr vector3& operator+=(const vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    constexpr vector3& operator-=(const vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    constexpr vector3& operator*=(T s) { x *= s; y *= s; z *= s; return *this; }
    constexpr vector3& operator/=(T s) { x /= s; y /= s; z /= s; return *this; }

    // Squares are summed in T before the root: (1, 2, 2) gives sqrt(9) = 3.
    T length() const { return std::sqrt(x * x + y * y + z * z); }

    friend constexpr vector3 operator+(vector3 a, const vector3& b) { return a += b; }
    friend constexpr vector3 operator-(vector3 a, const vector3& b) { return a -= b; }
    friend constexpr vector3 operator*(vector3 a, T s) { return a *= s; }
    friend constexpr vector3 operator*(T s, vector3 a) { return a *= s; }
    friend constexpr vector3 operator/(vector3 a, T s) { return a /= s; }
    friend constexpr bool operator==(const vector3&, const vector3&) = default;
};

// Stops the build if padding or an extra member would break the tight packing of float components.
static_assert(sizeof(vector2<float>) == 2 * sizeof(float));
static_assert(sizeof(vector3<float>) == 3 * sizeof(float));

}  // namespace math
