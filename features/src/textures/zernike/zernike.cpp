// Reference in the tests: features/tests/zernike_test.cpp, direct_zernike (docs/design.md).
#include "textures/zernike/zernike.h"

#include <cmath>
#include <cstdint>

#include "cmatrix.h"
#include "kernels/lanes.h"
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

// Moment (n, m) as {real part, imaginary part}, for m <= n <= L.
struct MomentAccumulators {
  lanes2 moment[MAX_L][MAX_L];
};

// {cos k theta, sin k theta} for k = 0 ... L by the angle-addition
// recurrence, stored as {cos, -sin} (the harmonic e^(-i m theta)):
// cos(k+1) = cos k cos 1 - sin k sin 1, sin(k+1) = sin k cos 1 + cos k sin 1.
void conjugate_harmonics(double cos1, double sin1, int L, lanes2* G) {
  lanes2 h = {1.0, 0.0};
  G[0] = lanes2{1.0, -0.0};
  if (L < 1) return;
  h = lanes2{cos1, sin1};
  const lanes2 c = {cos1, cos1};
  const lanes2 s = {-sin1, sin1};
  for (int k = 1; k <= L; ++k) {
    G[k] = h * lanes2{1.0, -1.0};
    if (k < L) h = h * c + lanes2{h[1], h[0]} * s;
  }
}

// Adds up to two pixels, in that order, to every moment of order up to L.
// Each comes at (X, Y) in disc coordinates with radius rho and weight f (its
// share of the total intensity). Powers of rho and the harmonics come from
// recurrences, so the only transcendental call per pixel is the caller's
// square root. The radial polynomials of both pixels share one vector
// register; each moment receives the first pixel's term and then the
// second's, so every sum keeps the pixel order.
void accumulate_pixels(const RecurrenceTables& t, int L, lanes2 X, lanes2 Y, lanes2 rho, lanes2 f, int count,
                       MomentAccumulators& acc) {
  lanes2 P[MAX_L + 1];
  P[0] = lanes2{1.0, 1.0};
  for (int k = 1; k <= L; ++k) P[k] = rho * P[k - 1];
  const lanes2 cos1 = X / rho;
  const lanes2 sin1 = Y / rho;
  lanes2 G0[MAX_L + 1];
  lanes2 G1[MAX_L + 1];
  conjugate_harmonics(cos1[0], sin1[0], L, G0);
  conjugate_harmonics(cos1[1], sin1[1], L, G1);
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
      // re += wR cos m theta; im -= wR sin m theta, written as im + wR (-sin),
      // which rounds identically.
      const lanes2 wR = w * R;
      lanes2 a = acc.moment[n][m];
      a += lanes2{wR[0], wR[0]} * G0[m];
      if (count == 2) a += lanes2{wR[1], wR[1]} * G1[m];
      acc.moment[n][m] = a;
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

void computeZernikeMoments(const ImageMatrix& image, double order, double radius, double* values,
                           int& count) {
  const int L = highest_order(order);
  const double D =
      radius == 0 ? static_cast<double>(image.width < image.height ? image.width : image.height) : radius;

  double total = 0.0;
  const Centroid centre = intensity_centroid(image, total);
  const RecurrenceTables& tables = recurrence_tables();

  MomentAccumulators acc;
  for (int n = 0; n <= L; ++n) {
    for (int m = 0; m <= n; ++m) acc.moment[n][m] = lanes2{0.0, 0.0};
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
      const lanes2 a = acc.moment[n][m];
      values[written++] = std::sqrt(a[0] * a[0] + a[1] * a[1]);
    }
  }
  count = written;
}
