#include "textures/eigenvalues.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernels/lanes.h"

namespace {

// Balancing: scale factors are powers of the radix, so scaling is exact.
constexpr double radix = 2.0;
constexpr double radix_squared = 4.0;
constexpr double sufficient_reduction = 0.95;

// Shifted QR: exceptional shifts break cycles that the standard shift can
// fall into; an eigenvalue that needs more iterations is given up.
constexpr int first_exceptional_iteration = 10;
constexpr int second_exceptional_iteration = 20;
constexpr int max_iterations = 30;
constexpr double exceptional_shift_factor = 0.75;
constexpr double exceptional_determinant_factor = -0.4375;

using Index = int;

double signed_magnitude(double magnitude, double sign_source) {
  return sign_source >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// Sum of the magnitudes of the Hessenberg part, the yardstick for negligible
// sub-diagonal elements between zero diagonal neighbours.
double hessenberg_norm(const SquareMatrix& a) {
  const Index n = static_cast<Index>(a.size());
  double norm = 0.0;
  for (Index i = 0; i < n; ++i) {
    for (Index j = std::max(i - 1, 0); j < n; ++j) norm += std::fabs(a(i, j));
  }
  return norm;
}

// Lowest row l <= last such that the block l..last is unreduced, setting the
// negligible sub-diagonal element that separates it to 0.
Index start_of_unreduced_block(SquareMatrix& a, Index last, double norm) {
  for (Index l = last; l >= 1; --l) {
    double s = std::fabs(a(l - 1, l - 1)) + std::fabs(a(l, l));
    if (s == 0.0) s = norm;
    if (std::fabs(a(l, l - 1)) + s == s) {
      a(l, l - 1) = 0.0;
      return l;
    }
  }
  return 0;
}

// Eigenvalues of the trailing 2 x 2 block [[y, .], [., x]] with w the product
// of its off-diagonal elements; shift is added back to both.
void store_pair(double x, double y, double w, double shift, double* real_parts, double* imag_parts) {
  const double p = 0.5 * (y - x);
  const double q = p * p + w;
  double z = std::sqrt(std::fabs(q));
  x += shift;
  if (q >= 0.0) {
    // Real pair: the root of larger magnitude directly, the other from the
    // product of the roots, which avoids cancellation.
    z = p + signed_magnitude(z, p);
    real_parts[0] = real_parts[1] = x + z;
    if (z != 0.0) real_parts[1] = x - w / z;
    imag_parts[0] = imag_parts[1] = 0.0;
  } else {
    real_parts[0] = real_parts[1] = x + p;
    imag_parts[0] = z;
    imag_parts[1] = -z;
  }
}

// Row part of a reflector step: with t = row0 + q row1 + r row2,
// row0 -= t hx, row1 -= t hy, row2 -= t hz, element by element.
void reflect_three_rows(double* row0, double* row1, double* row2, Index count, double q, double r, double hx,
                        double hy, double hz) {
  Index j = 0;
  for (; j + 2 <= count; j += 2) {
    const lanes2 a0 = load2(row0 + j), a1 = load2(row1 + j), a2 = load2(row2 + j);
    lanes2 t = a0 + q * a1;
    t += r * a2;
    store2(row2 + j, a2 - t * hz);
    store2(row1 + j, a1 - t * hy);
    store2(row0 + j, a0 - t * hx);
  }
  for (; j < count; ++j) {
    double t = row0[j] + q * row1[j];
    t += r * row2[j];
    row2[j] -= t * hz;
    row1[j] -= t * hy;
    row0[j] -= t * hx;
  }
}

void reflect_two_rows(double* row0, double* row1, Index count, double q, double hx, double hy) {
  Index j = 0;
  for (; j + 2 <= count; j += 2) {
    const lanes2 a0 = load2(row0 + j), a1 = load2(row1 + j);
    const lanes2 t = a0 + q * a1;
    store2(row1 + j, a1 - t * hy);
    store2(row0 + j, a0 - t * hx);
  }
  for (; j < count; ++j) {
    const double t = row0[j] + q * row1[j];
    row1[j] -= t * hy;
    row0[j] -= t * hx;
  }
}

// One Francis double-shift step on the unreduced block l..last, with the
// shifts given by their sum x + y and product x y - w. The step starts at the
// highest row m at which two consecutive small sub-diagonal elements let the
// bulge begin without disturbing the rows above.
void francis_double_step(SquareMatrix& a, Index l, Index last, double x, double y, double w) {
  Index m = last - 2;
  double p = 0.0, q = 0.0, r = 0.0;
  for (;; --m) {
    // First column of (H - s1)(H - s2) at rows m .. m + 2, divided by a(m+1, m).
    const double z = a(m, m);
    const double rr = x - z;
    const double ss = y - z;
    p = (rr * ss - w) / a(m + 1, m) + a(m, m + 1);
    q = a(m + 1, m + 1) - z - rr - ss;
    r = a(m + 2, m + 1);
    const double scale = std::fabs(p) + std::fabs(q) + std::fabs(r);
    p /= scale;
    q /= scale;
    r /= scale;
    if (m == l) break;
    const double u = std::fabs(a(m, m - 1)) * (std::fabs(q) + std::fabs(r));
    const double v = std::fabs(p) * (std::fabs(a(m - 1, m - 1)) + std::fabs(z) + std::fabs(a(m + 1, m + 1)));
    if (u + v == v) break;
  }
  // Clear what earlier bulges left below the sub-diagonal.
  for (Index i = m + 2; i <= last; ++i) {
    a(i, i - 2) = 0.0;
    if (i != m + 2) a(i, i - 3) = 0.0;
  }

  // Chase the bulge down with 3 x 3 (finally 2 x 2) Householder reflectors
  // I - (1, q, r)^T (x, y, z), applied to the rows and columns of the block.
  double scale = 0.0;
  for (Index k = m; k < last; ++k) {
    const bool three_rows = k != last - 1;
    if (k != m) {
      p = a(k, k - 1);
      q = a(k + 1, k - 1);
      r = three_rows ? a(k + 2, k - 1) : 0.0;
      scale = std::fabs(p) + std::fabs(q) + std::fabs(r);
      if (scale != 0.0) {
        p /= scale;
        q /= scale;
        r /= scale;
      }
    }
    const double s = signed_magnitude(std::sqrt(p * p + q * q + r * r), p);
    if (s == 0.0) continue;
    if (k == m) {
      // The negligible element above the bulge only changes sign.
      if (l != m) a(k, k - 1) = -a(k, k - 1);
    } else {
      a(k, k - 1) = -s * scale;
    }
    p += s;
    const double hx = p / s;
    const double hy = q / s;
    const double hz = r / s;
    q /= p;
    r /= p;

    if (three_rows) {
      reflect_three_rows(a.row(k) + k, a.row(k + 1) + k, a.row(k + 2) + k, last - k + 1, q, r, hx, hy, hz);
    } else {
      reflect_two_rows(a.row(k) + k, a.row(k + 1) + k, last - k + 1, q, hx, hy);
    }
    const Index last_row = std::min(last, k + 3);
    for (Index i = l; i <= last_row; ++i) {
      double* row = a.row(i);
      double t = hx * row[k] + hy * row[k + 1];
      if (three_rows) {
        t += hz * row[k + 2];
        row[k + 2] -= t * r;
      }
      row[k + 1] -= t * q;
      row[k] -= t;
    }
  }
}

// target[j] -= y * source[j] for j < count (distinct rows).
void subtract_multiple(double* target, double y, const double* source, Index count) {
  Index j = 0;
  for (; j + 2 <= count; j += 2) store2(target + j, load2(target + j) - y * load2(source + j));
  for (; j < count; ++j) target[j] -= y * source[j];
}

// a(r, m) += sum over t of y_t a(r, i_t), for every row r, each sum in
// ascending t. Four rows at a time keep four independent sums in flight.
void add_column_combination(SquareMatrix& a, Index m, const std::vector<Index>& columns,
                            const std::vector<double>& multipliers) {
  const Index n = static_cast<Index>(a.size());
  const std::size_t count = columns.size();
  if (count == 0) return;
  Index r = 0;
  for (; r + 4 <= n; r += 4) {
    double* r0 = a.row(r);
    double* r1 = a.row(r + 1);
    double* r2 = a.row(r + 2);
    double* r3 = a.row(r + 3);
    double v0 = r0[m], v1 = r1[m], v2 = r2[m], v3 = r3[m];
    for (std::size_t t = 0; t < count; ++t) {
      const Index i = columns[t];
      const double y = multipliers[t];
      v0 += y * r0[i];
      v1 += y * r1[i];
      v2 += y * r2[i];
      v3 += y * r3[i];
    }
    r0[m] = v0;
    r1[m] = v1;
    r2[m] = v2;
    r3[m] = v3;
  }
  for (; r < n; ++r) {
    double* row = a.row(r);
    double v = row[m];
    for (std::size_t t = 0; t < count; ++t) v += multipliers[t] * row[columns[t]];
    row[m] = v;
  }
}

}  // namespace

void balance_matrix(SquareMatrix& a) {
  const std::size_t n = a.size();
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      double c = 0.0;
      double r = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        c += std::fabs(a(j, i));
        r += std::fabs(a(i, j));
      }
      if (c == 0.0 || r == 0.0) continue;
      double f = 1.0;
      const double s = c + r;
      while (c < r / radix) {
        f *= radix;
        c *= radix_squared;
      }
      while (c > r * radix) {
        f *= 1.0 / radix;
        c *= 1.0 / radix_squared;
      }
      if ((c + r) / f < sufficient_reduction * s) {
        changed = true;
        const double g = 1.0 / f;
        double* row = a.row(i);
        for (std::size_t j = 0; j < n; ++j) row[j] *= g;
        for (std::size_t j = 0; j < n; ++j) a(j, i) *= f;
      }
    }
  }
}

void reduce_to_hessenberg(SquareMatrix& a) {
  const Index n = static_cast<Index>(a.size());
  std::vector<Index> rows;
  std::vector<double> multipliers;
  rows.reserve(a.size());
  multipliers.reserve(a.size());
  for (Index m = 1; m + 1 < n; ++m) {
    // Pivot: the largest element of column m - 1 at or below row m.
    double pivot = 0.0;
    Index pivot_row = m;
    for (Index j = m; j < n; ++j) {
      if (std::fabs(a(j, m - 1)) > std::fabs(pivot)) {
        pivot = a(j, m - 1);
        pivot_row = j;
      }
    }
    if (pivot_row != m) {
      for (Index j = m - 1; j < n; ++j) std::swap(a(pivot_row, j), a(m, j));
      for (Index j = 0; j < n; ++j) std::swap(a(j, pivot_row), a(j, m));
    }
    if (pivot == 0.0) continue;
    // A <- L^-1 A L with L = I + sum_i y_i e_i e_m^T: first every row
    // i -= y_i row m, then column m += sum_i y_i column i. The elementary
    // factors commute, so this is the same similarity as applying them one
    // at a time, and it runs along the rows.
    rows.clear();
    multipliers.clear();
    for (Index i = m + 1; i < n; ++i) {
      const double y = a(i, m - 1);
      if (y == 0.0) continue;
      rows.push_back(i);
      multipliers.push_back(y / pivot);
      a(i, m - 1) = 0.0;
      subtract_multiple(a.row(i) + m, multipliers.back(), a.row(m) + m, n - m);
    }
    add_column_combination(a, m, rows, multipliers);
  }
}

bool hessenberg_eigenvalues(SquareMatrix& a, std::vector<double>& real_parts,
                            std::vector<double>& imag_parts) {
  const Index n = static_cast<Index>(a.size());
  real_parts.assign(a.size(), 0.0);
  imag_parts.assign(a.size(), 0.0);
  const double norm = hessenberg_norm(a);
  double shift = 0.0;  // sum of the exceptional shifts taken off the diagonal
  Index last = n - 1;
  while (last >= 0) {
    int iterations = 0;
    for (;;) {
      const Index l = start_of_unreduced_block(a, last, norm);
      double x = a(last, last);
      if (l == last) {
        real_parts[last] = x + shift;
        imag_parts[last] = 0.0;
        last -= 1;
        break;
      }
      double y = a(last - 1, last - 1);
      double w = a(last, last - 1) * a(last - 1, last);
      if (l == last - 1) {
        store_pair(x, y, w, shift, &real_parts[last - 1], &imag_parts[last - 1]);
        last -= 2;
        break;
      }
      if (iterations == max_iterations) return false;
      if (iterations == first_exceptional_iteration || iterations == second_exceptional_iteration) {
        shift += x;
        for (Index i = 0; i <= last; ++i) a(i, i) -= x;
        const double s = std::fabs(a(last, last - 1)) + std::fabs(a(last - 1, last - 2));
        x = y = exceptional_shift_factor * s;
        w = exceptional_determinant_factor * s * s;
      }
      ++iterations;
      francis_double_step(a, l, last, x, y, w);
    }
  }
  return true;
}
