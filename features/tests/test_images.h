// Small images of the feature tests (the noise and the tolerance check come
// from testing/, suite_test/noise.h and suite_test/tolerance.h).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "cmatrix.h"
#include "feature_entry.h"
#include "suite_test/noise.h"
#include "suite_test/sizes_and_patterns.h"
#include "suite_test/tolerance.h"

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

// The literal comparisons' loop on _VarrowLib's image model: check(image,
// what) for every size with every pattern, each image filled by make_grey.
template <class Check>
void for_each_grey_image(const std::vector<suite_test::ImageSize>& sizes,
                         const std::vector<suite_test::NamedPattern>& patterns, Check&& check) {
  suite_test::for_each_size_and_pattern(sizes, patterns,
                                        [&](std::uint32_t rows, std::uint32_t cols,
                                            const suite_test::PixelPattern& value, const std::string& what) {
                                          ImageMatrix image;
                                          make_grey(image, rows, cols, value);
                                          check(image, what);
                                        });
}
