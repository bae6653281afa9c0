// Small images and comparisons shared by the feature tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "cmatrix.h"
#include "feature_entry.h"

// A grey image filled through the host import, so that its statistics cache
// is complete as it is on the entry point's path.
inline void make_grey(ImageMatrix& image, std::uint32_t rows, std::uint32_t cols,
                      const std::function<double(std::uint32_t, std::uint32_t)>& value) {
  image.plane_mode = PLANES_GREY;
  image.allocate(cols, rows);
  pixDataMat& grey = image.writable_grey();
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c) grey(r, c) = image.pixel_stats.push(value(r, c));
}

inline void make_grey(ImageMatrix& image, std::uint32_t rows, std::uint32_t cols,
                      std::initializer_list<double> v) {
  const std::vector<double> values(v);
  make_grey(image, rows, cols, [&](std::uint32_t r, std::uint32_t c) { return values[r * cols + c]; });
}

// Deterministic pseudo-random grey values (a photograph-like spread without a file).
inline std::vector<std::int32_t> noise_pixels(std::size_t n, std::uint32_t seed, std::int32_t range) {
  std::vector<std::int32_t> v(n);
  std::uint32_t s = seed;
  for (auto& x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<std::int32_t>((s >> 8) % static_cast<std::uint32_t>(range));
  }
  return v;
}

// A deterministic, well-mixed value in [0, 1000003) for pixel (r, c): noise
// without a sequential generator, so that any pixel can be asked for alone.
inline double hashed_noise(std::uint32_t r, std::uint32_t c, std::uint32_t seed) {
  std::uint32_t s = (r * 7919u + c) * 2654435761u + seed;
  s ^= s >> 15;
  s *= 2246822519u;
  s ^= s >> 13;
  return static_cast<double>(s % 1000003u);
}

// Relative closeness with an absolute floor near zero; NaN only equals NaN.
inline ::testing::AssertionResult close_to(double actual, double expected, double rel,
                                           double abs_floor = 1e-12) {
  if (std::isnan(expected) || std::isnan(actual)) {
    if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " vs " << expected;
  }
  const double diff = std::fabs(actual - expected);
  if (diff <= abs_floor || diff <= rel * std::fabs(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " vs " << expected << " (difference " << diff << ")";
}
