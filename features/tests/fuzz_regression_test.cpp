// Inputs the fuzz targets found, replayed through the entry point. Some
// faults they caught are visible only to clang's undefined-behaviour
// sanitizer (the fuzz build); the values pin the behaviour in every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "feature_entry.h"

namespace {

// An image without rows has empty comb lines and, in the transforms' output,
// a null grey plane: no line may offset a pointer into it. Every moment slot
// is then 0 and counted in bin 0.
TEST(FuzzRegression, CombMomentsOfAnImageWithoutRows) {
  struct Case {
    std::int32_t height, width;
    const char* transform1;
    const char* transform2;
    int is_color;
  };
  const Case cases[] = {
      {0, 4, "Fourier Transform", "Hue Transform", 1},  // the fuzzer's input
      {0, 4, "Empty Transform", "Empty Transform", 0},
      {0, 9, "Wavelet Transform", "Edge Transform", 0},
  };
  const std::int32_t pixel = 0;
  for (const Case& c : cases) {
    std::vector<double> out(48, -1.0);
    compute_features(&pixel, c.height, c.width, "Comb Four Moments", c.transform1, c.transform2, out.data(),
                     c.is_color);
    for (int i = 0; i < 48; ++i)
      EXPECT_EQ(out[i], i % 3 == 0 ? 20.0 : 0.0) << c.transform1 << ", " << c.transform2 << ": value " << i;
  }
}

}  // namespace
