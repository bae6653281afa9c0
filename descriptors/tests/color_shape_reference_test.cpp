// Codes of a small fixture computed by a separate program written from the
// descriptors' definitions (not from this library's code): every
// arithmetic step, rounding and order of the extraction shows in them.
#include <gtest/gtest.h>

#include <vector>

#include "frame/KestrelEntryPoints.h"
#include "test_images.h"

namespace {

constexpr int kRows = 9;
constexpr int kCols = 11;

std::vector<std::int32_t> fixture() { return kestrel_test::noiseColorBuffer(kRows, kCols, 2027); }

// A disc around (row 4, column 6) with a notch on its right.
std::vector<std::int32_t> fixtureMask() {
  return kestrel_test::greyBuffer(kRows, kCols, [](int r, int c) {
    return (r - 4) * (r - 4) + (c - 6) * (c - 6) < 14 && !(r == 4 && c > 6) ? 1 : 0;
  });
}

TEST(ColorShapeReference, ScalableColour) {
  const std::vector<double> expected = {45, 84, 19, 79, 23, 20, 25, 41, 31, 63, 31, 62,  33, 48, 51, 32,
                                        0,  -2, 0,  -1, 2,  8,  -3, 3,  -1, -6, 10, -18, -6, 11, 5,  -4};
  EXPECT_EQ(kestrel::ScalableColorValues(fixture().data(), 32, kRows, kCols), expected);
}

TEST(ColorShapeReference, ColourLayout) {
  // 12 Y coefficients, then 3 Cb and 3 Cr (2 counts as 3).
  const std::vector<double> expected = {29, 17, 16, 14, 15, 20, 14, 15, 16,
                                        17, 18, 17, 28, 21, 19, 29, 16, 14};
  EXPECT_EQ(kestrel::ColorLayoutValues(fixture().data(), 12, 2, kRows, kCols), expected);
}

TEST(ColorShapeReference, RegionShape) {
  const std::vector<double> expected = {15, 6, 6,  0, 10, 9,  7,  8, 8, 3,  9, 12, 14, 3, 7,  9, 8, 6,
                                        9,  8, 13, 3, 9,  10, 14, 8, 7, 11, 3, 1,  10, 4, 14, 7, 10};
  EXPECT_EQ(kestrel::RegionShapeValues(fixture().data(), fixtureMask().data(), kRows, kCols), expected);
}

TEST(ColorShapeReference, DominantColour) {
  // Percentage, red, green, blue, three variances per colour.
  const std::vector<double> expected = {14, 84,  81,  207, 123, 202, 349, 13, 72,  194, 140, 210, 215, 329,
                                        9,  178, 90,  182, 229, 318, 317, 11, 198, 82,  59,  84,  762, 396,
                                        17, 123, 218, 58,  79,  671, 142, 12, 158, 164, 200, 288, 477, 204,
                                        16, 123, 120, 77,  565, 308, 311, 7,  138, 29,  94,  243, 532, 432};
  const kestrel::DominantColorResult r =
      kestrel::ExtractDominantColors(fixture().data(), false, true, false, 32, 32, 32, kRows, kCols);
  EXPECT_EQ(r.colorCount, 8);
  EXPECT_EQ(kestrel::DominantColorValues(r.handle, true, "returnDCD").values, expected);
  kestrel::ReleaseDominantColors(r.handle, "releaseDCD");

  // Normalised with 16, 32 (for 300) and 64 bins, variances as flags.
  const std::vector<double> normalised = {
      4, 5, 10, 51, 1, 1, 1, 4, 4, 24, 35, 1, 1, 1, 2, 11, 11, 45, 1, 1, 1, 3, 12, 10, 14, 1, 1, 1,
      5, 7, 27, 14, 1, 1, 1, 3, 9, 20, 50, 1, 1, 1, 5, 7,  15, 19, 1, 1, 1, 2, 8,  3,  23, 1, 1, 1};
  const kestrel::DominantColorResult n =
      kestrel::ExtractDominantColors(fixture().data(), true, true, true, 16, 300, 64, kRows, kCols);
  const kestrel::DominantColorValuesResult v = kestrel::DominantColorValues(n.handle, true, "returnDCD");
  EXPECT_EQ(v.values, normalised);
  EXPECT_EQ(v.spatialCoherency, 1);
  kestrel::ReleaseDominantColors(n.handle, "releaseDCD");
}

}  // namespace
