// Grey host buffers of the tests and benchmarks: row after row, one 32-bit
// integer per pixel, as a host hands them over.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "suite_test/noise.h"

namespace suite_test {

struct GreyImage {
  int rows = 0;
  int cols = 0;
  std::vector<std::int32_t> pixels;
  std::int32_t& at(int r, int c) { return pixels[static_cast<std::size_t>(r) * cols + c]; }
};

inline GreyImage uniform_image(int rows, int cols, std::int32_t value) {
  return {rows, cols, std::vector<std::int32_t>(static_cast<std::size_t>(rows) * cols, value)};
}

// Smooth shading, a few hard steps and noise in [lo, hi]: every edge kind
// and strength occurs. Values need not fit 8 bits.
inline GreyImage textured_image(int rows, int cols, std::int32_t lo, std::int32_t hi, std::uint32_t seed) {
  GreyImage image = uniform_image(rows, cols, 0);
  Noise noise(seed);
  const double span = static_cast<double>(hi) - lo;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double shade = 0.5 + 0.25 * std::sin(0.07 * r + 0.11 * c);
      const double step = ((r / 9 + c / 13) % 3 == 0) ? 0.2 : 0.0;
      double v = 0.6 * shade + step + 0.2 * noise.uniform();
      v = v < 0 ? 0 : (v > 1 ? 1 : v);
      image.at(r, c) = static_cast<std::int32_t>(lo + std::floor(v * span));
    }
  }
  return image;
}

}  // namespace suite_test
