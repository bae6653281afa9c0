// The loop of the literal comparisons: every image size with every pixel
// pattern, each combination named for the failure message.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace suite_test {

// The value of pixel (row, column).
using PixelPattern = std::function<double(std::uint32_t, std::uint32_t)>;
using NamedPattern = std::pair<const char*, PixelPattern>;
using ImageSize = std::pair<std::uint32_t, std::uint32_t>;  // rows, columns

// check(rows, cols, pattern, what) for each size and pattern, sizes outside:
// `what` reads "<pattern> <rows> x <cols>".
template <class Check>
void for_each_size_and_pattern(const std::vector<ImageSize>& sizes, const std::vector<NamedPattern>& patterns,
                               Check&& check) {
  for (const auto& [rows, cols] : sizes)
    for (const auto& [name, pattern] : patterns)
      check(rows, cols, pattern,
            std::string(name) + " " + std::to_string(rows) + " x " + std::to_string(cols));
}

// Values beyond 8 bits and negative, without a pattern that filters,
// differences or histograms could cancel.
inline double mixed_values(std::uint32_t r, std::uint32_t c) {
  return std::fmod(r * 7919.0 + c * c * 104729.0 + r * c * 31.0, 70001.0) - 20000.0;
}

}  // namespace suite_test
