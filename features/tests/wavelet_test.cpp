/*
 * Checks the wavelet transform, and the filter bank, grid and filtering step below it, against a
 * plain second version of the same decomposition. literal_dwt filters one series, and
 * literal_wavelet applies it down the columns, then along the rows, and arranges the four
 * sub-bands in one plane. Most comparisons are exact, so the order of the two passes and of the
 * additions must stay the same on both sides. Further tests use results that can be worked out by
 * hand, such as a single pixel, a constant image and empty images, or sizes that must be refused
 * with bad_alloc.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "WaveletTransform.h"
#include "bit_exact.h"
#include "cmatrix.h"
#include "suite_test/varrow_photograph.h"
#include "test_images.h"
#include "wavelet/DataGrid2D.h"
#include "wavelet/Symlet5.h"
#include "wavelet/dwt_step.h"

namespace {

// ---- Literal transcription of the decomposition, for the comparisons ----

const double symlet5_low[10] = {0.027333068345077982, 0.029519490925774643, -0.039134249302383094,
                                0.1993975339773936,   0.7234076904024206,   0.6339789634582119,
                                0.01660210576452232,  -0.17532808990845047, -0.021101834024758855,
                                0.019538882735286728};

// Derives the high-pass taps by reversing the low-pass ones and flipping every other sign,
// beginning with a minus: h[0] = -low[9] and h[1] = +low[8].
std::vector<double> literal_dec_high() {
  std::vector<double> h(10);
  for (int k = 0; k < 10; ++k) h[k] = std::pow(-1.0, k + 1) * symlet5_low[9 - k];
  return h;
}

// out[m] = sum over k of h[k] * x[2m + 1 - k], x = 0 outside, every term added.
std::vector<double> literal_dwt(const std::vector<double>& x, const double* h) {
  // Signed on purpose, as 2m + 1 - k goes below zero at the start of a series.
  const long n = static_cast<long>(x.size()), L = 10;
  // Half of n + 9, rounded down: one value gives 5 results, 10 values give 9, and an empty series
  // still gives 4.
  std::vector<double> out(static_cast<std::size_t>((n + L - 1) / 2));
  for (long m = 0; m < static_cast<long>(out.size()); ++m) {
    double s = 0;
    for (long k = 0; k < L; ++k) {
      const long i = 2 * m + 1 - k;
      s += h[k] * (i >= 0 && i < n ? x[i] : 0.0);
    }
    out[m] = s;
  }
  return out;
}

using Grid = std::vector<std::vector<double>>;  // [x][y]

// Filters every series along x (fixed y) of a W x g grid.
Grid literal_along_x(const Grid& g_in, std::size_t W, std::size_t g, const double* h) {
  Grid out;
  for (std::size_t y = 0; y < g; ++y) {
    std::vector<double> series(W);
    for (std::size_t x = 0; x < W; ++x) series[x] = g_in[x][y];
    const std::vector<double> r = literal_dwt(series, h);
    // The length of the result is known once the first series is filtered, so the grid is shaped
    // then. It never stays empty, because g is at least 4 even for an image without rows.
    if (out.empty()) out.assign(r.size(), std::vector<double>(g));
    for (std::size_t x = 0; x < r.size(); ++x) out[x][y] = r[x];
  }
  return out;
}

// The transformed plane, row after row.
std::vector<double> literal_wavelet(const ImageMatrix& in, std::uint32_t& out_rows, std::uint32_t& out_cols) {
  // f and g are the width and height of one sub-band. They are formed in size_t, where adding 9
  // cannot wrap as it could in 32 bits.
  const std::size_t W = in.width, H = in.height, f = (W + 9) / 2, g = (H + 9) / 2;
  const std::vector<double> high = literal_dec_high();
  // First pass: each column of the image is filtered along y, with the low-pass result in yl and
  // the high-pass one in yh.
  Grid yl(W), yh(W);
  for (std::size_t x = 0; x < W; ++x) {
    std::vector<double> series(H);
    for (std::size_t y = 0; y < H; ++y) series[y] = in.grey_plane(y, x);
    yl[x] = literal_dwt(series, symlet5_low);
    yh[x] = literal_dwt(series, high.data());
  }
  // An empty series along x yields f zeros.
  const Grid zeros(f, std::vector<double>(g, 0.0));
  // Second pass, along x. The first letter names the filter used along y and the second the one
  // along x, so lh is low along y and high along x.
  const Grid ll = W ? literal_along_x(yl, W, g, symlet5_low) : zeros;
  const Grid lh = W ? literal_along_x(yl, W, g, high.data()) : zeros;
  const Grid hl = W ? literal_along_x(yh, W, g, symlet5_low) : zeros;
  const Grid hh = W ? literal_along_x(yh, W, g, high.data()) : zeros;
  Grid grid(2 * f, std::vector<double>(2 * g, 0.0));
  for (std::size_t x = 0; x < f; ++x)
    for (std::size_t y = 0; y < g; ++y) {
      // The smooth band ll ends up at the bottom right and hh at the top left. The bottom left has
      // hl and the top right lh.
      grid[x][y] = hh[x][y];
      grid[x][g + y] = hl[x][y];
      grid[f + x][y] = lh[x][y];
      grid[f + x][g + y] = ll[x][y];
    }
  out_rows = static_cast<std::uint32_t>(2 * g);
  out_cols = static_cast<std::uint32_t>(2 * f);
  std::vector<double> plane;
  // The grid is indexed by x first, the image by row first, so y has to be the outer loop here.
  for (std::size_t y = 0; y < 2 * g; ++y)
    for (std::size_t x = 0; x < 2 * f; ++x) plane.push_back(grid[x][y]);
  return plane;
}

void expect_matches_literal(const ImageMatrix& in, const std::string& what) {
  ImageMatrix out;
  WaveletTransform().execute(in, out);
  std::uint32_t rows = 0, cols = 0;
  const std::vector<double> expected = literal_wavelet(in, rows, cols);
  expect_plane(out, rows, cols, expected, what);
}

// ---- Tests ----

TEST(WaveletTransform, MatchesLiteralDecompositionBitForBit) {
  // The sides lie below, at and above the filter's 10 taps, odd and even, so windows overhang the
  // image at one end, at both or not at all. The long thin shapes would expose a mix-up of rows
  // and columns.
  for_each_grey_image(
      {{1, 1}, {2, 3}, {3, 2}, {7, 500}, {500, 7}, {64, 48}, {9, 9}, {10, 10}, {11, 19}, {1, 12}, {13, 1}},
      {{"mixed values", suite_test::mixed_values}}, expect_matches_literal);
}

TEST(WaveletTransform, MatchesLiteralOnPhotographCrops) {
  const HostPhotograph& photo = photograph();
  for (const auto& [rows, cols] : {std::make_pair(61, 37), std::make_pair(128, 128)}) {
    ImageMatrix in;
    photo.crop(200, 190, rows, cols).load_grey(in);
    expect_matches_literal(in, "photograph crop " + std::to_string(rows) + " x " + std::to_string(cols));
  }
}

TEST(WaveletTransform, OutputSizes) {
  struct Case {
    std::uint32_t rows, cols, out_rows, out_cols;
  };
  // A side n becomes 2 * ((n + 9) / 2) with integer division, which is why 9 and 10 both give 18.
  const Case cases[] = {
      {64, 64, 72, 72},                                                     // f = g = 36
      {9, 9, 18, 18},   {10, 10, 18, 18}, {1, 1, 10, 10}, {3, 20, 12, 28},  // f = 14, g = 6
  };
  for (const Case& c : cases) {
    ImageMatrix in, out;
    make_grey(in, c.rows, c.cols, [](std::uint32_t r, std::uint32_t col) { return double(r + col); });
    WaveletTransform().execute(in, out);
    EXPECT_EQ(out.height, c.out_rows) << c.rows << " x " << c.cols;
    EXPECT_EQ(out.width, c.out_cols) << c.rows << " x " << c.cols;
    // The statistics cover the whole output, with all four sub-bands.
    EXPECT_EQ(out.current_stats().count, std::uint64_t{c.out_rows} * c.out_cols);
    EXPECT_FALSE(out._is_pix_writeable);
  }
}

TEST(WaveletTransform, SinglePixelGivesProductsOfOddLowPassTaps) {
  ImageMatrix in, out;
  make_grey(in, 1, 1, {1});
  WaveletTransform().execute(in, out);
  ASSERT_EQ(out.width, 10u);
  ASSERT_EQ(out.height, 10u);
  // For a series of one value, out[m] is h[2m + 1], because k = 2m + 1 is the one term that meets
  // the pixel. That leaves low-pass taps 1, 3, 5, 7 and 9.
  const double d[5] = {0.029519490925774643, 0.1993975339773936, 0.6339789634582119, -0.17532808990845047,
                       0.019538882735286728};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(out.grey_plane(5 + i, 5 + j), d[j] * d[i]) << i << ", " << j;
  // The centre is tap 5 squared, 0.63398 x 0.63398, written out as a fixed number so that the test
  // does not rest on its own multiplication alone.
  EXPECT_EQ(out.grey_plane(7, 7), 0.4019293261075488);
}

TEST(WaveletTransform, ConstantImageAwayFromBorders) {
  const double c = 37.5;
  ImageMatrix in, out;
  make_grey(in, 40, 40, [&](std::uint32_t, std::uint32_t) { return c; });
  WaveletTransform().execute(in, out);
  // Half of 40 + 9, rounded down.
  const std::uint32_t f = 24, g = 24;
  // The high-pass taps, as published, sum to -3.3e-12 rather than 0, so the
  // details of a constant are that small multiple of it.
  const double detail_bound = 1e-11 * c;
  // Sub-band samples 5 .. 19 use only pixels inside the image.
  for (std::uint32_t i = 5; i < 20; ++i)
    for (std::uint32_t j = 5; j < 20; ++j) {
      // The low-pass taps sum to the square root of 2 and are applied twice, so the constant
      // doubles: 37.5 becomes 75.
      EXPECT_TRUE(suite_test::close_to(out.grey_plane(g + i, f + j), 2 * c, 1e-13, 1e-12)) << i << ", " << j;
      EXPECT_NEAR(out.grey_plane(i, j), 0, detail_bound);
      EXPECT_NEAR(out.grey_plane(g + i, j), 0, detail_bound);
      EXPECT_NEAR(out.grey_plane(i, f + j), 0, detail_bound);
    }
}

// An image without pixels decomposes empty series, which yield zeros: the
// result is the zero image of 2f x 2g with f = 4 for an empty side.
TEST(WaveletTransform, EmptyImagesGiveZeroImages) {
  struct Case {
    std::uint32_t rows, cols, out_rows, out_cols;
  };
  const Case cases[] = {{0, 0, 8, 8}, {0, 5, 8, 14}, {5, 0, 14, 8}};
  for (const Case& c : cases) {
    ImageMatrix in, out;
    make_grey(in, c.rows, c.cols, [](std::uint32_t, std::uint32_t) { return 1.0; });
    WaveletTransform().execute(in, out);
    const std::string what = std::to_string(c.rows) + " x " + std::to_string(c.cols);
    expect_plane(out, c.out_rows, c.out_cols, std::vector<double>(std::size_t{c.out_rows} * c.out_cols, 0.0),
                 what);
  }
}

// W = 65536, H = 65535 used to give 65544 x 65544 = 2^32 + 48640 pixels,
// which wrapped to a small plane in 32 bits. The input needs no pixels for
// the refusal, which comes before any grid is built.
TEST(WaveletTransform, OutputsOf2To32PixelsOrMoreAreRefused) {
  // The last two pairs push a single side over the limit. A width of 2^32 - 1 gives 2^32 + 8
  // columns, and 4294967287 = 2^32 - 9 is the first height whose doubled sub-band reaches 2^32,
  // which 32 bits would turn into 0.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {65536, 65535}, {65535, 65536}, {std::numeric_limits<std::uint32_t>::max(), 1}, {1, 4294967287u}};
  for (const auto& [w, h] : sizes) {
    ImageMatrix in, out;
    in.width = w;
    in.height = h;
    try {
      WaveletTransform().execute(in, out);
      ADD_FAILURE() << w << " x " << h << " was not refused";
    } catch (const std::bad_alloc& e) {
      EXPECT_STREQ(e.what(), "bad allocation") << w << " x " << h;
    }
  }
}

TEST(WaveletTransform, ColourInputKeepsAZeroHsvPlane) {
  ImageMatrix in, out;
  const std::int32_t rgb[] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  load_host_pixels(in, rgb, 1, 3, 1);
  WaveletTransform().execute(in, out);
  EXPECT_EQ(out.plane_mode, PLANES_HSV);
  // The input is one row of three pixels, so the output has 2 * 5 = 10 rows and 2 * 6 = 12
  // columns.
  ASSERT_EQ(out.hsv_plane.rows(), 10);
  ASSERT_EQ(out.hsv_plane.cols(), 12);
  for (Eigen::Index i = 0; i < out.hsv_plane.size(); ++i) {
    const HSVPixel p = out.hsv_plane.data()[i];
    // The bytes are added as int and cannot wrap, so the sum is 0 just when all three are.
    EXPECT_EQ(p.hue + p.saturation + p.value, 0) << i;
  }
}

TEST(Symlet5, FilterBank) {
  const Symlet5 w;
  EXPECT_EQ(w.levels, 1);
  EXPECT_EQ(w.filter_length, 10);
  double low_sum = 0, high_sum = 0;
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(w.dec_low()[k], symlet5_low[k]);
    EXPECT_EQ(w.dec_high()[k], literal_dec_high()[k]) << k;
    EXPECT_EQ(w.rec_low()[k], symlet5_low[9 - k]) << k;
    // This equals the high-pass decomposition filter read backwards, in the same way as rec_low is
    // dec_low backwards.
    EXPECT_EQ(w.rec_high()[k], std::pow(-1.0, k) * symlet5_low[k]) << k;
    low_sum += w.dec_low()[k];
    high_sum += w.dec_high()[k];
  }
  EXPECT_NEAR(low_sum, std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(high_sum, 0, 1e-11);  // the published taps carry 16 to 17 digits
}

// The grid's own decomposition leaves in it what the transform writes to
// the image, sample (x, y) as pixel (row y, column x).
TEST(Symlet5, TransformsTheGridInPlace) {
  for (const auto& [rows, cols] :
       {std::make_pair(23u, 31u), std::make_pair(4u, 1u), std::make_pair(0u, 3u)}) {
    ImageMatrix in;
    make_grey(in, rows, cols, suite_test::mixed_values);
    // The grid takes its x size first, so columns come before rows, the other way round from
    // make_grey.
    DataGrid2D grid(static_cast<std::int32_t>(cols), static_cast<std::int32_t>(rows), -1);
    for (std::uint32_t y = 0; y < rows; ++y)
      for (std::uint32_t x = 0; x < cols; ++x)
        grid.set(std::int32_t(x), std::int32_t(y), -1, in.grey_plane(y, x));
    // The grid grows in place: 31 x 23 samples become 40 x 32.
    Symlet5().transform2d(grid);
    std::uint32_t out_rows = 0, out_cols = 0;
    const std::vector<double> expected = literal_wavelet(in, out_rows, out_cols);
    ASSERT_EQ(grid.x_size, std::int32_t(out_cols));
    ASSERT_EQ(grid.y_size, std::int32_t(out_rows));
    ASSERT_EQ(grid.level_sizes().size(), 1u);
    // The recorded level holds the size of one sub-band, which is half the grid on each side.
    EXPECT_EQ(grid.level_sizes()[0].x, out_cols / 2);
    EXPECT_EQ(grid.level_sizes()[0].y, out_rows / 2);
    std::vector<double> actual;
    for (std::uint32_t y = 0; y < out_rows; ++y)
      for (std::uint32_t x = 0; x < out_cols; ++x)
        actual.push_back(grid.get(std::int32_t(x), std::int32_t(y), 0));
    expect_same_values(actual, expected, std::to_string(rows) + " x " + std::to_string(cols));
  }
}

TEST(Symlet5, RefusesGridsBeyondTheSignedSizes) {
  // (2^31 - 1 + 9) / 2 samples per sub-band: 2f does not fit the grid's size.
  DataGrid2D grid(std::numeric_limits<std::int32_t>::max(), 0, -1);
  EXPECT_THROW(Symlet5().transform2d(grid), std::bad_alloc);
}

TEST(DwtStep, ShortAndLongSeriesMatchTheZeroPaddedSums) {
  const std::vector<double> high = literal_dec_high();
  // Lengths around the 10 taps, with 0 for a series that still yields four zeros.
  for (std::size_t n : {0, 1, 2, 5, 9, 10, 11, 12, 31}) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = suite_test::mixed_values(std::uint32_t(i), 3);
    for (const double* h : {symlet5_low, static_cast<const double*>(high.data())}) {
      const std::vector<double> expected = literal_dwt(x, h);
      // One slot more than the result needs, preset to -1, shows whether dwt_step writes past its
      // end. It is taken off again before the values are compared.
      std::vector<double> out(expected.size() + 1, -1.0);
      EXPECT_EQ(dwt_step(x.data(), n, h, 10, out.data()), 0);
      EXPECT_EQ(out.back(), -1.0) << "written beyond " << expected.size() << " values";
      out.pop_back();
      expect_same_values(out, expected, "n = " + std::to_string(n));
    }
  }
}

TEST(DataGrid2D, Operations) {
  DataGrid2D grid(3, 2, -1);
  EXPECT_EQ(grid.get(2, 1, 0), 0.0);  // zero-filled
  grid.set(2, 1, 7, 5.0);             // z ignored
  grid.set(3, 0, 0, 9.0);             // outside: ignored
  grid.set(-1, 0, 0, 9.0);
  grid.set(0, 2, 0, 9.0);
  grid.set(0, 0, 0, -0.5);
  EXPECT_EQ(grid.get(2, 1, -1), 5.0);
  EXPECT_EQ(grid.row(1)[2], 5.0);

  DataGrid2D copy(4, 4, -1);
  grid.copy_to(copy);
  // Copying into a larger grid keeps each sample at its x and y, and what lies outside the source
  // reads as 0.
  EXPECT_EQ(copy.get(2, 1, 0), 5.0);
  EXPECT_EQ(copy.get(0, 0, 0), -0.5);
  EXPECT_EQ(copy.get(3, 3, 0), 0.0);

  grid.threshold(1.0);
  // The magnitude decides: 0.5 is below the threshold of 1 and is cleared, while 5 stays.
  EXPECT_EQ(grid.get(0, 0, 0), 0.0);
  EXPECT_EQ(grid.get(2, 1, 0), 5.0);

  // The last argument asks for the old samples to be kept; the added part is filled with zeros.
  grid.resize(5, 4, -1, true);
  EXPECT_EQ(grid.x_size, 5);
  EXPECT_EQ(grid.y_size, 4);
  EXPECT_EQ(grid.get(2, 1, 0), 5.0);
  EXPECT_EQ(grid.get(4, 3, 0), 0.0);
  grid.resize(2, 2, -1, false);
  EXPECT_EQ(grid.get(1, 1, 0), 0.0);
  // Shrinking with keep carries over what both sizes hold.
  grid.set(1, 1, 0, 3.0);
  grid.resize(1, 2, -1, true);
  EXPECT_EQ(grid.x_size, 1);
  // The 3.0 was in column 1, which is gone. Column 0 must still read 0, so samples have to be
  // moved by their coordinates when the row length changes, not by their place in the buffer.
  EXPECT_EQ(grid.get(0, 1, 0), 0.0);
}

TEST(DataGrid2D, SizesThatCannotBeHadAreRefused) {
  // Either side fits a signed 32-bit integer, but 2^60 doubles would take 2^63 bytes.
  EXPECT_THROW(DataGrid2D(1 << 30, 1 << 30, -1), std::bad_alloc);
}

}  // namespace
