/*
 * Evaluates curves through control points in three ways. The PCHIP curve does its work up front,
 * turning knots into derivatives and then into an even table that eval interpolates, so its
 * setters must rebuild that table. The constrained cubic keeps nothing beyond the points and
 * derives slopes and coefficients on every call. The linear curve keeps double copies of the knots
 * and hands the segment work to a shared routine. In all three, eval maps the argument first and
 * gives (0, 0) when there are no points.
 */
#include "math/spline.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "math/spline_routines.h"

namespace math {

namespace {

// The classic locale keeps the decimal point a dot whatever the global locale is. Points (0, 0.5)
// and (1, 0.25) give "00.510.25".
template <typename T>
std::string points_to_string(const std::vector<vector2<T>>& points) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (const vector2<T>& p : points) {
        out.unsetf(std::ios_base::floatfield);
        out.precision(3);
        out << p.x << p.y;
    }
    return out.str();
}

template <typename T>
void fill_knots(const std::vector<vector2<T>>& points, std::vector<double>& x, std::vector<double>& y) {
    x.resize(points.size());
    y.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        x[i] = static_cast<double>(points[i].x);
        y[i] = static_cast<double>(points[i].y);
    }
}

// Table index for a fractional position, limited to [0, count - 1]; NaN gives 0.
std::size_t table_index(float u, std::size_t count) {
    // Written as a negated test so that NaN lands here too; converting NaN or a negative float to
    // an unsigned index would be undefined. The count must be at least 1, or count - 1 wraps.
    if (!(u > 0.0f)) return 0;
    if (u >= static_cast<float>(count - 1)) return count - 1;
    return static_cast<std::size_t>(u);
}

}  // namespace

template <typename T>
void abstract_spline<T>::set_boundaries(T lower, T upper) {
    lower_ = lower;
    upper_ = upper;
}

template <typename T>
void abstract_spline<T>::set_control_points(const std::vector<vector2<T>>& points) {
    // A curve may be handed its own control_points(); the copy is then skipped but the count is
    // still refreshed.
    if (&points != &control_points_) control_points_ = points;
    point_count_ = control_points_.size();
}

// --- PCHIP -------------------------------------------------------------------

template <typename T>
void pchip_spline<T>::set_boundaries(T lower, T upper) {
    abstract_spline<T>::set_boundaries(lower, upper);
    // Without points there is nothing to sample yet; the stored boundaries are used once
    // set_control_points builds the table.
    if (!this->control_points_.empty()) init_spline();
}

template <typename T>
void pchip_spline<T>::set_control_points(const std::vector<vector2<T>>& points) {
    // Order matters: the knots are filled from the stored points, and init_spline reads the knots.
    abstract_spline<T>::set_control_points(points);
    fill_knots(this->control_points_, knot_x_, knot_y_);
    init_spline();
}

template <typename T>
void pchip_spline<T>::init_spline() {
    const int n = static_cast<int>(this->point_count_);
    knot_derivatives_.resize(this->point_count_);
    spline_pchip_set(n, knot_x_.data(), knot_y_.data(), knot_derivatives_.data());

    sample_positions_.clear();
    sample_values_.resize(sample_count);
    const double lower = static_cast<double>(this->lower_);
    const double upper = static_cast<double>(this->upper_);
    // Dividing by count - 1 puts the last sample on the upper boundary: with 500 samples, i = 499
    // gives 499 / 499 = 1. A single sample divides by 1 instead of 0 and sits on the lower
    // boundary.
    const double last = sample_count > 1 ? static_cast<double>(sample_count - 1) : 1.0;
    for (std::uint32_t i = 0; i < sample_count; ++i)
        sample_positions_.push_back(lower + (upper - lower) * (static_cast<double>(i) / last));

    // Extrapolates with the end cubics where the boundaries reach past the knots.
    spline_pchip_val(n, knot_x_.data(), knot_y_.data(), knot_derivatives_.data(), static_cast<int>(sample_count),
                     sample_positions_.data(), sample_values_.data());
}

template <typename T>
vector2<T> pchip_spline<T>::eval(T t) const {
    const auto& points = this->control_points_;
    if (points.empty()) return {0, 0};
    const T x = this->map_argument(t);
    if (points.size() == 1) return {x, points[0].y};

    // The table is read only within what it actually holds.
    const std::size_t count = std::min<std::size_t>(sample_values_.size(), sample_positions_.size());
    // Moving from a curve copies the base part but takes the tables, so points can exist without
    // samples.
    if (count == 0) return {x, 0};

    // With boundaries 0 and 1 and 500 samples, x = 0.25 gives u = 124.75, so samples 124 and 125
    // are blended. Past the boundaries both indices clamp to the same end, which holds the curve
    // flat there. Equal boundaries make u infinite or NaN, and table_index still returns a valid
    // index.
    const T u = ((x - this->lower_) * static_cast<T>(sample_count - 1)) / (this->upper_ - this->lower_);
    const std::size_t a = table_index(std::floor(u), count);
    const std::size_t b = table_index(std::ceil(u), count);
    double y = sample_values_[a];
    // Equal indices mean an exact or clamped sample; the slope would then be 0 / 0.
    if (a != b) {
        const double slope = (sample_values_[b] - sample_values_[a]) / (sample_positions_[b] - sample_positions_[a]);
        y = sample_values_[a] + slope * (static_cast<double>(x) - sample_positions_[a]);
    }
    return {x, static_cast<T>(y)};
}

template <typename T>
std::string pchip_spline<T>::to_string() const {
    return points_to_string(this->control_points_);
}

// --- Constrained cubic -------------------------------------------------------

template <typename T>
T constrained_cubic_spline<T>::evaluate_slope(int i) const {
    const auto& p = this->control_points_;
    const int n = static_cast<int>(p.size());
    if (n < 2 || i < 0 || i >= n) return 0;

    // Two points: each end rule refers to the other end, so use the chord.
    if (n == 2) return (p[1].y - p[0].y) / (p[1].x - p[0].x);

    // This end slope makes the second derivative zero at the end knot. The recursion stops after
    // one step, because with three or more points the neighbour is an interior knot.
    if (i == 0) return T(3) * (p[1].y - p[0].y) / (T(2) * (p[1].x - p[0].x)) - evaluate_slope(1) / T(2);
    if (i == n - 1)
        return T(3) * (p[n - 1].y - p[n - 2].y) / (T(2) * (p[n - 1].x - p[n - 2].x)) - evaluate_slope(n - 2) / T(2);

    const T dx_left = p[i].x - p[i - 1].x;
    const T dy_left = p[i].y - p[i - 1].y;
    const T dx_right = p[i + 1].x - p[i].x;
    const T dy_right = p[i + 1].y - p[i].y;
    const T slope_left = dy_left / dx_left;
    const T slope_right = dy_right / dx_right;
    // Chords of opposite sign mean a peak or valley at this knot; a level tangent keeps the curve
    // from overshooting it.
    if (std::signbit(slope_left) != std::signbit(slope_right)) return 0;
    // A level neighbour makes the harmonic mean 0.
    if (dy_left == 0 || dy_right == 0) return 0;
    // The harmonic mean leans towards the flatter chord: slopes 1 and 3 give 2 / (1 + 1/3) = 1.5,
    // not 2.
    return T(2) / (dx_left / dy_left + dx_right / dy_right);
}

template <typename T>
vector2<T> constrained_cubic_spline<T>::eval(T t) const {
    const auto& p = this->control_points_;
    if (p.empty()) return {0, 0};
    const T x = this->map_argument(t);
    const std::size_t n = p.size();
    if (n == 1 || x <= p[0].x) return {x, p[0].y};
    if (x >= p[n - 1].x) return {x, p[n - 1].y};

    // First control point right of x; limited so that an unordered or NaN input stays in range.
    const auto right = std::upper_bound(p.begin(), p.end(), x, [](T v, const vector2<T>& q) { return v < q.x; });
    // i is the right end of the interval and i - 1 the left, so i must be at least 1.
    const std::size_t i = std::clamp<std::size_t>(static_cast<std::size_t>(right - p.begin()), 1, n - 1);

    const T s1 = evaluate_slope(static_cast<int>(i));
    const T s0 = evaluate_slope(static_cast<int>(i - 1));
    const T x0 = p[i - 1].x;
    const T x1 = p[i].x;
    const T dx = x1 - x0;
    const T dy = p[i].y - p[i - 1].y;

    // Second derivatives at the interval's ends, then the cubic in absolute x.
    const T f2r = T(2) * (T(2) * s1 + s0) / dx - T(6) * dy / (dx * dx);
    const T f2l = T(-2) * (T(2) * s0 + s1) / dx + T(6) * dy / (dx * dx);
    const T k3 = (f2r - f2l) / (T(6) * dx);
    const T k2 = (x1 * f2l - x0 * f2r) / (T(2) * dx);
    const T k1 = (dy - (x1 * x1 - x0 * x0) * k2 - (::powf(x1, 3) - ::powf(x0, 3)) * k3) / dx;
    const T k0 = p[i - 1].y - x0 * k1 - x0 * x0 * k2 - ::powf(x0, 3) * k3;

    // Horner form with fused steps, rounding once per step. powf and fmaf work in float, which
    // matches the one instantiated type.
    const T y = ::fmaf(::fmaf(::fmaf(k3, x, k2), x, k1), x, k0);
    return {x, y};
}

template <typename T>
std::string constrained_cubic_spline<T>::to_string() const {
    return points_to_string(this->control_points_);
}

// --- Linear ------------------------------------------------------------------

template <typename T>
void linear_spline<T>::set_control_points(const std::vector<vector2<T>>& points) {
    abstract_spline<T>::set_control_points(points);
    fill_knots(this->control_points_, knot_x_, knot_y_);
}

template <typename T>
vector2<T> linear_spline<T>::eval(T t) const {
    const auto& p = this->control_points_;
    if (p.empty()) return {0, 0};
    const T x = this->map_argument(t);
    if (p.size() == 1) return p[0];
    // The sizes differ after a move, which empties the knot vectors while the copied points
    // remain.
    if (knot_x_.size() != p.size()) return {x, 0};  // knots moved away

    double y = 0;
    // The flat part below the first knot is settled here; the routine handles the rest, including
    // the extension past the last knot.
    if (knot_x_[0] > static_cast<double>(x)) {
        y = knot_y_[0];
    } else {
        double slope = 0;
        spline_linear_val(static_cast<int>(knot_x_.size()), knot_x_.data(), knot_y_.data(), static_cast<double>(x), &y,
                          &slope);
    }
    return {x, static_cast<T>(y)};
}

template class ispline<float>;
template class abstract_spline<float>;
template class pchip_spline<float>;
template class constrained_cubic_spline<float>;
template class linear_spline<float>;

}  // namespace math
