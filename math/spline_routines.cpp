/*
 * Builds and evaluates curves through sorted knots held in arrays that the caller owns. For a
 * cubic curve, spline_pchip_set first turns the knots into one slope per knot. spline_pchip_val
 * then takes the same knots with those slopes, cuts the evaluation points into runs that share an
 * interval and passes each run to chfev. Linear curves take a separate path through r8vec_bracket
 * and need no preparation. Nothing is kept between calls, so the caller must pass matching arrays
 * each time.
 */
#include "math/spline_routines.h"

#include <cmath>
#include <iostream>

namespace math {

namespace {

// Only prints; the caller still has to return by itself.
void fatal(const char* routine, const char* reason) {
    std::cout << '\n' << routine << " - Fatal error!\n" << reason << '\n';
}

// The negated comparison also rejects a NaN knot. Fewer than two knots pass, so callers check the
// count separately.
bool strictly_increasing(int n, const double x[]) {
    for (int i = 1; i < n; ++i)
        if (!(x[i - 1] < x[i])) return false;
    return true;
}

}  // namespace

// Compares signs instead of multiplying, since a product such as 1e-300 * -1e-300 would underflow
// to zero and lose its sign.
double pchst(double a, double b) {
    if (a == 0.0 || b == 0.0) return 0.0;
    return (std::signbit(a) == std::signbit(b)) ? 1.0 : -1.0;
}

double r8_min(double a, double b) { return (a < b) ? a : b; }
double r8_max(double a, double b) { return (a < b) ? b : a; }

void r8vec_bracket(int n, const double t[], double tval, int* left, int* right) {
    // The last interval is the fallback and is not tested, so with n == 2 the loop is skipped and
    // the result is 0 and 1.
    for (int i = 1; i <= n - 2; ++i) {
        if (tval < t[i]) {
            *left = i - 1;
            *right = i;
            return;
        }
    }
    *left = n - 2;
    *right = n - 1;
}

void spline_pchip_set(int n, const double x[], const double f[], double d[]) {
    if (n < 2) {
        fatal("SPLINE_PCHIP_SET", "  Number of data points less than 2.");
        return;
    }
    if (!strictly_increasing(n, x)) {
        fatal("SPLINE_PCHIP_SET", "  X array not strictly increasing.");
        return;
    }

    double h1 = x[1] - x[0];
    double del1 = (f[1] - f[0]) / h1;
    if (n == 2) {
        d[0] = del1;
        d[1] = del1;
        return;
    }

    double h2 = x[2] - x[1];
    double del2 = (f[2] - f[1]) / h2;
    double hsum = h1 + h2;

    // Shape-preserving three-point formula at the first knot.
    d[0] = ((h1 + hsum) / hsum) * del1 - (h1 / hsum) * del2;
    // An end slope that opposes its own chord would make the curve leave the first knot in the
    // wrong direction, so it is flattened.
    if (pchst(d[0], del1) <= 0.0) {
        d[0] = 0.0;
    } else if (pchst(del1, del2) < 0.0 && std::fabs(d[0]) > std::fabs(3.0 * del1)) {
        d[0] = 3.0 * del1;
    }

    // Interior knots: Brodlie's weighted harmonic mean, 0 where the data turn or level off.
    for (int i = 1; i <= n - 2; ++i) {
        // The first pass reuses the values computed for the end knot. Later passes shift them
        // along, which leaves h1, h2, del1 and del2 describing the last two intervals for the
        // formula after the loop.
        if (i > 1) {
            h1 = h2;
            h2 = x[i + 1] - x[i];
            hsum = h1 + h2;
            del1 = del2;
            del2 = (f[i + 1] - f[i]) / h2;
        }
        d[i] = 0.0;
        if (pchst(del1, del2) > 0.0) {
            // w1 and w2 add up to 1, and the wider interval gets the larger weight.
            const double w1 = (hsum + h1) / (3.0 * hsum);
            const double w2 = (hsum + h2) / (3.0 * hsum);
            const double dmax = r8_max(std::fabs(del1), std::fabs(del2));
            const double dmin = r8_min(std::fabs(del1), std::fabs(del2));
            // Dividing by dmax first avoids multiplying the two slopes together. With equal widths
            // and slopes 1 and 3 this is 1 / (0.5 * 1/3 + 0.5 * 1) = 1.5.
            d[i] = dmin / (w1 * (del1 / dmax) + w2 * (del2 / dmax));
        }
    }

    // Three-point formula at the last knot.
    d[n - 1] = -(h2 / hsum) * del1 + ((h2 + hsum) / hsum) * del2;
    if (pchst(d[n - 1], del2) <= 0.0) {
        d[n - 1] = 0.0;
    } else if (pchst(del1, del2) < 0.0 && std::fabs(d[n - 1]) > std::fabs(3.0 * del2)) {
        d[n - 1] = 3.0 * del2;
    }
}

int chfev(double x1, double x2, double f1, double f2, double d1, double d2, int ne, const double xe[],
          double fe[], int next[2]) {
    if (ne < 1) {
        fatal("CHFEV", "  Number of evaluation points is less than 1.");
        std::cout << "  NE = " << ne << '\n';
        return -1;
    }
    const double h = x2 - x1;
    if (h == 0.0) {
        fatal("CHFEV", "  The interval [X1,X2] is of zero length.");
        return -2;
    }

    next[0] = 0;
    next[1] = 0;
    // Taking the minimum and maximum with 0 keeps the outside counts right when x2 lies left of x1
    // and h is negative.
    const double xmi = r8_min(0.0, h);
    const double xma = r8_max(0.0, h);

    const double delta = (f2 - f1) / h;
    const double del1 = (d1 - delta) / h;
    const double del2 = (d2 - delta) / h;
    // Coefficients of f1 + d1*s + c2*s^2 + c3*s^3, chosen so that the cubic reaches f2 with slope
    // d2 at s = h.
    const double c2 = -(2.0 * del1 + del2);
    const double c3 = (del1 + del2) / h;

    for (int j = 0; j < ne; ++j) {
        const double s = xe[j] - x1;
        fe[j] = ((s * c3 + c2) * s + d1) * s + f1;
        if (s < xmi) ++next[0];
        if (s > xma) ++next[1];
    }
    return 0;
}

void spline_pchip_val(int n, const double x[], const double f[], const double d[], int ne, const double xe[],
                      double fe[]) {
    if (n < 2) {
        fatal("SPLINE_PCHIP_VAL", "  Number of data points less than 2.");
        return;
    }
    if (!strictly_increasing(n, x)) {
        fatal("SPLINE_PCHIP_VAL", "  X array not strictly increasing.");
        return;
    }
    if (ne < 1) {
        fatal("SPLINE_PCHIP_VAL", "  Number of evaluation points less than 1.");
        return;
    }

    // Interval k is [x[k-1], x[k]]; first is the first point not yet evaluated.
    int first = 0;
    int k = 1;
    while (first < ne) {
        int j = first;
        // The last interval takes whatever points remain, including those beyond the last knot.
        if (k == n - 1) {
            j = ne;
        } else {
            while (j < ne && !(xe[j] >= x[k])) ++j;
        }

        // An empty run must not reach chfev, which treats zero points as an error.
        if (j > first) {
            int next[2] = {0, 0};
            if (chfev(x[k - 1], x[k], f[k - 1], f[k], d[k - 1], d[k], j - first, xe + first, fe + first, next) <
                0) {
                fatal("SPLINE_PCHIP_VAL", "  Error return from CHFEV.");
                return;
            }
            // Points right of x[k] belong here only in the last interval (extrapolation).
            if (next[1] != 0 && k < n - 1) {
                fatal("SPLINE_PCHIP_VAL", "  IR < N.");
                return;
            }
            // Points left of x[k-1] outside the first interval: the points are not
            // increasing, so back up to the interval of the first such point.
            if (next[0] != 0 && k > 1) {
                int left = first;
                while (left < j && !(xe[left] < x[k - 1])) ++left;
                if (left == j) {
                    fatal("SPLINE_PCHIP_VAL", "  Could not bracket the data point.");
                    return;
                }
                int m = 0;
                while (m < k && !(xe[left] < x[m])) ++m;
                // Results before left are final; those from left onward are computed again in
                // their proper interval.
                first = left;
                // m is the first knot above the point, which is also its interval number; 0 means
                // left of the first knot and becomes 1. With knots 0 to 4 and points 3.5, 0.2, the
                // scan reaches k = 4, then returns to k = 1 for 0.2.
                k = (m > 1) ? m : 1;
                continue;
            }
            first = j;
        }

        if (++k > n - 1) break;
    }
}

void spline_linear_val(int n, const double t[], const double y[], double tval, double* yval, double* ypval) {
    if (n < 2) {
        // Not a curve; a single knot is a constant.
        *yval = (n == 1) ? y[0] : 0.0;
        *ypval = 0.0;
        return;
    }
    int left = 0;
    int right = 1;
    r8vec_bracket(n, t, tval, &left, &right);
    const double dt = t[right] - t[left];
    // Knots are not checked here, so a repeated knot at either end can select a zero-width
    // interval; this avoids dividing by zero.
    if (dt == 0.0) {
        *yval = y[right];
        *ypval = 0.0;
        return;
    }
    *ypval = (y[right] - y[left]) / dt;
    *yval = (tval - t[left]) * (*ypval) + y[left];
}

}  // namespace math
