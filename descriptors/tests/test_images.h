// Deterministic host buffers for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "frame/Frame.h"
#include "suite_test/noise.h"

namespace kestrel_test {

// Builds interleaved colour or single-channel int32 buffers in row order, each pixel supplied by a
// callback or by seeded noise. colorBuffer calls its callback once per pixel, row by row, and
// noiseColorBuffer relies on that order to give the same buffer for the same seed.
struct Rgb {
  int r, g, b;
};

// rows x cols colour buffer, pixel (row, col) from `colour`.
inline std::vector<std::int32_t> colorBuffer(int rows, int cols, const std::function<Rgb(int, int)>& colour) {
  std::vector<std::int32_t> buffer(static_cast<std::size_t>(rows) * cols * 3);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const Rgb p = colour(r, c);
      // Three values per pixel: with cols = 10, pixel (2, 3) starts at (2 * 10 + 3) * 3 = 69.
      const std::size_t i = (static_cast<std::size_t>(r) * cols + c) * 3;
      buffer[i] = p.r;
      buffer[i + 1] = p.g;
      buffer[i + 2] = p.b;
    }
  }
  return buffer;
}

inline std::vector<std::int32_t> greyBuffer(int rows, int cols, const std::function<int(int, int)>& grey) {
  std::vector<std::int32_t> buffer(static_cast<std::size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) buffer[static_cast<std::size_t>(r) * cols + c] = grey(r, c);
  }
  return buffer;
}

inline std::vector<std::int32_t> noiseColorBuffer(int rows, int cols, std::uint32_t seed) {
  suite_test::Noise lcg(seed);
  return colorBuffer(rows, cols, [&](int, int) {
    // Braces evaluate their initialisers left to right, so the draws go to r, g, b in that order.
    return Rgb{lcg.below(256), lcg.below(256), lcg.below(256)};
  });
}

}  // namespace kestrel_test
