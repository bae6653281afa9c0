/*
 * Checks RadonCoefficients::calculate against a slow, direct computation and against counts worked
 * out by hand. literal_projections splits each pixel into four quarter-weight parts and spreads
 * each part over two neighbouring positions of a projection, for four angles; literal_radon then
 * turns each projection into a three-bin histogram. Results are meant to agree bit for bit, so the
 * order of additions and the form of each expression in the literal code are part of the
 * reference. The last test sends two transforms and a feature family through compute_features and
 * compares with the same chain applied by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "EdgeTransform.h"
#include "WaveletTransform.h"
#include "bit_exact.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "statistics/MultiscaleHistograms.h"
#include "statistics/RadonCoefficients.h"
#include "suite_test/varrow_photograph.h"
#include "test_images.h"

namespace {

// The larger distance from the origin pixel (n - 1) / 2 to an end of the side: 2 for n = 4 (origin
// 1, last pixel 3), 3 for n = 7. An empty side needs its own case, because the formula would give
// -1, whose square would lengthen the diagonal.
long long half_side(long long n) { return n == 0 ? 0 : n - 1 - (n - 1) / 2; }

// Half the diagonal, rounded up, plus one. The extra position leaves room for sub-pixels a quarter
// pixel beyond the outermost centres and for the write to r1 + 1, which stays within index 2 *
// r_last.
long long r_last_of(long long W, long long H) {
  const long long a = half_side(W), b = half_side(H);
  return static_cast<long long>(std::ceil(std::sqrt(static_cast<double>(a * a + b * b)))) + 1;
}

// The projections as written: the column-major copy, angle after angle,
// sub-columns outer and sub-rows inner.
std::vector<double> literal_projections(const ImageMatrix& image, long long& r_size) {
  const long long W = image.width, H = image.height;
  std::vector<double> col_major(static_cast<std::size_t>(W * H));
  for (long long x = 0; x < W; ++x)
    for (long long y = 0; y < H; ++y) col_major[x * H + y] = image.grey_plane(y, x);
  const long long r_last = r_last_of(W, H), r_first = -r_last;
  r_size = 2 * r_last + 1;
  const long long x_origin = W ? (W - 1) / 2 : 0, y_origin = H ? (H - 1) / 2 : 0;
  std::vector<double> P(static_cast<std::size_t>(4 * r_size), 0.0);
  const double angles[4] = {0, 45, 90, 135};
  const double pi = 3.141592653589793;
  for (int k = 0; k < 4; ++k) {
    const double theta = angles[k] * pi / 180;
    std::vector<double> xc(static_cast<std::size_t>(2 * W)), ys(static_cast<std::size_t>(2 * H));
    // Sub-columns 2x and 2x + 1 lie a quarter pixel either side of the centre of column x.
    // Subtracting r_first, which is -r_last, makes r positive, so the cast to an integer below
    // rounds down and gives an index.
    for (long long n = 0; n < 2 * W; ++n) xc[n] = (-x_origin - 0.25 + 0.5 * n) * std::cos(theta) - r_first;
    for (long long m = 0; m < 2 * H; ++m)
      ys[m] = (-y_origin - 0.25 + 0.5 * (2 * H - 1 - m)) * std::sin(theta);
    double* proj = P.data() + k * r_size;
    for (long long n = 0; n < 2 * W; ++n)
      for (long long m = 0; m < 2 * H; ++m) {
        const double p = col_major[(n / 2) * H + m / 2];
        if (p == 0) continue;
        const double r = xc[n] + ys[m];
        const long long r1 = static_cast<long long>(r);
        const double delta = r - r1;
        proj[r1] += (p * 0.25) * (1 - delta);
        // The neighbour gets what the first share left over, not p * 0.25 * delta, which could
        // round differently. With an infinite pixel this is infinity minus infinity, so r1 becomes
        // infinite and r1 + 1 becomes NaN.
        proj[r1 + 1] += p * 0.25 - (p * 0.25) * (1 - delta);
      }
  }
  return P;
}

std::vector<double> literal_radon(const ImageMatrix& image) {
  long long r_size = 0;
  const std::vector<double> P = literal_projections(image, r_size);
  double hist[4][3] = {};
  for (int k = 0; k < 4; ++k) {
    const double* v = P.data() + k * r_size;
    // NaN fails both comparisons and so leaves the range alone. If no value is a number, max stays
    // below min and the scale is 0.
    double max = -1e201, min = 1e201;
    for (long long i = 0; i < r_size; ++i) {
      if (v[i] > max) max = v[i];
      if (v[i] < min) min = v[i];
    }
    const double scale = max - min > 0 ? 3 / (max - min) : 0;
    for (long long i = 0; i < r_size; ++i) {
      const double t = std::trunc((v[i] - min) * scale);
      // The maximum itself usually reaches position 3, one past the end, and is counted in the
      // last bin: with min 0 and max 6 the scale is 0.5 and 6 gives 3.
      const int bin = t >= 0 && t < 3 ? static_cast<int>(t) : 2;  // NaN too
      hist[k][bin] += 1;
    }
  }
  std::vector<double> out;
  // The output order is 0, 135, 45 and 90 degrees, so values 3 to 5 belong to 135 degrees.
  for (int k : {0, 3, 1, 2})
    for (int b = 0; b < 3; ++b) out.push_back(hist[k][b]);
  return out;
}

TEST(RadonCoefficients, MatchesLiteralProcedureBitForBit) {
  for_each_grey_image({{1, 1}, {2, 3}, {3, 2}, {7, 500}, {500, 7}, {64, 48}, {17, 1}, {1, 16}},
                      {{"mixed values", suite_test::mixed_values}},
                      [](const ImageMatrix& in, const std::string& what) {
                        expect_same_values(RadonCoefficients().calculate(in), literal_radon(in), what);
                      });
  // Zeros scattered through the image are skipped.
  ImageMatrix sparse;
  make_grey(sparse, 31, 29, [](std::uint32_t r, std::uint32_t c) { return (r * c) % 3 ? 0.0 : r + 0.5 * c; });
  expect_same_values(RadonCoefficients().calculate(sparse), literal_radon(sparse), "sparse");

  const HostPhotograph& photo = photograph();
  for (const auto& [rows, cols] : {std::make_pair(53, 71), std::make_pair(256, 256)}) {
    ImageMatrix crop;
    photo.crop(128, 128, rows, cols).load_grey(crop);
    expect_same_values(RadonCoefficients().calculate(crop), literal_radon(crop),
                       "photograph crop " + std::to_string(rows) + " x " + std::to_string(cols));
  }
}

// The same three counts for the four angles, so these expectations don't depend on the order of
// the angles.
std::vector<double> per_angle(double a, double b, double c) { return {a, b, c, a, b, c, a, b, c, a, b, c}; }

TEST(RadonCoefficients, DegenerateImages) {
  struct Case {
    const char* what;
    std::uint32_t rows, cols;
    double value;
    std::vector<double> expected;
  };
  const Case cases[] = {
      // Every projection all zero: scale 0, every position in bin 0.
      {"all zero 5 x 4", 5, 4, 0.0, per_angle(9, 0, 0)},  // r_last = ceil(sqrt(8)) + 1 = 4
      // No columns: half the width is 0, r_last = 3 + 1 and nothing is projected.
      {"7 rows, no columns", 7, 0, 1.0, per_angle(9, 0, 0)},
      {"7 columns, no rows", 0, 7, 1.0, per_angle(9, 0, 0)},
      {"no pixels", 0, 0, 1.0, per_angle(3, 0, 0)},
  };
  for (const Case& c : cases) {
    ImageMatrix in;
    make_grey(in, c.rows, c.cols, [&](std::uint32_t, std::uint32_t) { return c.value; });
    expect_same_values(RadonCoefficients().calculate(in), c.expected, c.what);
  }
}

TEST(RadonCoefficients, SinglePixel) {
  ImageMatrix in;
  make_grey(in, 1, 1, {8.0});
  const std::vector<double> v = RadonCoefficients().calculate(in);
  // r_size = 3; the 0 degree projection is (0.125v, 0.75v, 0.125v).
  EXPECT_EQ(v[0], 2);
  // For the pixel value 8 that is (1, 6, 1). The scale is 3 / (6 - 1) = 0.6, so the two ones go to
  // bin 0, while 6 reaches position 3 and falls to bin 2.
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 1);
  expect_same_values(v, literal_radon(in), "single pixel");
}

TEST(RadonCoefficients, CountsOfEachAngleSumToTheProjectionLength) {
  ImageMatrix in;
  make_grey(in, 256, 256, [](std::uint32_t r, std::uint32_t c) { return double((r * 3 + c * 5) % 17); });
  const std::vector<double> v = RadonCoefficients().calculate(in);
  // Half a side is 128, the diagonal 181.02 rounds up to 182, and 2 * 183 + 1 = 367 positions are
  // shared out among the three bins.
  for (int a = 0; a < 4; ++a) EXPECT_EQ(v[3 * a] + v[3 * a + 1] + v[3 * a + 2], 367.0) << a;  // r_last = 183
}

// Half a side of 46341 squared is beyond 32 bits; with the sizes wrapped,
// every projection write used to land outside the array.
TEST(RadonCoefficients, LongThinImagesKeepTheirSizesIn64Bits) {
  for (const auto& [rows, cols] : {std::make_pair(1u, 92682u), std::make_pair(92682u, 1u)}) {
    ImageMatrix in;
    make_grey(in, rows, cols, [](std::uint32_t r, std::uint32_t c) { return double((r + c) % 251); });
    const std::vector<double> v = RadonCoefficients().calculate(in);
    const std::string what = std::to_string(rows) + " x " + std::to_string(cols);
    // The other side has half 0, so r_last = 46341 + 1 and the length is 2 * 46342 + 1 = 92685.
    for (int a = 0; a < 4; ++a)
      EXPECT_EQ(v[3 * a] + v[3 * a + 1] + v[3 * a + 2], 92685.0) << what << " angle " << a;
    expect_same_values(v, literal_radon(in), what);
  }
}

// Infinite pixels make projection values infinite or NaN; a position that is
// not a number goes to the last bin.
TEST(RadonCoefficients, NaNBinPositionsGoToTheLastBin) {
  const double inf = std::numeric_limits<double>::infinity();
  ImageMatrix in;
  make_grey(in, 4, 5,
            [&](std::uint32_t r, std::uint32_t c) { return r == 2 && c == 1 ? inf : double(r + c); });
  const std::vector<double> v = RadonCoefficients().calculate(in);
  expect_same_values(v, literal_radon(in), "one infinite pixel");
  // The infinite maximum makes the scale 0, so every finite value lands in
  // bin 0 and every infinite or NaN one in bin 2.
  for (int a = 0; a < 4; ++a) {
    EXPECT_EQ(v[3 * a + 1], 0) << a;
    EXPECT_GT(v[3 * a + 2], 0) << a;
    EXPECT_EQ(v[3 * a] + v[3 * a + 2], 9.0) << a;  // r_last = ceil(sqrt(8)) + 1 = 4
  }

  ImageMatrix all_nan;
  // Positions that no sub-pixel reaches keep their 0 and still give a range. At 0 degrees the
  // length is 7 and positions 2 to 5 turn NaN, so the literal counts are 3, 0 and 4.
  make_grey(all_nan, 2, 2, [](std::uint32_t, std::uint32_t) { return std::nan(""); });
  const std::vector<double> w = RadonCoefficients().calculate(all_nan);
  expect_same_values(w, literal_radon(all_nan), "all NaN");
}

TEST(RadonCoefficients, ColourInputProjectsTheZeroGreyPlane) {
  ImageMatrix in;
  const std::int32_t rgb[] = {200, 20, 30, 40, 250, 60};
  load_host_pixels(in, rgb, 1, 2, 1);
  // The colour values must not show up in the result: a zero projection has scale 0, which puts
  // its five positions in bin 0.
  expect_same_values(RadonCoefficients().calculate(in), per_angle(5, 0, 0), "colour");  // r_last = 2
}

}  // namespace

// Through the entry point's keys: the transforms in either order before each
// family, against the same chain run by hand.
TEST(TransformChains, WaveletAndEdgeBeforeRadonAndMultiscale) {
  const HostPhotograph crop = photograph().crop(300, 40, 29, 43);
  struct Chain {
    const char* first;
    const char* second;
  };
  const Chain chains[] = {{"Wavelet Transform", "Edge Transform"}, {"Edge Transform", "Wavelet Transform"}};
  for (const Chain& chain : chains) {
    ImageMatrix in, stage1, stage2;
    crop.load_grey(in);
    const bool wavelet_first = std::string(chain.first) == "Wavelet Transform";
    if (wavelet_first) {
      WaveletTransform().execute(in, stage1);
      EdgeTransform().execute(stage1, stage2);
    } else {
      EdgeTransform().execute(in, stage1);
      WaveletTransform().execute(stage1, stage2);
    }
    // Radon counts can't be negative, so a value that compute_features leaves unwritten stays at
    // -1 and fails the comparison.
    std::vector<double> radon(12, -1.0), multiscale(24, -1.0);
    compute_features(crop.grey.data(), crop.rows, crop.cols, "Radon Transform", chain.first, chain.second,
                     radon.data(), 0);
    compute_features(crop.grey.data(), crop.rows, crop.cols, "Multi Scale Histogram", chain.first,
                     chain.second, multiscale.data(), 0);
    const std::string what = std::string(chain.first) + ", " + chain.second;
    expect_same_values(radon, RadonCoefficients().calculate(stage2), what);
    expect_same_values(multiscale, MultiscaleHistograms().calculate(stage2), what);
  }
}
