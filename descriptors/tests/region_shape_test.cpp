#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "frame/KestrelEntryPoints.h"
#include "test_images.h"
#include "texture_shape/RegionShapeExtractionTool.h"

namespace {

std::vector<std::int32_t> maskOf(int rows, int cols, const std::function<bool(int, int)>& inside) {
  return kestrel_test::greyBuffer(rows, cols, [&](int r, int c) { return inside(r, c) ? 7 : 0; });
}

std::vector<double> rsd(const std::vector<std::int32_t>& mask, int rows, int cols, std::uint32_t seed = 1) {
  const std::vector<std::int32_t> image = kestrel_test::noiseColorBuffer(rows, cols, seed);
  return kestrel::RegionShapeValues(image.data(), mask.data(), rows, cols);
}

std::function<bool(int, int)> disc(double cy, double cx, double radius) {
  return [=](int r, int c) { return (r - cy) * (r - cy) + (c - cx) * (c - cx) <= radius * radius; };
}

// Output position of order (p, n): (0, 1) and (0, 2) first, (0, 0) left out.
std::size_t at(int p, int n) { return static_cast<std::size_t>(p * 3 + n - 1); }

TEST(RegionShapeQuantizer, CodesOfMagnitudes) {
  struct Case {
    double d;
    int code;
  };
  const Case cases[] = {
      {0.0, 0},          {0.003585473, 0},  // exactly T[1]: the interval below
      {0.0036, 1},       {0.038508176, 7},  // exactly T[8]
      {0.154032694, 14},                    // exactly T[15]
      {0.2, 15},         {1.0, 15},        {std::numeric_limits<double>::quiet_NaN(), 0},  // empty region
  };
  for (const Case& c : cases) EXPECT_EQ(Tarn::QuantizeArtMagnitude(c.d), c.code) << c.d;
}

TEST(RegionShape, DegenerateMasksGiveZeros) {
  const std::vector<double> zeros(35, 0.0);
  EXPECT_EQ(rsd(maskOf(20, 30, [](int, int) { return false; }), 20, 30), zeros);                 // empty
  EXPECT_EQ(rsd(maskOf(20, 30, [](int r, int c) { return r == 4 && c == 9; }), 20, 30), zeros);  // one pixel
  EXPECT_EQ(kestrel::RegionShapeValues(nullptr, nullptr, 0, 0), zeros);                          // no image
}

TEST(RegionShape, DiscHasOnlyRadialOrdersOfAngularOrderZero) {
  const std::vector<double> v = rsd(maskOf(101, 101, disc(50, 50, 40)), 101, 101);
  ASSERT_EQ(v.size(), 35u);
  // Mean of cos(pi rho) over the unit disc: -4 / pi^2, far above the last threshold.
  EXPECT_EQ(v[at(0, 1)], 15.0);
  // Mean of cos(2 pi rho) is 0 and the angular orders vanish by symmetry,
  // up to the pixel grid (the rim, at rho = 1, is cut by the zero border).
  EXPECT_LE(v[at(0, 2)], 2.0);
  for (int p = 1; p < 12; ++p) {
    for (int n = 0; n < 3; ++n) EXPECT_LE(v[at(p, n)], 1.0) << p << "," << n;
  }
}

TEST(RegionShape, RingDiffersFromDisc) {
  const auto outer = disc(50, 50, 40), inner = disc(50, 50, 25);
  const std::vector<double> ring =
      rsd(maskOf(101, 101, [&](int r, int c) { return outer(r, c) && !inner(r, c); }), 101, 101);
  EXPECT_NE(ring, rsd(maskOf(101, 101, outer), 101, 101));
  for (double code : ring) {
    EXPECT_GE(code, 0.0);
    EXPECT_LE(code, 15.0);
  }
}

TEST(RegionShape, DependsOnTheMaskAloneAndNotOnItsPlace) {
  // An off-centre, asymmetric shape: a disc with a bite out of it.
  auto shape = [](int dy, int dx) {
    return [=](int r, int c) { return disc(20 + dy, 25 + dx, 15)(r, c) && !disc(12 + dy, 30 + dx, 8)(r, c); };
  };
  const std::vector<double> v = rsd(maskOf(60, 70, shape(0, 0)), 60, 70, 1);
  EXPECT_EQ(v, rsd(maskOf(60, 70, shape(0, 0)), 60, 70, 99));   // other colours
  EXPECT_EQ(v, rsd(maskOf(60, 70, shape(17, 21)), 60, 70, 1));  // moved by whole pixels
  EXPECT_GT(v[at(1, 0)] + v[at(1, 1)] + v[at(1, 2)], 0.0);      // not symmetric
}

TEST(RegionShape, LargeFullMaskKeepsItsCentroid) {
  // Column sums of 2100 x 2100 pixels pass 2^32; a wrapped sum would move the
  // centroid far off centre and give the square a strong first angular order.
  const int n = 2100;
  const std::vector<std::int32_t> mask(static_cast<std::size_t>(n) * n, 1);
  const std::vector<std::int32_t> image(static_cast<std::size_t>(n) * n * 3, 0);
  const std::vector<double> v = kestrel::RegionShapeValues(image.data(), mask.data(), n, n);
  for (int p = 1; p < 12; p += 2) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v[at(p, k)], 0.0) << p << "," << k;  // odd orders vanish
  }
  EXPECT_GT(v[at(4, 0)], 0.0);  // the square's fourfold symmetry
}

TEST(RegionShapeTool, RefusesMissingMask) {
  Tarn::RegionShapeExtractionTool tool;
  EXPECT_EQ(tool.extract(), -1);
}

}  // namespace
