/*
 * Checks the edge feature family bit for bit against literal_edge_features, a plain second
 * computation of the same 28 values. Both sides get the same pixels: images built cell by cell
 * with make_grey, a photograph, a Fourier spectrum, or the output of the entry point's transform
 * chain. The remaining tests pin values worked out by hand for zero, empty and tiny images, and
 * the way the edge area depends on the rounding of the running mean. Hand-written expectations use
 * the index layout of the literal result, so a change of layout has to be made in both.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "FourierTransform.h"
#include "bit_exact.h"
#include "cmatrix.h"
#include "statistics/EdgeFeatures.h"
#include "suite_test/varrow_photograph.h"
#include "test_images.h"

namespace {

// The sum of the pixels at the given cells that lie inside the image, added
// in the order given; cells outside are left out, and no cell inside gives 0.
double sum_of_present(const ImageMatrix& m, std::initializer_list<std::array<std::int64_t, 2>> cells) {
  // The first present value is taken as it is instead of being added to 0, because 0 + -0.0 is
  // +0.0 and would lose the sign of a negative zero.
  bool any = false;
  double sum = 0;
  for (const auto& [r, c] : cells) {
    if (r < 0 || c < 0 || r >= m.height || c >= m.width) continue;
    sum = any ? sum + m.grey_plane(r, c) : m.grey_plane(r, c);
    any = true;
  }
  return sum;
}

// The family as written: two temporary images written column after column
// through the statistics, then the image model's median, statistics and
// histogram of each.
std::vector<double> literal_edge_features(const ImageMatrix& src) {
  // Layout of the result: edge area at 0, differences of opposed direction bins at 1 to 4,
  // direction histogram at 5 to 12, homogeneity at 13, mean, median and variance of the direction
  // at 14 to 16, magnitude histogram at 17 to 24, and the magnitude's mean, median and variance at
  // 25 to 27.
  const std::int64_t W = src.width, H = src.height;
  ImageMatrix M, D;
  for (ImageMatrix* out : {&M, &D}) {
    out->copy_metadata(src);
    out->allocate(src.width, src.height);
  }
  pixDataMat& m = M.writable_grey();
  pixDataMat& d = D.writable_grey();
  // The column order matters: push updates a running mean whose last bit depends on the order of
  // the values, and the edge area compares against that mean.
  for (std::int64_t x = 0; x < W; ++x)
    for (std::int64_t y = 0; y < H; ++y) {
      // Left column minus right column, and below it upper row minus lower row. In the centre of
      // the 3 x 3 ramp 0..8, gx = 9 - 15 = -6 and gy = 3 - 21 = -18.
      const double gx = sum_of_present(src, {{y - 1, x - 1}, {y, x - 1}, {y + 1, x - 1}}) -
                        sum_of_present(src, {{y - 1, x + 1}, {y, x + 1}, {y + 1, x + 1}});
      const double gy = sum_of_present(src, {{y - 1, x - 1}, {y - 1, x}, {y - 1, x + 1}}) -
                        sum_of_present(src, {{y + 1, x - 1}, {y + 1, x}, {y + 1, x + 1}});
      m(y, x) = M.pixel_stats.push(std::sqrt(gx * gx + gy * gy));
      double direction;
      // A gy this close to zero is treated as zero, so the direction depends on the sign of gx
      // alone. A NaN gy fails both conditions and passes through atan2.
      if (gy == 0 || std::fabs(gy) < 1e-201) {
        direction = gx < 0 ? 3.1415926 : 0.0;
      } else {
        direction = std::atan2(gy, gx);
      }
      d(y, x) = D.pixel_stats.push(direction);
    }

  struct Four {
    double mean, median, variance;
    double histogram[8];
  };
  const auto four = [](const ImageMatrix& image) {
    Four f;
    f.median = image.grey_median();
    const RunningStats& s = image.current_stats();
    f.mean = s.mean;
    // The sample variance is used only from three pixels on; one or two pixels give 0, which also
    // keeps the divisor count - 1 away from 0.
    f.variance = s.count > 2 ? s.m2 / static_cast<double>(s.count - 1) : 0.0;
    image.grey_histogram(f.histogram, 8, false, RunningStats());
    return f;
  };
  const Four mag = four(M), dir = four(D);
  // Counts the magnitudes strictly above the mean, so a uniform magnitude gives 0. Comparisons
  // with NaN are false and add nothing.
  std::uint32_t area = 0;
  for (std::int64_t y = 0; y < H; ++y)
    for (std::int64_t x = 0; x < W; ++x) area += m(y, x) > mag.mean;

  std::vector<double> out(28, 0.0);
  out[0] = area;
  const double* h = dir.histogram;
  for (int i = 0; i < 4; ++i) {
    // Bins i and i + 4 are opposed among the eight. Counts of 12 and 0 give |12 - 0| / 12 = 1; a
    // pair of empty bins keeps its 0 instead of dividing by zero.
    out[1 + i] = std::fabs(h[i] - h[i + 4]);
    if (h[i] + h[i + 4] != 0) out[1 + i] /= h[i] + h[i + 4];
  }
  double total = 0;
  for (int i = 0; i < 8; ++i) {
    out[5 + i] = h[i];
    out[17 + i] = mag.histogram[i];
    total += h[i];
  }
  // Share of the pixels in the first two direction bins. Without pixels the entry stays 0.
  if (total > 0) out[13] = (h[0] + h[1]) / total;
  out[14] = dir.mean;
  out[15] = dir.median;
  out[16] = dir.variance;
  out[25] = mag.mean;
  out[26] = mag.median;
  out[27] = mag.variance;
  return out;
}

using PixelRule = std::function<double(std::uint32_t, std::uint32_t)>;

struct Case {
  const char* what;
  std::uint32_t rows, cols;
  PixelRule pixel;
};

TEST(EdgeFeatures, MatchesTheProcedureAsWrittenBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The sizes include single rows and columns, where some neighbours are missing for every pixel.
  // With gradients near 1e-203 the squares underflow to 0, so the magnitude is 0 while gy is
  // nonzero but below the threshold.
  const std::vector<Case> cases = {
      {"one pixel", 1, 1, [](auto, auto) { return 5.0; }},
      {"one row of two", 1, 2, [](auto, auto c) { return 3.0 * c; }},
      {"one column of two", 2, 1, [](auto r, auto) { return 1.0 + r; }},
      {"3 x 3 ramp", 3, 3, [](auto r, auto c) { return r * 3.0 + c; }},
      {"uniform", 4, 5, [](auto, auto) { return 7.0; }},
      {"odd noise, 8 bits", 37, 23,
       [](auto r, auto c) { return std::fmod(suite_test::hashed_noise(r, c, 1), 256); }},
      {"negative and beyond 8 bits", 19, 31,
       [](auto r, auto c) { return suite_test::hashed_noise(r, c, 2) - 500000; }},
      {"32-bit extremes", 9, 11,
       [](auto r, auto c) {
         return (r + c) % 2 ? 2147483647.0 : -2147483648.0 + suite_test::hashed_noise(r, c, 3);
       }},
      {"fractional values", 17, 13, [](auto r, auto c) { return r * 0.37 + c * c * 0.011 - 1.5; }},
      {"gradients below 1e-201", 6, 7, [](auto r, auto c) { return (r % 2) * 1e-203 + c * 1e-300; }},
      {"long row", 1, 301, [](auto, auto c) { return std::fmod(suite_test::hashed_noise(0, c, 4), 7); }},
      {"long column", 301, 1, [](auto r, auto) { return std::fmod(suite_test::hashed_noise(r, 0, 5), 7); }},
      {"two rows", 2, 257, [](auto r, auto c) { return std::fmod(suite_test::hashed_noise(r, c, 6), 300); }},
      {"three columns", 257, 3,
       [](auto r, auto c) { return std::fmod(suite_test::hashed_noise(r, c, 7), 300); }},
      {"a NaN pixel", 5, 6, [nan](auto r, auto c) { return r == 2 && c == 3 ? nan : r * 2.0 - c; }},
      {"an infinite pixel", 5, 6, [inf](auto r, auto c) { return r == 1 && c == 4 ? inf : r + c * 1.0; }},
      // More pixels than the median's sample covers: the bracketed selection.
      {"large noise", 150, 141,
       [](auto r, auto c) { return std::fmod(suite_test::hashed_noise(r, c, 8), 1000); }},
      {"large, few levels", 140, 150, [](auto r, auto c) { return ((r / 9 + c / 13) % 3) * 40.0; }},
      {"large, smooth", 131, 173,
       [](auto r, auto c) { return std::floor(100 * std::sin(r * 0.05) * std::cos(c * 0.03)); }},
  };
  for (const Case& c : cases) {
    ImageMatrix image;
    make_grey(image, c.rows, c.cols, c.pixel);
    image._is_pix_writeable = false;
    expect_identical(EdgeFeatures().calculate(image), literal_edge_features(image), c.what);
  }
}

TEST(EdgeFeatures, MatchesTheProcedureOnThePhotographAndItsSpectrum) {
  ImageMatrix photo;
  photograph().load_grey(photo);
  photo._is_pix_writeable = false;
  expect_identical(EdgeFeatures().calculate(photo), literal_edge_features(photo), "photograph");

  ImageMatrix crop, spectrum;
  photograph().crop(100, 200, 48, 61).load_grey(crop);
  FourierTransform().execute(crop, spectrum);
  expect_identical(EdgeFeatures().calculate(spectrum), literal_edge_features(spectrum), "spectrum of a crop");
}

// Through the entry point under its key, after the Fourier transform.
TEST(EdgeFeatures, EntryPointKeyAndTransformChain) {
  const HostPhotograph crop = photograph().crop(40, 300, 33, 47);
  // One element more than the family has; the last keeps its -1.0 only if the entry point writes
  // no more than 28 values.
  std::vector<double> out(29, -1.0);
  compute_features(crop.grey.data(), crop.rows, crop.cols, "Edge Features", "Fourier Transform",
                   "Empty Transform", out.data(), 0);
  ImageMatrix image, spectrum;
  crop.load_grey(image);
  FourierTransform().execute(image, spectrum);
  expect_identical(std::vector<double>(out.begin(), out.begin() + 28), literal_edge_features(spectrum),
                   "entry");
  EXPECT_EQ(out[28], -1.0);
}

TEST(EdgeFeatures, AllZeroImage) {
  ImageMatrix zero;
  // With gx = gy = 0 at each pixel, the direction is 0.0 and no magnitude exceeds the mean 0. Both
  // histograms then hold all 12 pixels in bin 0, and the other entries are 0.
  make_grey(zero, 3, 4, [](auto, auto) { return 0.0; });
  std::vector<double> expected(28, 0.0);
  expected[1] = 1.0;   // |W H - 0| / (W H + 0)
  expected[5] = 12;    // every direction in bin 0
  expected[13] = 1.0;  // homogeneity
  expected[17] = 12;   // every magnitude in bin 0
  expect_identical(EdgeFeatures().calculate(zero), expected, "all zero");
}

TEST(EdgeFeatures, ImagesWithoutPixelsGiveZeros) {
  // No rows, no columns, or neither: the result must still have 28 entries, all 0 and none NaN
  // from a division by a pixel count of 0.
  for (const auto& [rows, cols] : {std::array<std::uint32_t, 2>{0, 0}, {0, 5}, {4, 0}}) {
    ImageMatrix empty;
    make_grey(empty, rows, cols, [](auto, auto) { return 1.0; });
    expect_identical(EdgeFeatures().calculate(empty), std::vector<double>(28, 0.0),
                     std::to_string(rows) + " x " + std::to_string(cols));
  }
}

// Every pixel of a uniform 2 x 2 image is a corner: the missing neighbours
// are left out, so Gx and Gy are +-2c and the directions are the four
// diagonals.
TEST(EdgeFeatures, UniformTwoByTwoByHand) {
  ImageMatrix uniform;
  // At pixel (0, 0) only the right and lower neighbours exist, so gx = 0 - 2 and gy = 0 - 2,
  // giving the direction -3pi/4 and the magnitude sqrt(4 + 4).
  make_grey(uniform, 2, 2, [](auto, auto) { return 1.0; });
  const std::vector<double> v = EdgeFeatures().calculate(uniform);
  const double magnitude = std::sqrt(8.0);
  EXPECT_EQ(v[0], 0.0);  // all magnitudes equal the mean
  // In each opposed pair one bin holds a single pixel and the other none, so |1 - 0| / 1 = 1.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(v[i], 1.0) << i;
  // Directions -3pi/4, -pi/4, pi/4, 3pi/4 over their own range.
  const double bins[8] = {1, 0, 1, 0, 0, 1, 0, 1};
  // The range of 3pi/2 is cut into eight bins: -pi/4 lies a third of the way along, 8 / 3 = 2.67,
  // so bin 2, and pi/4 lies at 5.33, so bin 5. The maximum belongs to the last bin.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v[5 + i], bins[i]) << i;
  EXPECT_EQ(v[13], 0.25);
  // With four values the median is the mean of the two middle ones, pi/4 and -pi/4.
  EXPECT_EQ(v[15], (std::atan2(2.0, 2.0) + std::atan2(-2.0, 2.0)) * 0.5);
  EXPECT_EQ(v[17], 4.0);
  EXPECT_EQ(v[25], magnitude);
  EXPECT_EQ(v[26], magnitude);
  EXPECT_EQ(v[27], 0.0);
}

// Gy = 0 with Gx < 0 points left at 3.1415926 as written, not at pi.
TEST(EdgeFeatures, LeftwardDirectionIsTheConstantAsWritten) {
  ImageMatrix row;
  // The first pixel has only a right neighbour, gx = 0 - 1 = -1, and gets the constant; the second
  // has gx = 0 - 0 = 0 and gets direction 0.
  make_grey(row, 1, 2, {0, 1});
  const std::vector<double> v = EdgeFeatures().calculate(row);
  EXPECT_EQ(v[14], 3.1415926 / 2);    // mean of 3.1415926 and 0
  EXPECT_EQ(v[15], 3.1415926 * 0.5);  // median
  EXPECT_EQ(v[16], 0.0);              // two pixels: no variance
  EXPECT_EQ(v[27], 0.0);
}

// The count above the running mean: in push order its last bit differs
// from the exact mean's, and one magnitude lies between the two.
TEST(EdgeFeatures, EdgeAreaCountsAboveTheRunningMean) {
  const std::vector<double> row = {3, 2, 1, 2, 1, 2, 2, 3, 3, 3, 3, 1, 2,
                                   2, 1, 3, 0, 0, 1, 0, 2, 0, 2, 2, 3, 1};
  ImageMatrix image;
  make_grey(image, 1, 26, [&](auto, auto c) { return row[c]; });
  // In one row the magnitude is |left - right|. These 26 magnitudes sum to 26, so the exact mean
  // is 1: six lie above it and twelve equal it. The running mean ends just below 1, which makes
  // the count 6 + 12 = 18 instead of 6.
  EXPECT_EQ(EdgeFeatures().calculate(image)[0], 18.0);
}

TEST(EdgeFeatures, InputIsLeftUnchanged) {
  ImageMatrix image;
  make_grey(image, 7, 9, [](auto r, auto c) { return std::fmod(suite_test::hashed_noise(r, c, 9), 50); });
  image._is_pix_writeable = false;
  // Copies of the 7 x 9 = 63 values and of the statistics are taken before the call, so the
  // comparison does not look at the same memory twice.
  const std::vector<double> before(image.grey_plane.data(), image.grey_plane.data() + 63);
  const RunningStats stats = image.pixel_stats;
  EdgeFeatures().calculate(image);
  EXPECT_EQ(std::vector<double>(image.grey_plane.data(), image.grey_plane.data() + 63), before);
  EXPECT_EQ(image.pixel_stats.count, stats.count);
  EXPECT_EQ(image.pixel_stats.mean, stats.mean);
  EXPECT_FALSE(image._is_pix_writeable);
}

}  // namespace
