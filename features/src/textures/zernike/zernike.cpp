#include "textures/zernike/zernike.h"

#include <cmath>
#include <cstdint>

#include "cmatrix.h"
#include "suite/host_call.hpp"

namespace {

constexpr int default_order = 15;
constexpr double machine_epsilon = 2.220446049250313e-16;
constexpr double pi = 3.141592653589793;

// Coefficients of the q-recursive recurrence
//   R(n, m) = (H3[n][m] / rho^2 + H2[n][m]) R(n, m + 2) + H1[n][m] R(n, m + 4),
// indexed [n][m]. They do not depend on the image, so one set serves the
// whole process.
struct RecurrenceTables {
  double H1[MAX_L][MAX_L];
  double H2[MAX_L][MAX_L];
  double H3[MAX_L][MAX_L];
};

RecurrenceTables compute_recurrence_tables() {
  RecurrenceTables t{};
  for (int n = 0; n < MAX_L; ++n) {
    for (int m = 0; m < n; ++m) {
      const double N = n;
      const double M = m;
      const double h3 = -4 * (M + 2) * (M + 1) / ((N + M + 2) * (N - M));
      const double h2 = h3 * (N + M + 4) * (N - M - 2) / (4 * (M + 3)) + (M + 2);
      t.H3[n][m] = h3;
      t.H2[n][m] = h2;
      t.H1[n][m] = (M + 4) * (M + 3) / 2 - (M + 4) * h2 + h3 * (N + M + 6) * (N - M - 4) / 8;
    }
  }
  return t;
}

// Filled on first use and kept for the life of the process.
const RecurrenceTables& recurrence_tables() {
  static const RecurrenceTables tables = compute_recurrence_tables();
  return tables;
}

int highest_order(double order) {
  if (!(order > 0)) return default_order;
  // Checked before the conversion, which would be undefined far out of range.
  SUITE_ASSERT(order < MAX_L, "L < MAX_L");
  return static_cast<int>(order);
}

struct Centroid {
  double x;
  double y;
};

// Intensity centroid over every pixel, disc or not; columns in the outer
// loop, as the moment accumulation below.
Centroid intensity_centroid(const ImageMatrix& image, double& total) {
  const auto& plane = image.grey_plane;
  double sum = 0.0, sum_x = 0.0, sum_y = 0.0;
  for (std::uint32_t x = 0; x < image.width; ++x) {
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const double v = plane(y, x);
      sum += v;
      sum_x += x * v;
      sum_y += y * v;
    }
  }
  total = sum;
  return {sum_x / sum, sum_y / sum};
}

// Real and imaginary parts of the moments, [n][m] for m <= n <= L.
struct MomentAccumulators {
  double re[MAX_L][MAX_L];
  double im[MAX_L][MAX_L];
};

// Adds one pixel at (X, Y) in disc coordinates, radius rho, weight f (its
// share of the total intensity), to every moment of order up to L. Powers of
// rho and the harmonics cos(m theta), sin(m theta) come from recurrences, so
// the only transcendental call per pixel is the square root taken by the
// caller.
void accumulate_pixel(const RecurrenceTables& t, int L, double X, double Y, double rho, double f,
                      MomentAccumulators& acc) {
  double P[MAX_L + 1];
  double C[MAX_L + 1];
  double S[MAX_L + 1];
  P[0] = 1.0;
  for (int k = 1; k <= L; ++k) P[k] = rho * P[k - 1];
  C[0] = 1.0;
  S[0] = 0.0;
  C[1] = X / rho;
  S[1] = Y / rho;
  for (int k = 1; k < L; ++k) {
    C[k + 1] = C[k] * C[1] - S[k] * S[1];
    S[k + 1] = S[k] * C[1] + C[k] * S[1];
  }
  const double rho2 = rho * rho;

  for (int n = 0; n <= L; ++n) {
    const double w = (n + 1) * f / pi;
    double R_m2 = 0.0;  // R(n, m + 2)
    double R_m4 = 0.0;  // R(n, m + 4)
    for (int m = n; m >= 0; m -= 2) {
      double R;
      if (m == n) {
        R = P[n];
      } else if (m == n - 2) {
        R = n * P[n] - (n - 1) * P[n - 2];
      } else {
        R = (t.H3[n][m] / rho2 + t.H2[n][m]) * R_m2 + t.H1[n][m] * R_m4;
      }
      acc.re[n][m] += w * R * C[m];
      acc.im[n][m] -= w * R * S[m];
      R_m4 = R_m2;
      R_m2 = R;
    }
  }
}

}  // namespace

void computeZernikeMoments(const ImageMatrix& image, double order, double radius, double* values, int& count) {
  const int L = highest_order(order);
  const double D = radius == 0 ? static_cast<double>(image.width < image.height ? image.width : image.height) : radius;

  double total = 0.0;
  const Centroid centre = intensity_centroid(image, total);
  const RecurrenceTables& tables = recurrence_tables();

  MomentAccumulators acc;
  for (int n = 0; n <= L; ++n) {
    for (int m = 0; m <= n; ++m) acc.re[n][m] = acc.im[n][m] = 0.0;
  }

  const auto& plane = image.grey_plane;
  for (std::uint32_t x = 0; x < image.width; ++x) {
    const double X = (x - centre.x) / D;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const double Y = (y - centre.y) / D;
      const double rho = std::sqrt(X * X + Y * Y);
      // The centre has no angle; a pixel exactly on the circle is kept.
      // A NaN rho (zero total intensity) passes, so every moment becomes NaN.
      if (rho < machine_epsilon || rho > 1) continue;
      accumulate_pixel(tables, L, X, Y, rho, plane(y, x) / total, acc);
    }
  }

  int written = 0;
  for (int n = 0; n <= L; ++n) {
    for (int m = n % 2; m <= n; m += 2) {
      values[written++] = std::sqrt(acc.re[n][m] * acc.re[n][m] + acc.im[n][m] * acc.im[n][m]);
    }
  }
  count = written;
}
