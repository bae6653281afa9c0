// The colour image of the descriptor benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "suite_test/noise.h"

// A smooth colour field with texture: several clusters for the dominant
// colour, every histogram bin range in use, edges for the edge histogram.
inline std::vector<int32_t> colourImage(int side) {
  std::vector<int32_t> buffer(static_cast<std::size_t>(side) * side * 3);
  suite_test::Noise noise(2024u);
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const std::uint32_t state = noise.next_state();
      const std::size_t i = (static_cast<std::size_t>(r) * side + c) * 3;
      buffer[i] = (r * 255 / side + static_cast<int>(state >> 27)) & 255;
      buffer[i + 1] = ((c / 16) % 3) * 90 + static_cast<int>((state >> 20) & 15);
      buffer[i + 2] = (r + c) * 255 / (2 * side);
    }
  }
  return buffer;
}
