// The one-pass update of the first four moments, step by step as described,
// for tests that hold RunningMoments and its users against a transcription.
#pragma once

#include <cstdint>

struct LiteralMoments {
  double min = 3.4028234663852886e38, max = -3.4028234663852886e38;
  double mean = 0, m2 = 0, m3 = 0, m4 = 0;
  std::uint64_t count = 0;
  void push(double x) {
    if (x > 3.4028234663852886e38 || x < -3.4028234663852886e38) return;
    const double p = double(count), n = p + 1;
    count = count + 1;
    const double delta = x - mean;
    const double delta_n = delta / n;
    const double delta_n2 = delta_n * delta_n;
    const double t = delta * delta_n * p;
    mean = mean + delta_n;
    m4 = m4 + (t * delta_n2 * (n * n - 3 * n + 3) + 6 * delta_n2 * m2 - 4 * delta_n * m3);
    m3 = m3 + (t * delta_n * (n - 2) - 3 * delta_n * m2);
    m2 = m2 + t;
    if (x > max) max = x;
    if (x < min) min = x;
  }
};
