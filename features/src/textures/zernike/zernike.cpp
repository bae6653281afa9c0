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

// Two pixels side by side, one per lane. Lane arithmetic is the same IEEE
// operation as the scalar one, so each lane holds exactly the value a
// one-pixel loop would compute.
typedef double lanes2 __attribute__((vector_size(16)));

// Adds up to two pixels, in lane order, to every moment of order up to L.
// Each pixel comes at (X, Y) in disc coordinates with radius rho and weight f
// (its share of the total intensity). Powers of rho and the harmonics
// cos(m theta), sin(m theta) come from recurrences, so the only
// transcendental call per pixel is the square root taken by the caller.
// The two terms are added to each accumulator one after the other, so every
// sum keeps the pixel order.
void accumulate_pixels(const RecurrenceTables& t, int L, lanes2 X, lanes2 Y, lanes2 rho, lanes2 f, int count,
                       MomentAccumulators& acc) {
  lanes2 P[MAX_L + 1];
  lanes2 C[MAX_L + 1];
  lanes2 S[MAX_L + 1];
  P[0] = lanes2{1.0, 1.0};
  for (int k = 1; k <= L; ++k) P[k] = rho * P[k - 1];
  C[0] = lanes2{1.0, 1.0};
  S[0] = lanes2{0.0, 0.0};
  C[1] = X / rho;
  S[1] = Y / rho;
  for (int k = 1; k < L; ++k) {
    C[k + 1] = C[k] * C[1] - S[k] * S[1];
    S[k + 1] = S[k] * C[1] + C[k] * S[1];
  }
  const lanes2 rho2 = rho * rho;

  for (int n = 0; n <= L; ++n) {
    const lanes2 w = static_cast<double>(n + 1) * f / pi;
    lanes2 R_m2 = {0.0, 0.0};  // R(n, m + 2)
    lanes2 R_m4 = {0.0, 0.0};  // R(n, m + 4)
    for (int m = n; m >= 0; m -= 2) {
      lanes2 R;
      if (m == n) {
        R = P[n];
      } else if (m == n - 2) {
        R = static_cast<double>(n) * P[n] - static_cast<double>(n - 1) * P[n - 2];
      } else {
        R = (t.H3[n][m] / rho2 + t.H2[n][m]) * R_m2 + t.H1[n][m] * R_m4;
      }
      const lanes2 wR = w * R;
      const lanes2 re = wR * C[m];
      const lanes2 im = wR * S[m];
      acc.re[n][m] += re[0];
      acc.im[n][m] -= im[0];
      if (count == 2) {
        acc.re[n][m] += re[1];
        acc.im[n][m] -= im[1];
      }
      R_m4 = R_m2;
      R_m2 = R;
    }
  }
}

// Collects the pixels inside the disc in scan order and hands them on in
// pairs; a last single pixel goes on its own.
class PixelStream {
 public:
  PixelStream(const RecurrenceTables& t, int L, MomentAccumulators& acc) : t_(t), L_(L), acc_(acc) {}
  void add(double X, double Y, double rho, double f) {
    X_[held_] = X;
    Y_[held_] = Y;
    rho_[held_] = rho;
    f_[held_] = f;
    if (++held_ == 2) flush();
  }
  void flush() {
    if (held_ == 0) return;
    if (held_ == 1) {
      // The idle lane repeats the pixel, so that it computes nothing invalid.
      X_[1] = X_[0];
      Y_[1] = Y_[0];
      rho_[1] = rho_[0];
      f_[1] = f_[0];
    }
    accumulate_pixels(t_, L_, lanes2{X_[0], X_[1]}, lanes2{Y_[0], Y_[1]}, lanes2{rho_[0], rho_[1]},
                      lanes2{f_[0], f_[1]}, held_, acc_);
    held_ = 0;
  }

 private:
  const RecurrenceTables& t_;
  int L_;
  MomentAccumulators& acc_;
  double X_[2], Y_[2], rho_[2], f_[2];
  int held_ = 0;
};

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
  PixelStream stream(tables, L, acc);
  for (std::uint32_t x = 0; x < image.width; ++x) {
    const double X = (x - centre.x) / D;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const double Y = (y - centre.y) / D;
      const double rho = std::sqrt(X * X + Y * Y);
      // The centre has no angle; a pixel exactly on the circle is kept.
      // A NaN rho (zero total intensity) passes, so every moment becomes NaN.
      if (rho < machine_epsilon || rho > 1) continue;
      stream.add(X, Y, rho, plane(y, x) / total);
    }
  }
  stream.flush();

  int written = 0;
  for (int n = 0; n <= L; ++n) {
    for (int m = n % 2; m <= n; m += 2) {
      values[written++] = std::sqrt(acc.re[n][m] * acc.re[n][m] + acc.im[n][m] * acc.im[n][m]);
    }
  }
  count = written;
}
