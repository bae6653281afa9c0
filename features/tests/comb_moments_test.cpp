/*
 * Checks CombFirstFourMoments bit for bit against a slow version written out here, and
 * RunningMoments against LiteralMoments and hand-worked sums. The slow version draws lines across
 * the image in four directions, takes four moments of each line and sorts every moment's 20 slots
 * into 3 bins, which gives 4 * 4 * 3 = 48 numbers. Patterned, photographic, constant and empty
 * images go through both versions, and one test reaches the same numbers by key through
 * compute_features.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bit_exact.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "literal_moments.h"
#include "statistics/CombFirstFourMoments.h"
#include "statistics/RunningMoments.h"
#include "suite_test/varrow_photograph.h"
#include "test_images.h"

namespace {

// Gives the tests one quiet NaN to plant as a pixel value.
const double nan = std::numeric_limits<double>::quiet_NaN();
using Values = std::array<double, 48>;

// Every line scans the whole image and tests membership on the coordinate
// tables; NaN statistics go to bin 0.
Values literal_comb_moments(const ImageMatrix& image) {
  const long long W = image.width, H = image.height;
  std::vector<double> X(W * H), Y(W * H), Xr(W * H);
  for (long long r = 0; r < H; ++r)
    for (long long c = 0; c < W; ++c) {
      // Coordinates count from 1, and Xr counts columns from the right edge, so the second comb
      // can use the same kind of line equation as the first.
      X[r * W + c] = double(c + 1);
      Y[r * W + c] = double(r + 1);
      Xr[r * W + c] = double(W - c);
    }
  // Starts at 0 so that slots without a line still take part in the binning as 0.
  double stats[4][20] = {};
  // The step keeps the lines within 20 slots: a side of 20 gives step 2 and g from -19 to 19,
  // which is 20 lines, while a side of 11 also gives step 2 but only 11 lines. A side of 0 gives
  // none, as g starts at 1 and must not exceed 0.
  const long long sH = std::max(1LL, (long long)std::ceil(H / 10.0));
  const long long sW = std::max(1LL, (long long)std::ceil(W / 10.0));
  // Integer halves, so a width of 7 puts the centre at 3.
  const double hW = double(W / 2), hH = double(H / 2);
  Values comb_order{};
  for (int comb = 1; comb <= 4; ++comb) {
    const long long L = comb == 3 ? W : H, step = comb == 3 ? sW : sH;
    int k = 0;
    for (long long g = 1 - L; g <= L; g += step, ++k) {
      LiteralMoments R;
      const double G = double(g);
      for (long long r = 0; r < H; ++r)
        for (long long c = 0; c < W; ++c) {
          const long long i = r * W + c;
          const double off = comb == 1   ? G + Y[i] - X[i]
                             : comb == 2 ? G + Y[i] - Xr[i]
                             : comb == 3 ? G + X[i] - hW
                                         : G + Y[i] - hH;
          const double v = image.grey_plane(r, c);
          // All terms are whole numbers, so a distance below 1 means exactly on the line.
          if (std::fabs(off) < 1 && !std::isnan(v)) R.push(v);
        }
      const double n = double(R.count);
      stats[0][k] = R.mean;
      // Each moment needs more values than the one before: over 2, 3 and 4. With equal values m2
      // is 0, and skewness and kurtosis become 0 / 0.
      stats[1][k] = R.count > 2 ? std::sqrt(R.m2 / (n - 1)) : 0;
      stats[2][k] = R.count > 3 ? std::sqrt(n) * R.m3 / std::pow(R.m2, 1.5) : 0;
      stats[3][k] = R.count > 4 ? n * R.m4 / (R.m2 * R.m2) : 0;
    }
    for (int s = 0; s < 4; ++s) {
      // Comparisons with NaN are false, so NaN slots do not move lo or hi.
      double lo = 1e201, hi = -1e201;
      for (double v : stats[s]) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      // With no spread, or with nothing but NaN, the scale is 0 and no slot leaves bin 0.
      const double scale = hi - lo > 0 ? 3 / (hi - lo) : 0;
      double counts[3] = {};
      for (double v : stats[s]) {
        const double b = std::trunc((v - lo) * scale);
        // The largest value scales to 3 and is folded into bin 2: with lo 0 and hi 5 the scale is
        // 0.6, and 5 * 0.6 = 3.
        counts[std::isnan(b) || b < 0 ? 0 : b >= 3 ? 2 : int(b)] += 1;
      }
      for (int b = 0; b < 3; ++b) comb_order[12 * (comb - 1) + 3 * s + b] = counts[b];
    }
  }
  // Output blocks: combs 4, 3, 1, 2; statistics kurtosis, mean, skewness, standard deviation.
  const int combs[] = {4, 3, 1, 2}, statistics[] = {3, 0, 2, 1};
  Values out{};
  // The first three outputs are the kurtosis bins of comb 4, taken from comb_order 12 * 3 + 3 * 3
  // = 45 to 47.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int b = 0; b < 3; ++b)
        out[12 * i + 3 * j + b] = comb_order[12 * (combs[i] - 1) + 3 * statistics[j] + b];
  return out;
}

std::vector<double> comb_of(const ImageMatrix& m) {
  std::vector<double> v = CombFirstFourMoments().calculate(m);
  EXPECT_EQ(v.size(), 48u);
  return v;
}

void expect_matches_literal(const ImageMatrix& m, const std::string& what) {
  const std::vector<double> fast = comb_of(m);
  const Values slow = literal_comb_moments(m);
  for (int i = 0; i < 48; ++i) EXPECT_TRUE(same_double(fast[i], slow[i])) << what << ", value " << i;
  // Each of the 20 slots falls into exactly one bin, whatever the image, so every group of three
  // sums to 20.
  for (int g = 0; g < 16; ++g)
    EXPECT_EQ(fast[3 * g] + fast[3 * g + 1] + fast[3 * g + 2], 20.0) << what << ", group " << g;
}

const std::vector<suite_test::NamedPattern> patterns = {
    {"noise beyond 8 bits and negative",
     [](std::uint32_t r, std::uint32_t c) {
       std::uint32_t s = r * 2654435761u ^ (c + 1) * 40503u;
       s = s * 1664525u + 1013904223u;
       return double(int(s >> 12) % 70000 - 20000);
     }},
    {"gradient",
     [](std::uint32_t r, std::uint32_t c) { return 0.5 * r * r - 3.0 * c + std::sin(r * c * 0.01); }},
    {"NaN and out-of-range pixels",
     [](std::uint32_t r, std::uint32_t c) {
       return (r + 2 * c) % 7 == 0 ? nan : (r * c) % 11 == 5 ? 1e39 : double((r * 5 + c * c) % 13);
     }},
    {"constant", [](std::uint32_t, std::uint32_t) { return 3.0; }},
};

TEST(CombFirstFourMoments, MatchesTheLiteralProcedureToTheLastBit) {
  // The sizes include sides below 10, where the step is 1, and long narrow images, where the two
  // steps differ widely.
  for_each_grey_image(
      {{1, 1}, {2, 3}, {7, 500}, {500, 7}, {20, 100}, {32, 100}, {64, 48}, {64, 64}, {100, 100}, {11, 29}},
      patterns, expect_matches_literal);
}

TEST(CombFirstFourMoments, MatchesTheLiteralProcedureOnThePhotograph) {
  ImageMatrix m;
  photograph().crop(100, 150, 150, 170).load_grey(m);
  expect_matches_literal(m, "photograph crop");
}

// A constant line of four or more pixels has skewness (and from five pixels
// kurtosis) 0 / 0; those slots are counted in bin 0, not written outside the
// counts. 8 x 8: 16 lines per comb; 15 diagonals hold pixels, and 8 rows and
// 8 columns; slots 16 to 19 stay 0.
TEST(CombFirstFourMoments, ConstantImageCountsUndefinedMomentsInBinZero) {
  ImageMatrix m;
  make_grey(m, 8, 8, [](std::uint32_t, std::uint32_t) { return 5.0; });
  const std::vector<double> v = comb_of(m);
  // For the mean, 8 of the 16 lines miss the image and 4 slots are unused, so 12 slots hold 0 and
  // 8 hold the top value 5. On the diagonals 1 line misses, which gives 5 and 15.
  const std::vector<double> block_rows_columns = {20, 0, 0, 12, 0, 8, 20, 0, 0, 20, 0, 0};
  const std::vector<double> block_diagonals = {20, 0, 0, 5, 0, 15, 20, 0, 0, 20, 0, 0};
  std::vector<double> expected;
  for (const auto* block : {&block_rows_columns, &block_rows_columns, &block_diagonals, &block_diagonals})
    expected.insert(expected.end(), block->begin(), block->end());
  EXPECT_EQ(v, expected);
}

TEST(CombFirstFourMoments, EmptyImagesReadNothing) {
  // No lines, or only empty ones: every slot is 0 and lands in bin 0.
  for (const auto& [rows, cols] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {0, 6}, {5, 0}}) {
    ImageMatrix m;
    make_grey(m, rows, cols, [](std::uint32_t, std::uint32_t) { return 1.0; });
    const std::vector<double> v = comb_of(m);
    for (int i = 0; i < 48; ++i)
      EXPECT_EQ(v[i], i % 3 == 0 ? 20.0 : 0.0) << rows << " x " << cols << ", " << i;
  }
}

TEST(CombFirstFourMoments, EntryPointKeyGivesTheFamily) {
  const HostPhotograph crop = photograph().crop(30, 40, 33, 57);
  ImageMatrix m;
  crop.load_grey(m);
  const std::vector<double> direct = comb_of(m);
  // One element more than the family has; its -1 must survive the call.
  std::vector<double> out(49, -1.0);
  compute_features(crop.grey.data(), crop.rows, crop.cols, "Comb Four Moments", "Empty Transform",
                   "Empty Transform", out.data(), 0);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(out[i], direct[i]) << i;
  EXPECT_EQ(out[48], -1.0);
}

TEST(RunningMoments, FollowsTheOnePassUpdateToTheLastBit) {
  RunningMoments fast;
  LiteralMoments slow;
  std::uint32_t s = 99;
  for (int i = 0; i < 1000; ++i) {
    s = s * 1664525u + 1013904223u;
    // The top 24 bits shifted by 8e6 give both signs, and the exponent from -15 to 14 mixes
    // magnitudes, so a changed order of operations would show in the last bits.
    const double x = std::ldexp(double(s >> 8) - 8e6, int(s % 30) - 15);
    EXPECT_EQ(fast.push(x), x);
    slow.push(x);
  }
  for (const auto& [a, b] : {std::pair<double, double>{fast.mean, slow.mean},
                             {fast.m2, slow.m2},
                             {fast.m3, slow.m3},
                             {fast.m4, slow.m4},
                             {fast.min, slow.min},
                             {fast.max, slow.max}})
    EXPECT_TRUE(same_double(a, b));
  EXPECT_EQ(fast.count, 1000u);
}

TEST(RunningMoments, SumsOfPowersOfDeviations) {
  RunningMoments R;
  for (double x : {1.0, 2.0, 3.0, 4.0, 10.0}) R.push(x);
  // Deviations from 4: -3, -2, -1, 0, 6.
  EXPECT_EQ(R.count, 5u);
  EXPECT_EQ(R.mean, 4);
  // The sums are 9 + 4 + 1 + 0 + 36 = 50, -27 - 8 - 1 + 0 + 216 = 180 and 81 + 16 + 1 + 0 + 1296 =
  // 1394. They are not divided by the count.
  EXPECT_TRUE(suite_test::close_to(R.m2, 50, 1e-14, 1e-12));
  EXPECT_TRUE(suite_test::close_to(R.m3, 180, 1e-14, 1e-12));
  EXPECT_TRUE(suite_test::close_to(R.m4, 1394, 1e-14, 1e-12));
  EXPECT_EQ(R.min, 1);
  EXPECT_EQ(R.max, 10);
}

TEST(RunningMoments, IgnoresValuesBeyondSinglePrecision) {
  RunningMoments R;
  // While empty, min and max hold the opposite ends of the float range, so the first value counted
  // can replace them.
  EXPECT_EQ(R.min, 3.4028234663852886e38);
  EXPECT_EQ(R.max, -3.4028234663852886e38);
  // 3.5e38 lies just past the largest float, which tests the limit closely; each value is returned
  // although it is not counted.
  for (double x : {1e39, -1e39, 3.5e38, std::numeric_limits<double>::infinity()}) EXPECT_EQ(R.push(x), x);
  EXPECT_EQ(R.count, 0u);
  EXPECT_EQ(R.mean, 0);
  EXPECT_EQ(R.max, -3.4028234663852886e38);
  R.push(3.4028234663852886e38);  // the largest float itself counts
  EXPECT_EQ(R.count, 1u);
  EXPECT_EQ(R.max, 3.4028234663852886e38);
}

}  // namespace
