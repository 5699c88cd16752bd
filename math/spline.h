#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "math/vector.h"

namespace math {

// A curve y(x) over control points (x strictly increasing, in the caller's order).
template <typename T>
class ispline {
public:
    virtual ~ispline() = default;

    virtual vector2<T> operator()(T t) const = 0;
    // Returns (x, y): x is the argument after the normalized mapping, y the curve value.
    virtual vector2<T> eval(T t) const = 0;
    virtual void set_boundaries(T lower, T upper) = 0;
    virtual void set_control_points(const std::vector<vector2<T>>& points) = 0;
    virtual const std::vector<vector2<T>>& control_points() const = 0;
    // (lower, upper).
    virtual vector2<T> boundaries() const = 0;

protected:
    ispline() = default;
    ispline(const ispline&) = default;
    ispline& operator=(const ispline&) = default;
};

// Control points, boundaries and the normalized flag shared by every curve.
// Copied, never moved: a move of a curve copies this part.
template <typename T>
class abstract_spline : public ispline<T> {
public:
    abstract_spline() = default;
    abstract_spline(const abstract_spline&) = default;
    abstract_spline& operator=(const abstract_spline&) = default;
    ~abstract_spline() override = default;

    vector2<T> operator()(T t) const override { return this->eval(t); }
    vector2<T> eval(T t) const override = 0;
    void set_boundaries(T lower, T upper) override;
    void set_control_points(const std::vector<vector2<T>>& points) override;
    const std::vector<vector2<T>>& control_points() const override { return control_points_; }
    vector2<T> boundaries() const override { return {lower_, upper_}; }

    std::uint64_t point_count() const { return point_count_; }

protected:
    // With `normalized`, t in [0, 1] is mapped onto [lower, upper].
    T map_argument(T t) const { return normalized ? lower_ + (upper_ - lower_) * t : t; }

    std::vector<vector2<T>> control_points_;
    std::uint64_t point_count_ = 0;
    T lower_ = 0;
    T upper_ = 1;

public:
    bool normalized = false;
};

// Monotone piecewise cubic Hermite curve, evaluated from a table of
// `sample_count` samples spread evenly over the boundaries.
template <typename T>
class pchip_spline : public abstract_spline<T> {
public:
    vector2<T> eval(T t) const override;
    void set_boundaries(T lower, T upper) override;
    void set_control_points(const std::vector<vector2<T>>& points) override;

    // Rebuilds derivatives and samples; call after changing sample_count.
    void init_spline();
    // The control points as text, each number as %.3g writes it, no separators.
    std::string to_string() const;

private:
    std::vector<double> knot_x_;
    std::vector<double> knot_y_;
    std::vector<double> knot_derivatives_;
    std::vector<double> sample_values_;
    std::vector<double> sample_positions_;

public:
    // At least 2 whenever the curve has two or more points.
    std::uint32_t sample_count = 500;
};

// Constrained cubic curve (Kruger): knot slopes from the neighbouring chords,
// 0 where the curve changes direction; flat outside its end knots.
template <typename T>
class constrained_cubic_spline : public abstract_spline<T> {
public:
    vector2<T> eval(T t) const override;
    std::string to_string() const;
    // Slope at control point i.
    T evaluate_slope(int i) const;
};

// Piecewise-linear curve: flat below its first knot, the last segment extended
// above its last knot. Normalized by default.
template <typename T>
class linear_spline : public abstract_spline<T> {
public:
    linear_spline() { this->normalized = true; }

    vector2<T> eval(T t) const override;
    void set_control_points(const std::vector<vector2<T>>& points) override;

private:
    std::vector<double> knot_x_;
    std::vector<double> knot_y_;
};

extern template class ispline<float>;
extern template class abstract_spline<float>;
extern template class pchip_spline<float>;
extern template class constrained_cubic_spline<float>;
extern template class linear_spline<float>;

}  // namespace math
