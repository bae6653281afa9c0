/*
 * Checks three statistics families on small images whose results are known or can be recomputed
 * from the definition. Fractal values are compared with fractal_value, one lag at a time, and the
 * Gini coefficient of a large image with the sorted formula. Tables of degenerate images fix what
 * happens with NaN, constant, too small or non-positive input. Images come from make_grey, which
 * fills them row by row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cmatrix.h"
#include "statistics/FractalFeatures.h"
#include "statistics/GiniCoefficient.h"
#include "statistics/PixelIntensityStatistics.h"
#include "test_images.h"

namespace {

// With no pixel counted, the minimum is expected at this value and the maximum at its negative,
// the starting points of a search.
const double largest = std::numeric_limits<double>::max();

TEST(PixelIntensityStatistics, DegenerateImages) {
  struct Case {
    const char* what;
    std::uint32_t rows, cols;
    std::vector<double> pixels;
    std::vector<double> expected;  // mean, median, stddev, min, max
  };
  const double nan = std::nan("");
  // NaN pixels are left out: {1, 2, 3} remain in the last case, with mean 2 and deviation sqrt(2 /
  // 2) = 1. Two pixels are expected to give deviation 0 although they differ.
  const std::vector<Case> cases = {
      {"constant", 2, 2, {3, 3, 3, 3}, {3, 3, 0, 3, 3}},
      {"two pixels", 1, 2, {1, 5}, {3, 3, 0, 1, 5}},
      {"all NaN", 1, 2, {nan, nan}, {0, nan, 0, largest, -largest}},
      {"one NaN among four", 2, 2, {1, nan, 2, 3}, {2, nan, 1, 1, 3}},
  };
  for (const Case& c : cases) {
    ImageMatrix m;
    make_grey(m, c.rows, c.cols,
              [&](std::uint32_t r, std::uint32_t col) { return c.pixels[r * c.cols + col]; });
    const std::vector<double> v = PixelIntensityStatistics().calculate(m);
    ASSERT_EQ(v.size(), 5u);
    for (int i : {0, 2, 3, 4}) EXPECT_EQ(v[i], c.expected[i]) << c.what << " value " << i;
    // A NaN in the table means that the median isn't checked; EXPECT_EQ couldn't match it anyway,
    // since NaN differs from itself.
    if (!std::isnan(c.expected[1])) {
      EXPECT_EQ(v[1], c.expected[1]) << c.what;
    }
  }
}

// The definition, one lag at a time with one accumulator.
double fractal_value(const ImageMatrix& m, std::uint32_t k) {
  const std::uint32_t W = m.width, H = m.height;
  double S = 0;
  // The bound is written r + k < H because H - k would wrap in unsigned arithmetic for a lag
  // longer than the side.
  for (std::uint32_t c = 0; c < W; ++c)
    for (std::uint32_t r = 0; r + k < H; ++r) S += std::fabs(m.grey_plane(r, c) - m.grey_plane(r + k, c));
  for (std::uint32_t c = 0; c + k < W; ++c)
    for (std::uint32_t r = 0; r < H; ++r) S += std::fabs(m.grey_plane(r, c) - m.grey_plane(r, c + k));
  return S / double((W - k) * W + (H - k) * H);
}

TEST(FractalFeatures, LagsAndNormaliser) {
  struct Case {
    std::uint32_t rows, cols;
    std::uint32_t first_lag, step, lags;  // the lags that fill the outputs
  };
  // In these rows K is a fifth of the shorter side, rounded down (157 / 5 = 31), and lags stay
  // below K.
  const Case cases[] = {
      {50, 100, 1, 1, 9},    // W x H = 100 x 50: K = 10, outputs 9..19 stay zero
      {256, 256, 1, 2, 20},  // K = 51, step 2: lags 1, 3, ..., 39; 41 .. 49 are not stored
      {64, 64, 1, 1, 11},    // K = 12: lags 1 to 11
      {301, 157, 1, 1, 20},  // K = 31, step 1: lags 1 .. 20
  };
  for (const Case& c : cases) {
    ImageMatrix m;
    make_grey(m, c.rows, c.cols,
              [](std::uint32_t r, std::uint32_t col) { return double((r * 7 + col * col) % 13); });
    const std::vector<double> v = FractalFeatures().calculate(m);
    ASSERT_EQ(v.size(), 20u);
    for (std::uint32_t i = 0; i < 20; ++i) {
      const double expected = i < c.lags ? fractal_value(m, c.first_lag + i * c.step) : 0.0;
      // Exact equality holds whatever the order of summation, as the pixels are whole numbers from
      // 0 to 12 and their sums are exact in a double.
      EXPECT_EQ(v[i], expected) << c.rows << " x " << c.cols << " output " << i;
    }
  }
}

TEST(FractalFeatures, ImagesTooSmallForAnyLagGiveZeros) {
  ImageMatrix small;
  make_grey(small, 9, 40, [](std::uint32_t r, std::uint32_t c) { return double(r * c); });
  for (double x : FractalFeatures().calculate(small)) EXPECT_EQ(x, 0.0);
}

TEST(GiniCoefficient, Cases) {
  struct Case {
    const char* what;
    std::vector<double> pixels;
    double expected;
  };
  // First case: n = 4, mean 2.5, weighted sum -3 * 1 - 1 * 2 + 1 * 3 + 3 * 4 = 10, divided by 4 *
  // 2.5 * 3 = 30. With one positive pixel the divisor would be 0, and 0 is expected.
  const std::vector<Case> cases = {
      {"positives 1..4 among zeros and negatives", {0, 3, -5, 1, 4, 0, 2, 0}, 1.0 / 3.0},
      {"constant", {2, 2, 2, 2, 2, 2, 2, 2}, 0.0},
      {"a single positive pixel", {0, 0, 0, 9, 0, 0, -1, 0}, 0.0},
      {"nothing positive", {0, 0, 0, 0, -1, -2, -3, 0}, 0.0},
  };
  for (const Case& c : cases) {
    ImageMatrix m;
    make_grey(m, 2, 4, [&](std::uint32_t r, std::uint32_t col) { return c.pixels[r * 4 + col]; });
    const std::vector<double> v = GiniCoefficient().calculate(m);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(suite_test::close_to(v[0], c.expected, 1e-15, 1e-12)) << c.what;
  }
}

TEST(GiniCoefficient, LargeImagesMatchTheSortedDefinition) {
  // Enough pixels for the bucket sort, with values spread over many binades.
  ImageMatrix m;
  std::uint32_t seed = 7;
  make_grey(m, 61, 53, [&](std::uint32_t, std::uint32_t) {
    // The seed carries over from pixel to pixel, so the image depends on make_grey's visiting
    // order. Subtracting 4e6 makes some values negative, which the definition leaves out.
    seed = seed * 1664525u + 1013904223u;
    return std::ldexp(double(seed >> 8) - 4e6, int(seed % 40) - 20);
  });
  std::vector<double> x;
  double sum = 0;
  for (Eigen::Index i = 0; i < m.grey_plane.size(); ++i) {
    // The sum is taken in storage order, before sorting; the final comparison is exact, so another
    // order could change the last bit.
    const double v = m.grey_plane.data()[i];
    if (v > 0) {
      x.push_back(v);
      sum += v;
    }
  }
  std::sort(x.begin(), x.end());
  const double n = double(x.size()), mean = sum / n;
  double T = 0;
  for (std::size_t k = 1; k <= x.size(); ++k) T += (2.0 * double(k) - n - 1) * x[k - 1];
  EXPECT_EQ(GiniCoefficient().calculate(m)[0], T / (n * mean * (n - 1)));
}

}  // namespace
