/*
 * Checks TamuraTextures::calculate and ImageMatrix::convolve against plain versions that keep
 * their working images in full. literal_tamura normalises the image once and derives from it the
 * coarseness levels, the gradient directions and the contrast, returning three histogram values,
 * contrast, directionality and coarseness in that order. Agreement is required to the last bit, so
 * loop orders and the shape of expressions in the literal code matter. Further tests use
 * hand-worked values for degenerate images, the coarseness divisor and small kernels, and one goes
 * through compute_features.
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
#include "suite_test/varrow_photograph.h"
#include "test_images.h"
#include "textures/TamuraTextures.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

using Pixels = std::function<double(std::uint32_t, std::uint32_t)>;
using Grid = std::vector<std::vector<double>>;

// Correlation with a kernel, in place: columns outer, rows inner, positions
// outside the image skipped, every kernel term added in kernel order.
void literal_convolve(ImageMatrix& m, const Grid& K) {
  const long H = long(m.height), W = long(m.width);
  const long kr = long(K.size()), kc = long(K[0].size()), hr = kr / 2, hc = kc / 2;
  // The sums read from this copy, because g overwrites m while later pixels still need their
  // original neighbours.
  ImageMatrix copy;
  copy.copy_metadata(m);
  copy.copy(m);
  pixDataMat& g = m.writable_grey();
  for (long x = 0; x < W; ++x)
    for (long y = 0; y < H; ++y) {
      double s = 0;
      for (long r = 0; r < kr; ++r)
        for (long c = 0; c < kc; ++c) {
          const long yy = y + r - hr, xx = x + c - hc;
          if (yy < 0 || yy >= H || xx < 0 || xx >= W) continue;
          s += K[r][c] * copy.grey_plane(yy, xx);
        }
      g(y, x) = m.pixel_stats.push(s);
    }
}

struct LiteralTamura {
  std::array<double, 6> values{};
  double level_sum = 0;  // the coarseness before division
};

// Every working image held at once, exactly as the measure is described.
LiteralTamura literal_tamura(const ImageMatrix& image) {
  // Normalisation divides by the maximum, not by the range: with minimum 2 and maximum 10, a pixel
  // of 10 becomes 0.8. An all-zero image becomes 0 / 0, NaN throughout.
  LiteralTamura out;
  const long W = long(image.width), H = long(image.height);
  RunningStats stats;
  image.fetch_stats(stats);
  ImageMatrix t;
  t.allocate(unsigned(W), unsigned(H));
  {
    pixDataMat& g = t.writable_grey();
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x)
        g(y, x) = t.pixel_stats.push((image.grey_plane(y, x) - stats.min) / stats.max);
  }

  // Coarseness.
  Grid S(H, std::vector<double>(W));
  // A running sum over the rectangle from the top left corner. Index -1 reads as 0, which spares
  // the first row and column a special case, and the row by row fill has the left, upper and
  // diagonal entries ready when they are needed.
  const auto s_at = [&](long y, long x) { return y < 0 || x < 0 ? 0.0 : S[y][x]; };
  for (long y = 0; y < H; ++y)
    for (long x = 0; x < W; ++x)
      S[y][x] = t.grey_plane(y, x) + s_at(y, x - 1) + s_at(y - 1, x) - s_at(y - 1, x - 1);
  // Mean over x - h to x + h - 1 and the same in y, cut off at the borders and divided by the
  // pixels that remain. At the corner (0, 0) with size 4 the window shrinks to 2 x 2, so the
  // divisor is 4, not 16.
  const auto window_mean = [&](long x, long y, long size) {
    const long h = size / 2;
    const long x1 = std::max(0L, x - h), x2 = std::min(W - 1, x + h - 1);
    const long y1 = std::max(0L, y - h), y2 = std::min(H - 1, y + h - 1);
    const double sum = s_at(y2, x2) - s_at(y2, x1 - 1) - s_at(y1 - 1, x2) + s_at(y1 - 1, x1 - 1);
    return sum / double((x2 - x1 + 1) * (y2 - y1 + 1));
  };
  std::vector<Grid> A(8, Grid(H, std::vector<double>(W))), Eh = A, Ev = A;
  for (int k = 1; k <= 7; ++k)
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x) A[k][y][x] = window_mean(x, y, 1L << k);
  for (int k = 1; k <= 7; ++k) {
    // The windows centred at x - d and x + d are 2d wide, so they meet at x without overlapping.
    // Both centres must lie inside the image, otherwise the difference is 0; level 7 has d = 64
    // and needs a side of at least 129.
    const long d = 1L << (k - 1);
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x) {
        Eh[k][y][x] = x - d >= 0 && x + d < W ? std::fabs(A[k][y][x + d] - A[k][y][x - d]) : 0;
        Ev[k][y][x] = y - d >= 0 && y + d < H ? std::fabs(A[k][y + d][x] - A[k][y - d][x]) : 0;
      }
  }
  ImageMatrix B;
  B.allocate(unsigned(W), unsigned(H));
  {
    pixDataMat& g = B.writable_grey();
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x) {
        double best = 0;
        int kbest = 0;
        // The strict comparison keeps the smallest level among equal differences. NaN never wins,
        // so a pixel with nothing but zero or NaN differences stays at level 0.
        for (int k = 1; k <= 7; ++k) {
          if (Eh[k][y][x] > best) {
            best = Eh[k][y][x];
            kbest = k;
          }
          if (Ev[k][y][x] > best) {
            best = Ev[k][y][x];
            kbest = k;
          }
        }
        g(y, x) = B.pixel_stats.push(kbest);
        out.level_sum += kbest;
      }
  }
  long D;
  // The divisor counts a reduced area: 40 x 50 gives 8 * 18 = 144. A side of exactly 32 switches
  // to subtracting 31, so 32 x 100 gives 1 * 69, where subtracting 32 would give 0.
  if (H >= 33 && W >= 33) {
    D = (H - 32) * (W - 32);
  } else if ((H == 32 && W >= 32) || (W == 32 && H >= 32)) {
    D = (H - 31) * (W - 31);
  } else {
    D = std::max(H - 31, 1L) * std::max(W - 31, 1L);
  }
  double h3[3];
  B.grey_histogram(h3, 3, false, RunningStats());
  const long long m = (long long)std::max({h3[0], h3[1], h3[2]});
  // Dividing by the largest count makes the peak 1. An image without pixels has m = 0, and 0 / 0
  // gives NaN.
  for (int i = 0; i < 3; ++i) out.values[i] = h3[i] / m;
  out.values[5] = out.level_sum / D;

  // Directionality.
  const Grid KH = {{-1, 2, 1}, {-2, 0, 2}, {-1, -2, -1}};
  const Grid KV = {{1, 0, 0}, {0, 0, 0}, {-1, 0, 0}};
  ImageMatrix dH, dV;
  dH.copy_metadata(t);
  dH.copy(t);
  literal_convolve(dH, KH);
  dV.copy_metadata(t);
  dV.copy(t);
  literal_convolve(dV, KV);
  ImageMatrix o;
  o.allocate(unsigned(W), unsigned(H));
  RunningStats r;
  double sum = 0;
  {
    pixDataMat& g = o.writable_grey();
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x) {
        const double h = dH.grey_plane(y, x), v = dV.grey_plane(y, x);
        // The test is on the sign as well as the size: negative, tiny and NaN values of h store
        // angle 0 and add nothing to sum. Accepted pixels have h > 0, so the division is defined,
        // and their angles lie above 0, up to about 3.1426.
        if (h >= 0.0001) {
          const double theta = std::atan(v / h) + 1.5717963267948964;
          g(y, x) = r.push(theta);
          sum += v * v + h * h + theta * theta;
        } else {
          g(y, x) = r.push(0);
        }
      }
  }
  // The angles were counted in r, so their statistics have to be put in place before the histogram
  // is taken.
  o.pixel_stats = r;
  double h125[125];
  o.grey_histogram(h125, 125, false, RunningStats());
  int p = 0;
  double highest = 0;
  // The first of several equally high bins becomes the peak.
  for (int i = 0; i < 125; ++i)
    if (h125[i] > highest) {
      highest = h125[i];
      p = i;
    }
  double total = 0;
  // The weight is 1 at the peak itself, 0 one bin below it and 4 one bin above, so a histogram
  // with a single filled bin still has a positive total. If no pixel passed the gradient test, sum
  // is 0 and the result is infinite.
  for (int i = 0; i < 125; ++i) total += (i - p + 1) * (i - p + 1) * h125[i];
  out.values[4] = std::fabs(std::log(total / sum + 1e-7));

  // Contrast.
  LiteralMoments R;
  // Columns are the outer loop because the moments are updated one value at a time, and their
  // rounding depends on the order.
  for (long x = 0; x < W; ++x)
    for (long y = 0; y < H; ++y)
      if (!std::isnan(t.grey_plane(y, x))) R.push(t.grey_plane(y, x));
  const double n = double(R.count);
  const double sigma = R.count > 2 ? std::sqrt(R.m2 / (n - 1)) : 0;
  const double kappa = R.count > 4 ? n * R.m4 / (R.m2 * R.m2) : 0;
  // With three or four pixels kappa is 0, so the power is 0 and a nonzero sigma divided by it
  // gives infinity. A sigma below the threshold returns 0 first, which keeps a constant image from
  // giving 0 / 0.
  out.values[3] = sigma < 2.220446049250313e-16 ? 0 : sigma / std::pow(kappa / std::pow(sigma, 4), 0.25);
  return out;
}

std::vector<double> tamura_of(const ImageMatrix& m) {
  std::vector<double> v = TamuraTextures().calculate(m);
  EXPECT_EQ(v.size(), 6u);
  return v;
}

void expect_matches_literal(const ImageMatrix& m, const std::string& what) {
  const std::vector<double> fast = tamura_of(m);
  const LiteralTamura slow = literal_tamura(m);
  // same_double is used instead of EXPECT_EQ because the values can be NaN, which EXPECT_EQ would
  // reject even when both sides have it.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(same_double(fast[i], slow.values[i])) << what << ", value " << i;
}

// Pixel patterns beyond 8 bits and below 0, smooth and rough.
const std::vector<suite_test::NamedPattern> patterns = {
    {"noise",
     [](std::uint32_t r, std::uint32_t c) {
       std::uint32_t s = r * 2654435761u ^ (c + 1) * 40503u;
       s = s * 1664525u + 1013904223u;
       // The remainder is 0 to 69999, so the noise runs from -20000 to 49999.
       return double(int(s >> 12) % 70000 - 20000);
     }},
    {"blocks",
     [](std::uint32_t r, std::uint32_t c) { return double(((r / 9 + c / 13) % 3) * 1000 + (r * c) % 7); }},
    {"stripes",
     [](std::uint32_t r, std::uint32_t c) { return 300 * std::sin(c * 0.19) + 40 * std::cos(r * 0.7 + c); }},
};

TEST(TamuraTextures, MatchesTheLiteralProcedureToTheLastBit) {
  // Sizes around 32 and 33 reach the different cases of the coarseness divisor. 130 x 141 is the
  // one size here with both sides above 128, where level 7 can occur in both directions.
  for_each_grey_image(
      {{1, 1}, {2, 3}, {3, 3}, {7, 500}, {500, 7}, {20, 100}, {32, 100}, {33, 33}, {64, 48}, {130, 141}},
      patterns, expect_matches_literal);
}

TEST(TamuraTextures, MatchesTheLiteralProcedureOnThePhotograph) {
  for (const auto& [row0, col0, rows, cols] : {std::array<int, 4>{100, 150, 150, 170}, {0, 0, 37, 300}}) {
    ImageMatrix m;
    photograph().crop(row0, col0, rows, cols).load_grey(m);
    expect_matches_literal(m, "photograph crop " + std::to_string(rows) + " x " + std::to_string(cols));
  }
}

// Pixels that make the normalised image undefined or infinite somewhere take
// the path through every kernel term; the fast path must not differ there.
TEST(TamuraTextures, MatchesTheLiteralProcedureOnUndefinedAndExtremeValues) {
  // In the second case the minimum is -1e300 and the maximum 2e-300, so the normalising quotient
  // overflows to infinity. In the third the maximum is -1, which turns the normalised values
  // negative: (-1 + 23) / -1 = -22.
  const std::pair<const char*, Pixels> cases[] = {
      {"NaN pixels",
       [](std::uint32_t r, std::uint32_t c) { return (r * 7 + c) % 11 == 0 ? nan : double(r * c % 17); }},
      {"infinite normalised values",
       [](std::uint32_t r, std::uint32_t c) { return (r + c) % 5 == 0 ? -1e300 : 1e-300 * ((r * c) % 3); }},
      {"all negative", [](std::uint32_t r, std::uint32_t c) { return -1.0 - double((r * 13 + c * 7) % 23); }},
      {"beyond single precision",
       [](std::uint32_t r, std::uint32_t c) { return r == 3 && c == 4 ? 1e39 : double((r + 2 * c) % 9); }},
      {"all zero", [](std::uint32_t, std::uint32_t) { return 0.0; }},
  };
  for (const auto& [name, value] : cases) {
    for (const auto& [rows, cols] : {std::pair<std::uint32_t, std::uint32_t>{9, 12}, {40, 37}}) {
      ImageMatrix m;
      make_grey(m, rows, cols, value);
      expect_matches_literal(m,
                             std::string(name) + " " + std::to_string(rows) + " x " + std::to_string(cols));
    }
  }
}

TEST(TamuraTextures, DegenerateImages) {
  struct Case {
    const char* what;
    std::uint32_t rows, cols;
    Pixels value;
    std::array<double, 6> expected;  // histogram 0..2, contrast, directionality, coarseness
  };
  const Case cases[] = {
      // Every pixel has level 0, no pixel passes the gradient test.
      {"constant", 40, 50, [](std::uint32_t, std::uint32_t) { return 7.0; }, {1, 0, 0, 0, inf, 0}},
      // Normalised to NaN throughout (0 / 0).
      {"all zero", 20, 20, [](std::uint32_t, std::uint32_t) { return 0.0; }, {1, 0, 0, 0, inf, 0}},
      // Nothing read: no counts (0 / 0), no sums (0 / 0), no moments.
      {"empty", 0, 0, [](std::uint32_t, std::uint32_t) { return 0.0; }, {nan, nan, nan, 0, nan, 0}},
      {"no rows", 0, 5, [](std::uint32_t, std::uint32_t) { return 0.0; }, {nan, nan, nan, 0, nan, 0}},
      {"no columns", 6, 0, [](std::uint32_t, std::uint32_t) { return 0.0; }, {nan, nan, nan, 0, nan, 0}},
  };
  for (const Case& c : cases) {
    ImageMatrix m;
    make_grey(m, c.rows, c.cols, c.value);
    const std::vector<double> v = tamura_of(m);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(same_double(v[i], c.expected[i])) << c.what << ", value " << i;
  }
}

TEST(TamuraTextures, ContrastOfTinyImages) {
  // Three or four unequal pixels: a spread but no kurtosis, so an infinite
  // contrast; one or two pixels have none.
  const std::pair<std::uint32_t, double> cases[] = {{1, 0.0}, {2, 0.0}, {3, inf}, {4, inf}};
  for (const auto& [cols, expected] : cases) {
    ImageMatrix m;
    // The squares make the pixels unequal (1, 2, 5, 10), and adding 1 keeps the maximum, the
    // divisor of the normalisation, away from 0.
    make_grey(m, 1, cols, [](std::uint32_t, std::uint32_t c) { return double(c * c + 1); });
    EXPECT_EQ(tamura_of(m)[3], expected) << cols << " pixels";
  }
}

TEST(TamuraTextures, CoarsenessDivisorLeavesOutAMargin) {
  struct Case {
    std::uint32_t rows, cols;
    double divisor;
  };
  const Case cases[] = {
      {40, 50, 144},
      {33, 33, 1},
      {32, 100, 69},
      {100, 32, 69},
      {32, 32, 1},
      // Narrower than 32: the rule for 32 with each factor at least 1
      // (the unsigned form wraps modulo 2^32).
      {20, 100, 69},
      {100, 20, 69},
      {20, 20, 1},
      {1, 40, 9},
  };
  for (const Case& c : cases) {
    ImageMatrix m;
    // The pattern is picked by position: index 1 is "blocks", so reordering the list changes this
    // test.
    make_grey(m, c.rows, c.cols, patterns[1].second);
    const LiteralTamura slow = literal_tamura(m);
    // A level sum of 0 would give 0 with whatever divisor, and the comparison below would prove
    // nothing. The divisors are written out in the table, so this check doesn't rest on the
    // literal code's own D.
    ASSERT_GT(slow.level_sum, 0) << c.rows << " x " << c.cols;
    EXPECT_EQ(tamura_of(m)[5], slow.level_sum / c.divisor) << c.rows << " x " << c.cols;
  }
}

TEST(TamuraTextures, CoarsenessHistogramPeaksAtOne) {
  ImageMatrix m;
  photograph().crop(200, 200, 90, 70).load_grey(m);
  const std::vector<double> v = tamura_of(m);
  EXPECT_EQ(std::max({v[0], v[1], v[2]}), 1.0);
  for (int i = 0; i < 3; ++i) EXPECT_GE(v[i], 0.0);
}

TEST(TamuraTextures, EntryPointKeyGivesTheFamily) {
  const HostPhotograph crop = photograph().crop(10, 20, 48, 64);
  ImageMatrix m;
  crop.load_grey(m);
  const std::vector<double> direct = tamura_of(m);
  // The seventh element is a guard: the family has six values, and the -1 must survive the call.
  double out[7] = {0, 0, 0, 0, 0, 0, -1};
  compute_features(crop.grey.data(), crop.rows, crop.cols, "Tamura Texture", "Empty Transform",
                   "Empty Transform", out, 0);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(same_double(out[i], direct[i])) << i;
  EXPECT_EQ(out[6], -1);
}

TEST(Convolve, CorrelatesWithoutFlippingAndSkipsOutsidePixels) {
  ImageMatrix m;
  make_grey(m, 2, 2, {1, 2, 3, 4});
  Eigen::MatrixXd K(3, 3);
  K << 0, 0, 0, 0, 0, 1, 0, 0, 0;  // picks the right-hand neighbour
  m.convolve(K);
  // Pixel (0, 0) takes the 2 to its right. A kernel flipped as in a true convolution would take
  // left neighbours and give 1 at (0, 1), where 0 is expected because the right neighbour lies
  // outside.
  EXPECT_EQ(m.grey_plane(0, 0), 2);
  EXPECT_EQ(m.grey_plane(0, 1), 0);
  EXPECT_EQ(m.grey_plane(1, 0), 4);
  EXPECT_EQ(m.grey_plane(1, 1), 0);
  // make_grey had already counted four pixels, so a count of 4 shows that convolve starts the
  // statistics afresh instead of adding to them.
  EXPECT_EQ(m.pixel_stats.count, 4u);
  EXPECT_EQ(m.pixel_stats.max, 4);
}

TEST(Convolve, MatchesTheLiteralCorrelation) {
  // The 2 x 4 kernel fixes where the anchor lies when a kernel has no middle row or column.
  const Grid kernels[] = {{{-1, 2, 1}, {-2, 0, 2}, {-1, -2, -1}},
                          {{1, 0, 0}, {0, 0, 0}, {-1, 0, 0}},
                          {{0.5, -3, 0.25, 7}, {1, 0, -1, 2}}};
  for (const Grid& K : kernels) {
    Eigen::MatrixXd k(K.size(), K[0].size());
    for (std::size_t r = 0; r < K.size(); ++r)
      for (std::size_t c = 0; c < K[0].size(); ++c) k(r, c) = K[r][c];
    for (const auto& [rows, cols] : {std::pair<std::uint32_t, std::uint32_t>{1, 1}, {5, 9}, {8, 3}}) {
      ImageMatrix a, b;
      const Pixels value = [](std::uint32_t r, std::uint32_t c) {
        // One NaN pixel, present in the two larger sizes, must spread to the same results in both
        // versions, including through kernel terms of 0, since 0 * NaN is NaN.
        return r == 2 && c == 1 ? nan : 0.3 * r - c;
      };
      make_grey(a, rows, cols, value);
      make_grey(b, rows, cols, value);
      a.convolve(k);
      literal_convolve(b, K);
      for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < cols; ++c)
          EXPECT_TRUE(same_double(a.grey_plane(r, c), b.grey_plane(r, c)))
              << rows << " x " << cols << " at " << r << ", " << c;
      EXPECT_EQ(a.pixel_stats.count, b.pixel_stats.count);
      EXPECT_EQ(a.pixel_stats.mean, b.pixel_stats.mean);
    }
  }
}

}  // namespace
