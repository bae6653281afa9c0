/*
 * Checks the Chebyshev transform and the two feature families built on it against slow
 * transcriptions that perform one rounding step after the other. The literal functions chain as
 * the tested ones do: sample points feed a polynomial table, the table feeds series along rows and
 * then columns, and the resulting coefficients or magnitudes feed a 32-bin histogram. Most
 * comparisons are on bits, not within a tolerance, so the order of operations in the literal code
 * is part of what is tested, and regrouping a product or sum there changes the expected values.
 * Further tests use inputs small enough to work out by hand, empty and degenerate images, repeated
 * image sizes, and calls by name through compute_features.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChebyshevTransform.h"
#include "bit_exact.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "suite_test/varrow_photograph.h"
#include "test_images.h"
#include "textures/ChebyshevCoefficients.h"
#include "textures/ChebyshevFourierCoefficients.h"

namespace {

// ---------------------------------------------------------------------------
// Literal transcriptions of the procedures, one operation as written after
// the other, for the bit-for-bit comparisons.

std::vector<double> literal_points(std::uint32_t n) {
  // The points run from just above -1 up to exactly 1: n = 4 gives -0.5, 0, 0.5, 1. The sum j + 1
  // is formed in double, so it cannot wrap for large n.
  std::vector<double> x(n);
  for (std::uint32_t j = 0; j < n; ++j) x[j] = (double(j) + 1) * 2 / double(n) - 1;
  return x;
}

// One row per point and one column per order, so T_i(x_j) sits at j * order + i. literal_series
// depends on this layout and must be given the same order.
std::vector<double> literal_polynomials(const std::vector<double>& x, std::uint32_t n, std::uint32_t order) {
  std::vector<double> T(std::size_t{n} * order);
  for (std::uint32_t j = 0; j < n; ++j)
    for (std::uint32_t i = 0; i < order; ++i) {
      // The angle stays 0 for a point outside [-1, 1], and for NaN, which fails the comparison
      // too. Such a point gets cos(0) = 1 in all its orders instead of the NaN that acos would
      // give.
      double a = 0;
      if (std::fabs(x[j]) <= 1) a = std::acos(x[j]);
      T[j * order + i] = std::cos(double(i) * a);
    }
  for (std::uint32_t j = 0; j < n; ++j)
    if (order > 0) T[j * order] = 1;
  return T;
}

// Projects n samples on each order: c[i] is the sum of T_i(x_j) * f[j] / n, doubled for i > 0 and
// then halved. A constant series of 8 therefore has c[0] = 4, and the two passes of a plane divide
// a constant by 4 in total.
std::vector<double> literal_series(const double* f, std::uint32_t n, const std::vector<double>& T,
                                   std::uint32_t order) {
  std::vector<double> c(order);
  for (std::uint32_t i = 0; i < order; ++i) {
    double sum = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      double w;
      if (i == 0) {
        w = T[j * order + i] / double(n);
      } else {
        // Doubling comes before the division, and the factor 0.5 is applied to each term rather
        // than to the finished sum. Cancelling the 2 against the 0.5 would be equal on paper but
        // is another sequence of operations, and the comparisons are of bits.
        w = (T[j * order + i] * 2) / double(n);
      }
      sum = sum + (w * f[j]) * 0.5;
    }
    c[i] = sum;
  }
  return c;
}

// Element i * N + k: order i along the rows, k along the columns.
std::vector<double> literal_chebyshev_2d(const ImageMatrix& image, std::uint32_t N) {
  // The table for the width serves the first pass, in which each row of W pixels shrinks to N
  // coefficients.
  const std::uint32_t W = image.width, H = image.height;
  std::vector<double> T = literal_polynomials(literal_points(W), W, N);
  std::vector<double> pixels(std::size_t{W} * H);
  for (std::uint32_t r = 0; r < H; ++r)
    for (std::uint32_t c = 0; c < W; ++c) pixels[r * W + c] = image.grey_plane(r, c);
  std::vector<double> scratch(std::size_t{H} * N);
  for (std::uint32_t r = 0; r < H; ++r) {
    const std::vector<double> c = literal_series(&pixels[r * W], W, T, N);
    for (std::uint32_t i = 0; i < N; ++i) scratch[r * N + i] = c[i];
  }
  // Turning the H x N scratch puts the H values of one order next to each other, because
  // literal_series reads its samples from consecutive elements.
  std::vector<double> transposed(std::size_t{N} * H);
  for (std::uint32_t r = 0; r < H; ++r)
    for (std::uint32_t i = 0; i < N; ++i) transposed[i * H + r] = scratch[r * N + i];
  // The points depend only on the length of the series, so a square image can keep the table of
  // the first pass; otherwise the column pass needs one for H points.
  if (W != H) T = literal_polynomials(literal_points(H), H, N);
  std::vector<double> coefficients(std::size_t{N} * N);
  for (std::uint32_t i = 0; i < N; ++i) {
    const std::vector<double> c = literal_series(&transposed[i * H], H, T, N);
    for (std::uint32_t k = 0; k < N; ++k) coefficients[i * N + k] = c[k];
  }
  return coefficients;
}

// Counts the coefficients of at most 20 orders per axis in 32 equal bins between their minimum and
// maximum. An image of 64 x 48 gives N = 20 and 400 counts, one of 9 x 11 gives N = 9 and 81.
std::vector<double> literal_coefficient_histogram(const ImageMatrix& image) {
  const std::uint32_t N = std::min(std::min(image.width, image.height), 20u);
  const std::vector<double> v = literal_chebyshev_2d(image, N);
  double lo = 1.7976931348623157e308, hi = -1.7976931348623157e308;
  for (double x : v) {
    if (x > hi) hi = x;
    if (x < lo) lo = x;
  }
  // With equal coefficients, or none, the range is not positive and the scale becomes 0. This
  // avoids a division by zero and sends equal values to bin 0.
  const double scale = hi - lo > 0 ? 32 / (hi - lo) : 0;
  std::vector<double> bins(32, 0.0);
  for (double x : v) {
    const double k = std::trunc((x - lo) * scale);
    // The maximum scales to about 32, one past the last bin, and is counted in bin 31. For values
    // from 0 to 8 the scale is 4: 3 goes to bin 12, and 8 gives 32 and goes to bin 31. A NaN fails
    // both comparisons and lands in bin 31 as well.
    bins[k >= 0 && k < 32 ? std::size_t(k) : 31] += 1;
  }
  return bins;
}

// Writes cos(i * acos(x)) for i below count, with order 0 set to 0.5 instead of 1. The clamp keeps
// acos inside its domain. Since values[0] is written whatever count is, count must be at least 1.
void literal_chebyshev_values(double x, std::uint32_t count, double* values) {
  if (x > 1) x = 1;
  if (x < -1) x = -1;
  for (std::uint32_t i = 0; i < count; ++i) values[i] = std::cos(double(i) * std::acos(x));
  values[0] = 0.5;
}

// The (2N + 1)^2 magnitudes; none for images without a meaningful order.
std::vector<double> literal_chebyshev_fourier_magnitudes(const ImageMatrix& image) {
  ImageMatrix reduced;
  const ImageMatrix* work = &image;
  // The limit is on the pixel count, not on the sides: 3 x 30000 is exactly 90000 and stays as it
  // is. Above it, one ratio for both axes brings the longer side to about 300, which can leave the
  // shorter side with no pixels at all.
  if (image.width * image.height > 90000) {
    reduced.copy_metadata(image);
    reduced.copy(image);
    const double ratio = std::min(300.0 / image.width, 300.0 / image.height);
    reduced.scale_down(image, ratio, ratio);
    work = &reduced;
  }
  const std::uint32_t W = work->width, H = work->height;
  // A side of one pixel would make 2.0 / (W - 1) or 2.0 / (H - 1) divide by zero, and a side of
  // none would wrap the unsigned subtraction, so both sizes leave before the coordinates are
  // formed.
  if (W < 2 || H < 2) return {};
  std::vector<double> rho(std::size_t{W} * H), theta(rho.size()), I(rho.size());
  std::vector<std::size_t> inside;
  for (std::uint32_t c = 0; c < W; ++c)
    for (std::uint32_t r = 0; r < H; ++r) {
      // Columns and rows are each mapped to -1 .. 1 with the outermost pixels on the ends, so an
      // image that is not square is stretched to fit the unit disc.
      const double x = (2.0 / (W - 1)) * c - 1;
      const double y = (2.0 / (H - 1)) * r - 1;
      const std::size_t i = std::size_t{c} * H + r;
      rho[i] = std::sqrt(x * x + y * y);
      theta[i] = -std::atan2(y, x);
      I[i] = work->grey_plane(r, c);
      // Only pixels strictly inside the unit circle contribute. They are gathered column by
      // column, which fixes the order in which the sums below are rounded.
      if (rho[i] < 1) inside.push_back(i);
    }
  // N grows with the shorter side and stops at 11: a side of 2 gives N = 0 and one magnitude, a
  // side of 9 gives N = 4 and 81, and from 23 upwards there are 23 * 23 = 529.
  const std::uint32_t N = std::min(11u, (std::min(W, H) - 1) / 2);
  const std::uint32_t M = 2 * N + 1;
  std::vector<double> Re(M * M, 0.0), Im(M * M, 0.0), T(M);
  for (std::size_t i : inside) {
    // The radius 0 .. 1 is mapped to -1 .. 1, the range on which the polynomials are defined.
    literal_chebyshev_values(2 * rho[i] - 1, M, T.data());
    for (std::uint32_t h = 0; h < M; ++h) {
      // Row h holds the angular harmonic l = h - N, from -N to N, and column m the radial order.
      // The harmonic 0 is halved here, just as order 0 is halved inside literal_chebyshev_values.
      const int l = int(h) - int(N);
      const double a = l == 0 ? 0.5 : 1;
      const double cl = std::cos(l * theta[i]), sl = std::sin(-l * theta[i]);
      for (std::uint32_t m = 0; m < M; ++m) {
        // The products are taken from left to right, with the pixel value last. Computing a * T[m]
        // * I[i] once for both sums would round differently.
        Re[h * M + m] += cl * a * T[m] * I[i];
        Im[h * M + m] += sl * a * T[m] * I[i];
      }
    }
  }
  std::vector<double> mag(M * M);
  for (std::size_t k = 0; k < mag.size(); ++k) mag[k] = std::sqrt(Re[k] * Re[k] + Im[k] * Im[k]);
  return mag;
}

// Counts magnitudes in 32 bins between their minimum and maximum. NaN loses both comparisons of
// the first loop, so it never becomes a bound.
std::vector<double> literal_magnitude_histogram(const std::vector<double>& mag) {
  std::vector<double> values(32, 0.0);
  double lo = 1e201, hi = -1e201;
  for (double B : mag) {
    if (B < lo) lo = B;
    if (B > hi) hi = B;
  }
  // Equal magnitudes leave all bins at 0, unlike the coefficient histogram, which counts equal
  // values in bin 0. No magnitudes at all leave lo above hi, and the loop below then has nothing
  // to count.
  if (lo == hi) return values;
  for (double B : mag) {
    // Without this skip a NaN would be counted in bin 31, since std::min(31.0, NaN) returns its
    // first argument.
    if (std::isnan(B)) continue;
    if (B == hi) {
      values[31] += 1;
    } else {
      // The cap at 31 is for a value below hi whose quotient still rounds to 1 and would give bin
      // 32. In the ordinary case, with lo = 0 and hi = 1, the value 0.5 goes to bin 16.
      values[std::min(31.0, std::trunc((B - lo) / (hi - lo) * 32))] += 1;
    }
  }
  return values;
}

// ---------------------------------------------------------------------------

::testing::AssertionResult bitwise_equal(const std::vector<double>& actual,
                                         const std::vector<double>& expected) {
  // The sizes are compared first so that the loop can index both vectors. The message names the
  // first differing element and its difference, as two values one rounding apart usually print
  // alike.
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (!same_bits(actual[i], expected[i]))
      return ::testing::AssertionFailure() << "element " << i << ": " << actual[i] << " vs " << expected[i]
                                           << " (difference " << actual[i] - expected[i] << ")";
  return ::testing::AssertionSuccess();
}

// Copies the plane in storage order. The tests hold the copy against coefficients laid out as i *
// N + k, so the plane has to be stored row after row.
std::vector<double> plane_of(const ImageMatrix& m) {
  return std::vector<double>(m.grey_plane.data(), m.grey_plane.data() + m.grey_plane.size());
}

// Test images: smooth structure, noise and values beyond 8 bits of both signs.
struct Sample {
  const char* what;
  std::uint32_t rows, cols;
  bool extreme = false;  // the 32-bit extremes instead
};

// Mixes -2^31, 2^31 - 1 and 0 in a pattern that repeats along neither axis at a short step: (0, 0)
// is the minimum, (0, 1) the maximum and (0, 2) zero.
void fill_extremes(ImageMatrix& image, std::uint32_t rows, std::uint32_t cols) {
  make_grey(image, rows, cols, [](std::uint32_t r, std::uint32_t c) {
    return (r * 3 + c * 5) % 7 < 3 ? -2147483648.0 : (r + c) % 2 ? 2147483647.0 : 0.0;
  });
}

void fill_sample(ImageMatrix& image, std::uint32_t rows, std::uint32_t cols) {
  const std::vector<std::int32_t> noise =
      suite_test::noise_values(std::size_t{rows} * cols, rows * 7919u + cols, 4001);
  make_grey(image, rows, cols, [&](std::uint32_t r, std::uint32_t c) {
    // The c * c term makes the wave quicken along a row while it keeps an even pace down a column,
    // so exchanging the two axes by mistake changes the result.
    return std::floor(3000 * std::sin(0.07 * r + 0.003 * c * c)) + noise[std::size_t{r} * cols + c] - 2000;
  });
}

// Shared by the transform test and both feature tests. All sizes are far below 90000 pixels, so
// none of them reaches the reduction of the Fourier family, which has its own larger images.
const Sample samples[] = {
    {"single pixel", 1, 1},
    {"2 rows x 3 columns", 2, 3},
    {"3 rows x 2 columns", 3, 2},
    {"square, one table for both axes", 13, 13},
    {"9 x 11: partial blocks of series and orders", 9, 11},
    {"7 x 500", 7, 500},
    {"500 x 7", 500, 7},
    {"64 x 48", 64, 48},
    {"48 x 64", 48, 64},
    {"70 x 70: orders past a whole number of blocks", 70, 70},
    {"31 x 29 of 32-bit extremes", 31, 29, true},
};

void fill_sample(ImageMatrix& image, const Sample& s) {
  if (s.extreme) {
    fill_extremes(image, s.rows, s.cols);
  } else {
    fill_sample(image, s.rows, s.cols);
  }
}

void load_photograph_crop(ImageMatrix& image, std::int32_t rows, std::int32_t cols) {
  const HostPhotograph& photo = photograph();
  // The crop starts at row 200 and column 150, or nearer the origin where the photograph would
  // otherwise end too soon. The photograph must be at least rows x cols, or the start becomes
  // negative.
  photo.crop(std::min(200, photo.rows - rows), std::min(150, photo.cols - cols), rows, cols).load_grey(image);
}

// ---------------------------------------------------------------------------
// Transform

TEST(ChebyshevTransform, MatchesTheLiteralExpansionBitForBitOnEveryLaneWidth) {
  // Two lanes are tested everywhere, four only where the machine offers them. Both are held
  // against the same expected values, so they must also agree with each other.
  std::vector<ChebyshevLanes> lanes = {ChebyshevLanes::two};
  if (chebyshev_four_lanes_available()) lanes.push_back(ChebyshevLanes::four);
  auto check = [&](const ImageMatrix& in, const std::string& what) {
    const std::uint32_t N = std::min(in.width, in.height);
    const std::vector<double> expected = literal_chebyshev_2d(in, N);
    for (ChebyshevLanes l : lanes) {
      std::vector<double> c(std::size_t{N} * N);
      chebyshev_2d(in, c.data(), N, l);
      EXPECT_TRUE(bitwise_equal(c, expected))
          << what << ", " << (l == ChebyshevLanes::two ? 2 : 4) << " lanes";
    }
    ImageMatrix out;
    // The transform as a host uses it, with no order given: the result is expected to be square
    // with the shorter side of the input, so 37 x 53 becomes 37 x 37.
    ChebyshevTransform().execute(in, out);
    EXPECT_TRUE(bitwise_equal(plane_of(out), expected)) << what << ", transform";
    EXPECT_EQ(out.width, N) << what;
    EXPECT_EQ(out.height, N) << what;
    // This has to come before current_stats(), which makes the count happen.
    EXPECT_EQ(out.pixel_stats.count, 0u) << what << ": counted before a reader asked";
    // The running mean and m2 depend on the order of the pushes in their last bits, so the
    // expected statistics are pushed in row order.
    RunningStats row_order;
    for (double v : expected) row_order.push(v);
    expect_same_stats(out.current_stats(), row_order, what);
    EXPECT_FALSE(out._is_pix_writeable) << what;
  };
  for (const Sample& s : samples) {
    ImageMatrix in;
    fill_sample(in, s);
    check(in, s.what);
  }
  ImageMatrix photo;
  load_photograph_crop(photo, 37, 53);
  check(photo, "photograph crop 37 x 53");
}

TEST(ChebyshevTransform, SmallCases) {
  ImageMatrix one, one_out;
  make_grey(one, 1, 1, {7});
  ChebyshevTransform().execute(one, one_out);
  // The one sample point is x = 1, where T_0 = 1. Each of the two passes halves the value: 7, 3.5,
  // 1.75.
  EXPECT_EQ(one_out.grey_plane(0, 0), 7.0 / 4);

  // Sizes and values that are powers of two keep every step exact: c / 4.
  ImageMatrix flat, flat_out;
  make_grey(flat, 4, 8, [](std::uint32_t, std::uint32_t) { return 8.0; });
  ChebyshevTransform().execute(flat, flat_out);
  EXPECT_EQ(flat_out.width, 4u);
  // The row pass adds eight terms of 1/8 * 8 * 0.5 to 4, and the column pass four terms of 1/4 * 4
  // * 0.5 to 2.
  EXPECT_EQ(flat_out.grey_plane(0, 0), 2.0);

  // Order 20 of the coefficient family on 64 x 48.
  ImageMatrix in, out;
  fill_sample(in, 48, 64);
  // The output comes first here, unlike in execute, and the order is given explicitly instead of
  // following from the image.
  chebyshev_transform(out, in, 20);
  EXPECT_EQ(out.width, 20u);
  EXPECT_EQ(out.height, 20u);
  EXPECT_TRUE(out._is_pix_writeable);  // the routine leaves sealing to the transform
  EXPECT_TRUE(bitwise_equal(plane_of(out), literal_chebyshev_2d(in, 20)));
}

TEST(ChebyshevTransform, EmptyImagesGiveTheEmptyImage) {
  // One empty side is enough, since the order is the smaller of the two. The result must still be
  // sealed like any other.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 0}, {0, 5}, {5, 0}};
  for (const auto& [rows, cols] : sizes) {
    ImageMatrix in, out;
    make_grey(in, rows, cols, [](std::uint32_t, std::uint32_t) { return 1.0; });
    ChebyshevTransform().execute(in, out);
    EXPECT_EQ(out.width, 0u) << rows << " x " << cols;
    EXPECT_EQ(out.height, 0u) << rows << " x " << cols;
    EXPECT_EQ(out.grey_plane.size(), 0) << rows << " x " << cols;
    EXPECT_EQ(out.pixel_stats.count, 0u) << rows << " x " << cols;
    EXPECT_FALSE(out._is_pix_writeable);
  }
}

TEST(ChebyshevTransform, ColourInputKeepsAZeroHsvPlane) {
  ImageMatrix in, out;
  const std::int32_t rgb[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 200, 100, 0, 5, 5, 5, 255, 0, 0};
  load_host_pixels(in, rgb, 2, 3, 1);
  ChebyshevTransform().execute(in, out);
  EXPECT_EQ(out.plane_mode, PLANES_HSV);
  // A colour image of 2 rows x 3 columns has N = 2, hence four elements in both planes, and all of
  // them are expected to be 0 although the input is not.
  ASSERT_EQ(out.hsv_plane.size(), 4);
  for (Eigen::Index i = 0; i < 4; ++i) {
    const HSVPixel p = out.hsv_plane.data()[i];
    EXPECT_EQ(p.hue + p.saturation + p.value, 0) << i;
    EXPECT_EQ(out.grey_plane.data()[i], 0.0) << i;
  }
}

TEST(ChebyshevTransform, SamplePointsStayExactForSeriesOfTwoToThe31Samples) {
  // (j + 1) * 2 in 32 bits would wrap to a small number here.
  const std::uint32_t n = (1u << 31) + 2;
  // For the last point (j + 1) * 2 is 2^32 + 4, which 32 bits would reduce to 4. The correct value
  // is exactly 1.
  EXPECT_EQ(chebyshev_sample_point(n - 1, n), 1.0);
  // (2^30 + 1) * 2 / 2^31 is 1 + 2^-30, which a double holds exactly, so the small remainder
  // survives the subtraction of 1.
  EXPECT_EQ(chebyshev_sample_point(1u << 30, 1u << 31), 0x1p-30);
  EXPECT_EQ(chebyshev_sample_point(0, 1), 1.0);
  EXPECT_EQ(chebyshev_sample_point(0, 4), -0.5);
}

TEST(ChebyshevTransform, PolynomialsAndOneSeries) {
  const double points[] = {1.0, 0.0, -0.5, 1.5};
  const std::vector<double> T = chebyshev_polynomials(points, 4, 5);
  const std::vector<double> expected = literal_polynomials({1.0, 0.0, -0.5, 1.5}, 4, 5);
  EXPECT_TRUE(bitwise_equal(T, expected));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(T[0 * 5 + i], 1.0) << "T_" << i << "(1)";
    EXPECT_EQ(T[3 * 5 + i], 1.0) << "a point outside [-1, 1] takes the angle 0";
  }
  EXPECT_EQ(T[1 * 5 + 0], 1.0);
  // The angle acos(0) is a rounded pi / 2, so this value is compared within a tolerance, whereas
  // the angle 0 in the loop above gives exactly 1.
  EXPECT_NEAR(T[1 * 5 + 2], -1.0, 1e-15);  // T_2(0) = -1

  // Eleven samples and six orders are multiples of neither four nor each other, so working in
  // groups of four leaves three samples and two orders over.
  const std::vector<double> f = {3, -1, 4, 1, -5, 9, 2, 6, -5, 3, 5};
  const std::vector<double> table = chebyshev_polynomials(literal_points(11).data(), 11, 6);
  std::vector<double> c(6);
  chebyshev_series(f.data(), 11, table.data(), 6, c.data());
  EXPECT_TRUE(bitwise_equal(c, literal_series(f.data(), 11, table, 6)));
}

// ---------------------------------------------------------------------------
// Chebyshev coefficients

TEST(ChebyshevCoefficients, MatchesTheLiteralHistogramBitForBit) {
  auto check = [](const ImageMatrix& in, const std::string& what) {
    const std::vector<double> v = ChebyshevCoefficients().calculate(in);
    EXPECT_TRUE(bitwise_equal(v, literal_coefficient_histogram(in))) << what;
    const std::uint32_t N = std::min(std::min(in.width, in.height), 20u);
    double sum = 0;
    for (double x : v) sum += x;
    // Each coefficient is counted once, so the bins add up to N * N: 169 for the 13 x 13 sample,
    // 400 once both sides reach 20. The counts are small whole numbers and their sum is exact.
    EXPECT_EQ(sum, double(N) * N) << what;
  };
  for (const Sample& s : samples) {
    ImageMatrix in;
    fill_sample(in, s);
    check(in, s.what);
  }
  ImageMatrix photo;
  load_photograph_crop(photo, 61, 45);
  check(photo, "photograph crop 61 x 45");
}

TEST(ChebyshevCoefficients, DegenerateImages) {
  struct Case {
    const char* what;
    std::uint32_t rows, cols;
    double value;
    double first_bin;  // every count falls here
  };
  // With equal coefficients the scale is 0 and all counts fall in bin 0: 20 * 20 = 400 for the
  // zero image, one for a single column. Empty images still give 32 values, all 0.
  const Case cases[] = {
      {"all zero", 30, 25, 0.0, 400},
      {"empty", 0, 0, 0.0, 0},
      {"no rows", 0, 9, 0.0, 0},
      {"one column", 9, 1, 5.0, 1},
  };
  for (const Case& c : cases) {
    ImageMatrix in;
    make_grey(in, c.rows, c.cols, [&](std::uint32_t, std::uint32_t) { return c.value; });
    const std::vector<double> v = ChebyshevCoefficients().calculate(in);
    ASSERT_EQ(v.size(), 32u);
    EXPECT_EQ(v[0], c.first_bin) << c.what;
    for (std::size_t i = 1; i < 32; ++i) EXPECT_EQ(v[i], 0.0) << c.what << " bin " << i;
  }
}

// ---------------------------------------------------------------------------
// Chebyshev-Fourier coefficients

TEST(ChebyshevFourierCoefficients, MatchesTheLiteralExpansionBitForBitOnEveryLaneWidth) {
  std::vector<ChebyshevLanes> lanes = {ChebyshevLanes::two};
  if (chebyshev_four_lanes_available()) lanes.push_back(ChebyshevLanes::four);
  // The magnitudes first: a rounding difference seldom moves a count.
  auto check = [&](const ImageMatrix& in, const std::string& what) {
    // The literal function computes everything anew for each call, so one vector serves as the
    // reference for both lane widths and as the input of the expected histogram.
    const std::vector<double> expected = literal_chebyshev_fourier_magnitudes(in);
    for (ChebyshevLanes l : lanes)
      EXPECT_TRUE(bitwise_equal(chebyshev_fourier_magnitudes(in, l), expected))
          << what << ", " << (l == ChebyshevLanes::two ? 2 : 4) << " lanes";
    EXPECT_TRUE(
        bitwise_equal(ChebyshevFourierCoefficients().calculate(in), literal_magnitude_histogram(expected)))
        << what;
  };
  for (const Sample& s : samples) {
    ImageMatrix in;
    fill_sample(in, s);
    check(in, s.what);
  }
  ImageMatrix photo;
  load_photograph_crop(photo, 41, 37);
  check(photo, "photograph crop 41 x 37");
  // 92000 pixels, reduced at the ratio of the longer side, 300 / 460: to
  // 300 x 130 and to 130 x 300.
  ImageMatrix wide, tall;
  load_photograph_crop(wide, 200, 460);
  check(wide, "photograph crop 200 x 460, reduced");
  fill_sample(tall, 460, 200);
  check(tall, "460 x 200, reduced");
}

// The angles, radii and harmonics of a size are kept for the next image of
// that size: images of one size and of others, in turn, each get their own
// values.
TEST(ChebyshevFourierCoefficients, ImagesOfOneSizeAndOfOthersInTurnGetTheirOwnValues) {
  const HostPhotograph& photo = photograph();
  const auto crop = [&](std::int32_t row, std::int32_t col, std::int32_t rows, std::int32_t cols) {
    auto image = std::make_unique<ImageMatrix>();
    photo.crop(row, col, rows, cols).load_grey(*image);
    return image;
  };
  std::vector<std::unique_ptr<ImageMatrix>> images;
  images.push_back(crop(100, 100, 40, 52));
  images.push_back(crop(300, 20, 40, 52));
  // Tables looked up by pixel count alone would serve this image the ones of 40 x 52, since both
  // have 2080 pixels.
  images.push_back(crop(10, 10, 52, 40));  // the same pixel count, turned
  images.push_back(crop(200, 200, 40, 52));
  std::vector<std::vector<double>> expected;
  for (const auto& image : images) expected.push_back(literal_chebyshev_fourier_magnitudes(*image));
  // The second round starts with a 40 x 52 image straight after another of that size, and returns
  // to sizes that were used, left and used again in the first.
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < images.size(); ++i)
      EXPECT_TRUE(bitwise_equal(chebyshev_fourier_magnitudes(*images[i]), expected[i]))
          << "image " << i << ", round " << round;
}

TEST(ChebyshevFourierCoefficients, ReducesOnlyImagesAbove90000Pixels) {
  // 3 x 30000 keeps its three rows (N = 1, 9 magnitudes); at 3 x 30001 the
  // rows shrink to 3 x 0.00999..., none.
  ImageMatrix kept, reduced;
  fill_sample(kept, 3, 30000);
  fill_sample(reduced, 3, 30001);
  const std::vector<double> magnitudes = chebyshev_fourier_magnitudes(kept);
  EXPECT_EQ(magnitudes.size(), 9u);
  EXPECT_TRUE(bitwise_equal(magnitudes, literal_chebyshev_fourier_magnitudes(kept)));
  EXPECT_TRUE(chebyshev_fourier_magnitudes(reduced).empty());
  // With no magnitudes the feature must still deliver its values, all of them 0.
  for (double x : ChebyshevFourierCoefficients().calculate(reduced)) EXPECT_EQ(x, 0.0);
}

TEST(ChebyshevFourierCoefficients, DegenerateImages) {
  struct Case {
    const char* what;
    std::uint32_t rows, cols;
    double value;
    double total;  // sum of the 32 counts
  };
  const double nan = std::nan("");
  // A total of 0 has three causes here: a side below two pixels gives no magnitudes, equal
  // magnitudes are not counted, and NaN has no bin. In the 2 x 2 image the four pixels lie on the
  // corners at radius sqrt(2), outside the circle, so its one magnitude is 0. The constant image
  // reaches N = 11 and counts 23 * 23 = 529.
  const Case cases[] = {
      {"empty", 0, 0, 1.0, 0},
      {"single pixel", 1, 1, 5.0, 0},
      {"one row", 1, 40, 5.0, 0},
      {"one column", 40, 1, 5.0, 0},
      {"one row after the reduction (100000 x 1 becomes 300 x 0)", 1, 100000, 5.0, 0},
      {"one column after the reduction (1 x 100000 becomes 0 x 300)", 100000, 1, 5.0, 0},
      {"three columns after the reduction (3 x 30001 becomes 0 x 299)", 30001, 3, 5.0, 0},
      {"2 x 2: one coefficient, its own minimum and maximum", 2, 2, 5.0, 0},
      {"all zero: every magnitude equal", 30, 30, 0.0, 0},
      {"constant", 30, 30, 3.0, 529},
      {"NaN: no magnitude has a bin", 30, 30, nan, 0},
  };
  for (const Case& c : cases) {
    ImageMatrix in;
    make_grey(in, c.rows, c.cols, [&](std::uint32_t, std::uint32_t) { return c.value; });
    const std::vector<double> v = ChebyshevFourierCoefficients().calculate(in);
    ASSERT_EQ(v.size(), 32u) << c.what;
    double sum = 0;
    for (double x : v) sum += x;
    EXPECT_EQ(sum, c.total) << c.what;
    if (c.total > 0) {
      EXPECT_GE(v[0], 1.0) << c.what << ": the smallest magnitude";
      EXPECT_GE(v[31], 1.0) << c.what << ": the largest magnitude";
    }
  }
}

TEST(ChebyshevFourierCoefficients, MagnitudeJustBelowTheMaximumStaysInTheLastBin) {
  // hi - lo and B - lo both round to 2^53 + 4, so their quotient is exactly 1
  // although B < hi: the bin would be 32, one past the values.
  const double magnitudes[] = {1.0, 9007199254740996.0, 9007199254740998.0};
  // The 33rd element shows a write past the end. The start value of -7 also shows whether the
  // function sets its bins itself or adds to what it finds.
  std::vector<double> values(33, -7.0);
  magnitude_histogram(magnitudes, 3, values.data());
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[31], 2.0);
  EXPECT_EQ(values[32], -7.0) << "written past the 32 values";
}

TEST(ChebyshevFourierCoefficients, NanMagnitudesAreSkipped) {
  const double nan = std::nan("");
  const double magnitudes[] = {nan, 0.0, 1.0, nan, 0.5};
  std::vector<double> values(32, -7.0);
  magnitude_histogram(magnitudes, 5, values.data());
  EXPECT_EQ(values[0], 1.0);
  // Without the NaNs the range is 0 to 1, so 0.5 * 32 falls in bin 16. The sum of 3 below holds
  // only if the other 29 bins were reset from -7 to 0.
  EXPECT_EQ(values[16], 1.0);
  EXPECT_EQ(values[31], 1.0);
  double sum = 0;
  for (double x : values) sum += x;
  EXPECT_EQ(sum, 3.0);
}

TEST(ChebyshevFourierCoefficients, ChebyshevValues) {
  // The values 1.5 and -2.0 lie outside the domain and are clamped to 1 and -1. The count 23 is 2
  // * 11 + 1, the largest the family asks for.
  const double xs[] = {-1.0, -0.3, 0.0, 0.7, 1.0, 1.5, -2.0};
  for (double x : xs) {
    std::vector<double> v(23), expected(23);
    chebyshev_values(x, 23, v.data());
    literal_chebyshev_values(x, 23, expected.data());
    EXPECT_TRUE(bitwise_equal(v, expected)) << x;
    EXPECT_EQ(v[0], 0.5);
  }
}

// The family takes cos(-k theta) as cos(k theta) and sin(-k theta) as
// -sin(k theta); this holds for the C library's functions on every angle a
// 300 x 300 image produces.
TEST(ChebyshevFourierCoefficients, CosIsEvenAndSinOddOnTheAnglesOfTheFamily) {
  // The step between neighbouring pixels for a side of 300. The loops then follow the family: the
  // same coordinates, only radii below 1, and harmonics up to 11.
  const double s = 2.0 / 299;
  std::size_t mismatches = 0;
  for (std::uint32_t c = 0; c < 300; ++c)
    for (std::uint32_t r = 0; r < 300; ++r) {
      const double x = s * c - 1, y = s * r - 1;
      if (std::sqrt(x * x + y * y) >= 1) continue;
      const double theta = -std::atan2(y, x);
      for (int k = 1; k <= 11; ++k) {
        // Negating the factor only flips the sign of the rounded product, so b is exactly -a and a
        // mismatch can come only from cos or sin. On a library that failed here, the folded
        // harmonics would no longer match the literal code, which evaluates negative l directly.
        const double a = k * theta, b = -k * theta;
        if (!same_bits(std::cos(b), std::cos(a)) || !same_bits(std::sin(b), -std::sin(a))) ++mismatches;
      }
    }
  EXPECT_EQ(mismatches, 0u);
}

// ---------------------------------------------------------------------------
// Through the entry point, as a host asks for them.

TEST(ChebyshevEntryPoint, KeysAndChainsGiveTheDirectResults) {
  const std::uint32_t rows = 27, cols = 34;
  const std::vector<std::int32_t> pixels = suite_test::noise_values(std::size_t{rows} * cols, 99, 70000);
  ImageMatrix image, transformed;
  load_host_pixels(image, pixels.data(), rows, cols, 0);
  // The direct result stands in for the first step of the chain in the last two cases below.
  ChebyshevTransform().execute(image, transformed);

  struct Case {
    const char* feature;
    const char* first_transform;
    std::vector<double> expected;
  };
  // The feature names are lookup keys and must be passed exactly as spelled here. "Empty
  // Transform" is expected to leave the image as it is, so those cases compare with the features
  // of the image itself.
  const Case cases[] = {
      {"Chebyshev Coefficients", "Empty Transform", ChebyshevCoefficients().calculate(image)},
      {"Chebichev Fourier Transform", "Empty Transform", ChebyshevFourierCoefficients().calculate(image)},
      {"Chebyshev Coefficients", "Chebyshev Transform", ChebyshevCoefficients().calculate(transformed)},
      {"Chebichev Fourier Transform", "Chebyshev Transform",
       ChebyshevFourierCoefficients().calculate(transformed)},
  };
  for (const Case& c : cases) {
    // One element more than the 32 values, filled with -1, which no count can be, so that a write
    // past the end is noticed.
    std::vector<double> out(33, -1.0);
    // The closing 0 is the same as in the load_host_pixels call above, where 1 goes with three
    // numbers per pixel. Both calls must agree, or the two images would differ before any
    // transform.
    compute_features(pixels.data(), rows, cols, c.feature, c.first_transform, "Empty Transform", out.data(),
                     0);
    EXPECT_TRUE(bitwise_equal(std::vector<double>(out.begin(), out.begin() + 32), c.expected))
        << c.feature << " after " << c.first_transform;
    EXPECT_EQ(out[32], -1.0) << c.feature << ": exactly 32 values";
  }
}

}  // namespace
