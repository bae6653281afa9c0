// Deterministic test images and the one tolerance check of these tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace dunlin_test {

// A host buffer, row after row.
struct HostImage {
  int rows = 0;
  int cols = 0;
  std::vector<std::int32_t> pixels;
  std::int32_t& at(int r, int c) { return pixels[static_cast<std::size_t>(r) * cols + c]; }
};

inline HostImage uniformImage(int rows, int cols, std::int32_t value) {
  return {rows, cols, std::vector<std::int32_t>(static_cast<std::size_t>(rows) * cols, value)};
}

// Smooth shading, a few hard steps and noise in [lo, hi]: every edge kind
// and strength occurs. Values need not fit 8 bits.
inline HostImage texturedImage(int rows, int cols, std::int32_t lo, std::int32_t hi, std::uint32_t seed) {
  HostImage image = uniformImage(rows, cols, 0);
  std::uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  const double span = static_cast<double>(hi) - lo;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const double noise = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
      const double shade = 0.5 + 0.25 * std::sin(0.07 * r + 0.11 * c);
      const double step = ((r / 9 + c / 13) % 3 == 0) ? 0.2 : 0.0;
      double v = 0.6 * shade + step + 0.2 * noise;
      v = v < 0 ? 0 : (v > 1 ? 1 : v);
      image.at(r, c) = static_cast<std::int32_t>(lo + std::floor(v * span));
    }
  }
  return image;
}

// Relative tolerance with an absolute floor near zero; NaN matches only NaN.
inline ::testing::AssertionResult closeTo(double actual, double expected, double relative,
                                          double floor = 0.0) {
  if (std::isnan(expected) || std::isnan(actual)) {
    if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "actual " << actual << ", expected " << expected;
  }
  const double difference = std::fabs(actual - expected);
  const double allowed = std::fmax(relative * std::fabs(expected), floor);
  if (difference <= allowed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "actual " << actual << ", expected " << expected << ", difference "
                                       << difference << " > " << allowed;
}

}  // namespace dunlin_test
