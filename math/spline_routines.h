#pragma once

// Interpolation routines over plain arrays of doubles (0-based, int counts).
// A failed check prints "\n<ROUTINE> - Fatal error!\n  <reason>\n" to standard
// output and returns without writing the output arrays; nothing throws and
// nothing ends the process.

namespace math {

// Sign of a * b as -1, 0 or 1 (0 when either is 0).
double pchst(double a, double b);

double r8_min(double a, double b);
double r8_max(double a, double b);

// Interval [t[*left], t[*right]] (0-based) used for tval: the first interval
// whose right end exceeds tval, the end intervals taking values outside. n >= 2.
void r8vec_bracket(int n, const double t[], double tval, int* left, int* right);

// Monotone piecewise cubic Hermite (PCHIP) derivatives d[0 .. n-1] of the data
// (x, f); x must strictly increase and n >= 2.
void spline_pchip_set(int n, const double x[], const double f[], double d[]);

// Evaluates the cubic Hermite piece on [x1, x2] with values f1, f2 and
// derivatives d1, d2 at the ne points xe into fe. next[0] counts points left of
// the piece and next[1] points right of it; both are still evaluated. Returns 0,
// -1 when ne < 1, -2 when x1 == x2.
int chfev(double x1, double x2, double f1, double f2, double d1, double d2, int ne, const double xe[],
          double fe[], int next[2]);

// Evaluates the piecewise cubic Hermite curve (x, f, d) at the ne points xe into
// fe; points outside the knots use the end cubics.
void spline_pchip_val(int n, const double x[], const double f[], const double d[], int ne, const double xe[],
                      double fe[]);

// Value and slope at tval of the piecewise-linear interpolant of (t, y), with
// linear extrapolation of the end segments.
void spline_linear_val(int n, const double t[], const double y[], double tval, double* yval, double* ypval);

}  // namespace math
