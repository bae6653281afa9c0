// One-pass accumulation of the first four moments of a stream of doubles,
// shared by the combined-moments and Tamura families.
#pragma once

#include <cstdint>

struct RunningMoments {
  static constexpr double float_range = 3.4028234663852886e38;

  double min = float_range;
  double max = -float_range;
  double mean = 0.0;
  double m2 = 0.0;  // sums of the 2nd, 3rd and 4th powers of the deviations from the mean
  double m3 = 0.0;
  double m4 = 0.0;
  std::uint64_t count = 0;

  // Values outside the single-precision range are not counted. NaN is not
  // filtered here: callers skip it before pushing. Returns x unchanged.
  double push(double x) {
    if (x > float_range || x < -float_range) return x;
    const double p = static_cast<double>(count);
    ++count;
    const double n = static_cast<double>(count);
    const double delta = x - mean;
    const double delta_n = delta / n;
    const double delta_n2 = delta_n * delta_n;
    const double t = delta * delta_n * p;
    mean += delta_n;
    // The higher sums use the previous m2 and m3, so m4 first, then m3, then m2.
    m4 += t * delta_n2 * (n * n - 3 * n + 3) + 6 * delta_n2 * m2 - 4 * delta_n * m3;
    m3 += t * delta_n * (n - 2) - 3 * delta_n * m2;
    m2 += t;
    if (x > max) max = x;
    if (x < min) min = x;
    return x;
  }
  void reset() { *this = RunningMoments(); }
};
