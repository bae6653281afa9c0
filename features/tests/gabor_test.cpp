#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ChebyshevTransform.h"
#include "EdgeTransform.h"
#include "FourierTransform.h"
#include "WaveletTransform.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "suite_test/bit_exact.h"
#include "suite_test/varrow_photograph.h"
#include "test_images.h"
#include "textures/GaborResponse.h"
#include "textures/GaborTextures.h"
#include "textures/GaborWindows.h"

namespace {

using suite_test::same_bits;

using Complex = std::complex<double>;
using Magnitudes = std::vector<double>;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
// 0.1 is the baseline frequency; 1 to 7 each yield one texture value.
const double frequencies[] = {0.1, 1, 2, 3, 4, 5, 6, 7};

// Called through pointers that the compiler cannot see through, so that
// cos and sin stay two calls of the C library, as the definition has them.
double (*volatile c_cos)(double) = ::cos;
double (*volatile c_sin)(double) = ::sin;
double (*volatile c_exp)(double) = ::exp;

// The definition, literally: kernel, full convolution, central magnitudes.
std::vector<Complex> literal_kernel(double f0, double phase) {
  // theta falls just short of a right angle, so ct is about 1.8e-9 and not 0. The small cross
  // terms this leaves in xp and yp change the low bits of the kernel and must be kept.
  const double spread_factor = 0.56, gamma = 0.5, theta = 1.570796325;
  const double ct = c_cos(theta), st = c_sin(theta);
  // The envelope narrows as the frequency grows: sigma is about 35.2 at f0 = 0.1 and about 0.50 at
  // f0 = 7.
  const double sigma = (6.283185307179586 / f0) * spread_factor;
  std::vector<Complex> K(38 * 38);
  double sum = 0;
  for (int i = 0; i < 38; ++i)
    for (int j = 0; j < 38; ++j) {
      // The offsets run from -19 to 18, so the centre is element (19, 19) and the kernel reaches
      // one step further on the negative side.
      const double y = i - 19, x = j - 19;
      const double xp = y * ct - x * st, yp = y * st + x * ct;
      const double g = c_exp(-((gamma * gamma) * (xp * xp) + yp * yp) / (2 * (sigma * sigma)));
      const double phi = yp * f0 + phase;
      const double re = g * c_cos(phi), im = g * c_sin(phi);
      K[i * 38 + j] = {re, im};
      // Adds up magnitudes in row order; the division afterwards makes the magnitudes of the
      // kernel sum to 1, apart from rounding. Another order of addition could change the sum's
      // last bits and with it each element.
      sum += std::sqrt(re * re + im * im);
    }
  for (Complex& k : K) k = {k.real() / sum, k.imag() / sum};
  return K;
}

// Adds a scaled copy of the image for each kernel element, giving W + 37 columns and H + 37 rows;
// an image of 2 rows and 3 columns becomes 39 x 40. Each output collects its terms in kernel
// order, and that order fixes the rounding the library is compared with.
std::vector<Complex> literal_convolution(const std::vector<double>& pixels, const std::vector<Complex>& K,
                                         std::uint32_t W, std::uint32_t H) {
  const std::size_t ow = W + 37;
  std::vector<double> re((H + 37) * ow, 0.0), im((H + 37) * ow, 0.0);
  for (std::size_t a = 0; a < 38; ++a)
    for (std::size_t b = 0; b < 38; ++b)
      for (std::size_t r = 0; r < H; ++r)
        for (std::size_t c = 0; c < W; ++c) {
          const double p = pixels[r * W + c];
          re[(r + a) * ow + c + b] += K[a * 38 + b].real() * p;
          im[(r + a) * ow + c + b] += K[a * 38 + b].imag() * p;
        }
  std::vector<Complex> out(re.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {re[i], im[i]};
  return out;
}

std::vector<double> pixels_of(const ImageMatrix& m) {
  return std::vector<double>(m.grey_plane.data(), m.grey_plane.data() + m.grey_plane.size());
}

Magnitudes literal_magnitude(const ImageMatrix& m, double f0) {
  const std::uint32_t W = m.width, H = m.height;
  const std::vector<Complex> out = literal_convolution(pixels_of(m), literal_kernel(f0, 0), W, H);
  // Widening before the product keeps it from wrapping at 32 bits.
  Magnitudes v(std::size_t{W} * H);
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x) {
      // 19 is the index of the kernel's centre, so this output is the sum with the centre on pixel
      // (y, x). It reads rows y - 18 to y + 19 and the matching columns.
      const Complex z = out[(y + 19) * (W + 37) + x + 19];
      v[y * W + x] = std::sqrt(z.real() * z.real() + z.imag() * z.imag());
    }
  return v;
}

// The largest value, NaN ignored (-infinity when there is none).
double largest(const Magnitudes& v) {
  double m = -inf;
  for (double x : v)
    if (x > m) m = x;
  return m;
}

// The family's steps on given magnitudes, one plain pass each.
std::vector<double> literal_textures(const ImageMatrix& m,
                                     const std::function<Magnitudes(double)>& magnitude) {
  const Magnitudes B = magnitude(0.1);
  // A baseline pixel counts when it lies strictly above 40 % of the baseline's maximum. This count
  // is the denominator of all seven values.
  const double tbase = 0.4 * largest(B);
  std::uint32_t nbase = 0;
  for (double v : B) nbase += v > tbase;
  std::vector<double> values;
  for (int i = 0; i < 7; ++i) {
    const Magnitudes R = magnitude(i + 1);
    const double mx = largest(R);
    ImageMatrix scratch;
    scratch.allocate(m.width, m.height);
    pixDataMat& plane = scratch.writable_grey();
    // The normalised values are both stored and pushed into the scratch image's statistics. The
    // threshold may be asked for only after the last of them, and a fresh scratch image per
    // frequency keeps the statistics apart.
    for (std::size_t j = 0; j < R.size(); ++j) plane.data()[j] = scratch.pixel_stats.push(R[j] / mx);
    const double t = scratch.otsu_threshold();
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < R.size(); ++j) n += plane.data()[j] > t;
    // Divided as doubles, so an empty baseline gives NaN or infinity instead of an integer
    // division by zero.
    values.push_back(double(n) / double(nbase));
  }
  return values;
}

std::vector<double> literal_textures(const ImageMatrix& m) {
  return literal_textures(m, [&](double f0) { return literal_magnitude(m, f0); });
}

// The family's values, and those at every vector width, against the expected ones.
void expect_same_textures(const ImageMatrix& m, const std::vector<double>& expected,
                          const std::string& what) {
  suite_test::expect_identical(GaborTextures().calculate(m), expected, what);
  for (GaborLanes lanes : supported_gabor_lanes()) {
    std::vector<double> v(7);
    gabor_textures_with(m, lanes, v.data());
    suite_test::expect_identical(v, expected, what + ", " + std::to_string(int(lanes)) + " lanes");
  }
}

// Images used across the tests: size, and a value per (row, column).
struct Fixture {
  const char* what;
  std::uint32_t rows, cols;
  std::function<double(std::uint32_t, std::uint32_t)> value;
};

// Gives a repeatable whole number from 0 to range - 1 for each position. The unsigned arithmetic
// wraps by definition, and the lowest 8 bits are dropped before the remainder is taken; range must
// not be 0.
double noise(std::uint32_t r, std::uint32_t c, std::uint32_t range) {
  std::uint32_t s = r * 2654435761u ^ (c * 40503u + 12345u);
  s = s * 1664525u + 1013904223u;
  return double((s >> 8) % range);
}

const HostPhotograph& photo_crop() {
  // Cropped once and kept, because the fixture's function reads it for each pixel. That function
  // indexes with r * 64, so the crop's width must stay 64.
  static const HostPhotograph crop = photograph().crop(200, 180, 64, 64);
  return crop;
}

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"1 x 1", 1, 1, [](std::uint32_t, std::uint32_t) { return 7.0; }},
      {"2 x 3", 2, 3, [](std::uint32_t r, std::uint32_t c) { return double(r * 3 + c + 1); }},
      {"7 rows x 100", 7, 100, [](std::uint32_t r, std::uint32_t c) { return noise(r, c, 256); }},
      {"100 rows x 7", 100, 7, [](std::uint32_t r, std::uint32_t c) { return noise(r, c, 256); }},
      {"40 x 33, negative and beyond 8 bits", 40, 33,
       [](std::uint32_t r, std::uint32_t c) { return noise(r, c, 200000) - 70000; }},
      {"photograph 64 x 64", 64, 64,
       [](std::uint32_t r, std::uint32_t c) { return double(photo_crop().grey[r * 64 + c]); }},
      // Equal responses over the interior: ties for the maximum.
      {"uniform 30 x 30", 30, 30, [](std::uint32_t, std::uint32_t) { return 100.0; }},
      // Two plateaus of response; Otsu's threshold falls on the lower one.
      {"two levels 24 x 41", 24, 41, [](std::uint32_t, std::uint32_t c) { return c < 20 ? 10.0 : 200.0; }},
      // Mirror-image columns: pairs of responses a rounding apart.
      {"mirrored 9 x 31", 9, 31,
       [](std::uint32_t r, std::uint32_t c) { return noise(r, std::min(c, 30 - c), 50); }},
      // A large offset makes the estimate's bound wider than the detail, so
      // that nearly every decision needs the exact sums.
      {"offset 1e9, 20 x 37", 20, 37,
       [](std::uint32_t r, std::uint32_t c) { return 1e9 + noise(r, c, 256); }},
      {"single bright pixel 25 x 25", 25, 25,
       [](std::uint32_t r, std::uint32_t c) { return r == 12 && c == 12 ? 1000.0 : 0.0; }},
      // Thin images: most of every window is padding, and tall ones run
      // down columns. Constant ones give long runs of equal responses.
      {"one row of 600", 1, 600, [](std::uint32_t r, std::uint32_t c) { return noise(r, c, 256); }},
      {"one column of 600", 600, 1, [](std::uint32_t r, std::uint32_t c) { return noise(r, c, 256); }},
      {"constant 3 rows x 250", 3, 250, [](std::uint32_t, std::uint32_t) { return 77.0; }},
      {"constant 250 rows x 4", 250, 4, [](std::uint32_t, std::uint32_t) { return 77.0; }},
      {"two levels 140 rows x 2", 140, 2, [](std::uint32_t r, std::uint32_t) { return r < 70 ? 3.0 : 90.0; }},
      // One pixel 1e7, as a spectrum's zero frequency: the bound away from
      // it reckons only with the pixels near.
      {"bright corner in noise 110 x 90", 110, 90,
       [](std::uint32_t r, std::uint32_t c) { return r == 0 && c == 0 ? 1e7 : noise(r, c, 4); }},
  };
  return all;
}

void load(ImageMatrix& m, const Fixture& f) { make_grey(m, f.rows, f.cols, f.value); }

TEST(GaborKernel, EveryFrequencyAndAPhaseAsDefined) {
  for (double f0 : frequencies)
    for (double phase : {0.0, 0.3}) {
      // The three middle arguments repeat the constants inside literal_kernel; the two sets have
      // to change together.
      const GaborKernel k = gabor_kernel(f0, 0.56, 0.5, 1.570796325, phase);
      const std::vector<Complex> expected = literal_kernel(f0, phase);
      ASSERT_EQ(k.size(), expected.size());
      for (std::size_t i = 0; i < k.size(); ++i) {
        ASSERT_TRUE(same_bits(k[i].real(), expected[i].real())) << "f0 " << f0 << " element " << i;
        ASSERT_TRUE(same_bits(k[i].imag(), expected[i].imag())) << "f0 " << f0 << " element " << i;
      }
    }
  // The centre, offset (0, 0), is exp(0) (cos 0, sin 0) before normalising.
  const GaborKernel k = gabor_kernel(3, 0.56, 0.5, 1.570796325, 0);
  double sum = 0;
  for (const Complex& z : k) sum += std::sqrt(z.real() * z.real() + z.imag() * z.imag());
  // The tolerance allows for rounding in 1444 divisions and additions.
  EXPECT_NEAR(sum, 1.0, 1e-13);
  // At the centre both offsets are 0, so with phase 0 the angle is 0 and its sine exactly 0.
  // Dividing by the sum leaves it 0.
  EXPECT_EQ(k[19 * 38 + 19].imag(), 0.0);
}

TEST(GaborConvolve, FullConvolutionBitForBitAtEveryVectorWidthAndLayout) {
  for (const Fixture& f : fixtures()) {
    if (f.rows * f.cols > 1500) continue;  // the literal sums are slow
    ImageMatrix m;
    load(m, f);
    const std::vector<double> pixels = pixels_of(m);
    for (double f0 : {0.1, 1.0, 7.0}) {
      const GaborKernel kernel = gabor_kernel(f0, 0.56, 0.5, 1.570796325, 0);
      const std::vector<Complex> expected = literal_convolution(pixels, kernel, m.width, m.height);
      std::vector<Complex> out(expected.size());
      gabor_convolve(out.data(), pixels.data(), kernel, m.width, m.height);
      for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE(same_bits(out[i].real(), expected[i].real()) &&
                    same_bits(out[i].imag(), expected[i].imag()))
            << f.what << ", f0 " << f0 << ", output " << i << ": " << out[i] << " vs " << expected[i];
      for (GaborLanes lanes : supported_gabor_lanes())
        for (GaborLayout layout : {GaborLayout::rows, GaborLayout::columns}) {
          GaborResponse response(pixels.data(), m.width, m.height, lanes, layout);
          response.set_kernel(kernel);
          response.full_convolution(out.data());
          for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(same_bits(out[i].real(), expected[i].real()) &&
                        same_bits(out[i].imag(), expected[i].imag()))
                << f.what << ", f0 " << f0 << ", " << int(lanes) << " lanes, layout " << int(layout)
                << ", output " << i << ": " << out[i] << " vs " << expected[i];
          }
        }
    }
  }
}

TEST(GaborMagnitude, CentralPartOfTheFullConvolution) {
  for (const Fixture& f : fixtures()) {
    ImageMatrix m;
    load(m, f);
    for (double f0 : {0.1, 4.0}) {
      const Magnitudes expected = literal_magnitude(m, f0);
      // Agreement here is what entitles later tests to use gabor_magnitude in place of the slow
      // literal sums.
      const Magnitudes v = gabor_magnitude(m, f0, 0.56, 0.5, 1.570796325);
      ASSERT_EQ(v.size(), expected.size());
      for (std::size_t i = 0; i < v.size(); ++i)
        ASSERT_TRUE(same_bits(v[i], expected[i])) << f.what << ", f0 " << f0 << ", pixel " << i;
    }
  }
}

// The estimate's bracket holds the exact magnitude, as evaluated in double,
// for every pixel, kernel and vector width; all widths agree on both. The
// tall fixtures run down columns.
TEST(GaborResponse, EstimatesStayWithinTheirBound) {
  std::vector<Fixture> cases = fixtures();
  cases.push_back({"photograph 160 x 160", 160, 160, [](std::uint32_t r, std::uint32_t c) {
                     return double(photograph().grey[(r + 100) * 512 + c + 150]);
                   }});
  for (const Fixture& f : cases) {
    ImageMatrix m;
    load(m, f);
    const std::vector<double> pixels = pixels_of(m);
    for (double f0 : frequencies) {
      const GaborKernel kernel = gabor_kernel(f0, 0.56, 0.5, 1.570796325, 0);
      Magnitudes first_exact, first_estimate;
      for (GaborLanes lanes : supported_gabor_lanes()) {
        // The same layout throughout, so that the pixels stay in one order.
        GaborResponse response(pixels.data(), m.width, m.height, lanes,
                               natural_gabor_layout(m.width, m.height));
        response.set_kernel(kernel);
        ASSERT_TRUE(response.estimable());
        Magnitudes exact(pixels.size()), estimate(pixels.size());
        response.exact_magnitudes(exact.data());
        response.estimated_magnitudes(estimate.data());
        for (std::size_t j = 0; j < pixels.size(); ++j) {
          const double e = response.error_bound(j, estimate[j]);
          ASSERT_TRUE(estimate[j] - e <= exact[j] && exact[j] <= estimate[j] + e)
              << f.what << ", f0 " << f0 << ", pixel " << j << ": exact " << exact[j] << ", estimate "
              << estimate[j] << " +- " << e;
        }
        if (first_exact.empty()) {
          first_exact = exact;
          first_estimate = estimate;
        }
        for (std::size_t j = 0; j < pixels.size(); ++j)
          ASSERT_TRUE(same_bits(exact[j], first_exact[j]) && same_bits(estimate[j], first_estimate[j]))
              << f.what << ", f0 " << f0 << ", " << int(lanes) << " lanes, pixel " << j;
      }
    }
  }
}

// The bound of each pixel reckons with the largest |pixel| of the windows
// of the span of 8 along the plane row that it lies in.
TEST(GaborResponse, WindowPeaksAsADirectScan) {
  for (const Fixture& f : fixtures()) {
    ImageMatrix m;
    load(m, f);
    if (!std::isfinite(m.grey_plane.cwiseAbs().maxCoeff())) continue;
    const std::vector<double> pixels = pixels_of(m);
    const int W = int(m.width), H = int(m.height);
    for (GaborLayout layout : {GaborLayout::rows, GaborLayout::columns}) {
      const GaborResponse response(pixels.data(), m.width, m.height, widest_gabor_lanes(), layout);
      const bool rows = layout == GaborLayout::rows;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          // The span along the fast axis: x along rows, y down columns.
          const int first = (rows ? x : y) / 8 * 8, last = first + 7;
          const int y0 = rows ? y : first, y1 = rows ? y : last, x0 = rows ? first : x, x1 = rows ? last : x;
          double peak = 0;
          for (int r = std::max(0, y0 - 18); r <= std::min(H - 1, y1 + 19); ++r)
            for (int c = std::max(0, x0 - 18); c <= std::min(W - 1, x1 + 19); ++c)
              peak = std::max(peak, std::fabs(m.grey_plane(r, c)));
          ASSERT_EQ(response.window_peak(response.index_of(y, x)), peak)
              << f.what << " at " << y << ", " << x << ", layout " << int(layout);
        }
    }
  }
}

// Scattered pixels, several to a vector and vectors that cross plane rows,
// get the magnitudes of the whole-image sums, each its own.
TEST(GaborResponse, ExactSumsAtListedPixels) {
  for (const auto& [rows, cols] : {std::pair{9u, 13u}, {40u, 3u}, {2u, 70u}}) {
    ImageMatrix m;
    make_grey(m, rows, cols, [](std::uint32_t r, std::uint32_t c) { return noise(r, c, 256); });
    const std::vector<double> pixels = pixels_of(m);
    for (GaborLayout layout : {GaborLayout::rows, GaborLayout::columns}) {
      GaborResponse response(pixels.data(), m.width, m.height, widest_gabor_lanes(), layout);
      response.set_kernel(gabor_kernel(3, 0.56, 0.5, 1.570796325, 0));
      Magnitudes all(pixels.size());
      response.exact_magnitudes(all.data());
      // Dense lists fill vectors of neighbours; sparse ones go lane by lane.
      for (std::uint32_t apart : {1u, 5u, 25u}) {
        std::vector<std::uint32_t> listed;
        for (std::uint32_t j = 0; j < pixels.size(); j += 1 + (j * 7 + 3) % apart) listed.push_back(j);
        Magnitudes some(listed.size());
        response.exact_magnitudes_at(listed, some.data());
        for (std::size_t k = 0; k < listed.size(); ++k)
          ASSERT_TRUE(same_bits(some[k], all[listed[k]]))
              << rows << " x " << cols << ", apart " << apart << ", pixel " << listed[k];
      }
    }
  }
}

// The worst case of the estimate for pixel (18, 18) of a 38 x 38 image: each
// pixel +-1000 by the sign of the kernel's departure from the separable
// product (centre column times centre row over the centre) at the kernel
// entry that multiplies it. The error then reaches a good part of its bound.
TEST(GaborResponse, BoundIsNearlyReachedByTheWorstImage) {
  for (double f0 : {1.0, 7.0}) {
    const GaborKernel k = gabor_kernel(f0, 0.56, 0.5, 1.570796325, 0);
    const double centre = k[19 * 38 + 19].real();
    ImageMatrix m;
    make_grey(m, 38, 38, [&](std::uint32_t r, std::uint32_t c) {
      const std::size_t a = 37 - r, b = 37 - c;
      const double separable = k[a * 38 + 19].real() * (k[19 * 38 + b].real() / centre);
      return k[a * 38 + b].real() - separable > 0 ? 1000.0 : -1000.0;
    });
    const std::vector<double> pixels = pixels_of(m);
    GaborResponse response(pixels.data(), 38, 38);
    response.set_kernel(k);
    Magnitudes exact(pixels.size()), estimate(pixels.size());
    response.exact_magnitudes(exact.data());
    response.estimated_magnitudes(estimate.data());
    const std::size_t j = 18 * 38 + 18;
    const double error = std::fabs(exact[j] - estimate[j]), bound = response.error_bound(j, estimate[j]);
    EXPECT_LE(error, bound) << "f0 " << f0;
    EXPECT_GT(error, 0.1 * bound) << "f0 " << f0 << ": error " << error << ", bound " << bound;
  }
}

// A pixel's window: the 38 x 38 pixels its sums read, zero outside the
// image; whether each of its rows along the plane's fast axis (image rows,
// or image columns down columns) holds one value, and whether all do.
struct Window {
  bool uniform = true, constant = true;
  double value = 0;
};

Window window_of(const ImageMatrix& m, int y, int x, GaborLayout layout) {
  const int W = int(m.width), H = int(m.height);
  const auto at = [&](int r, int c) { return r >= 0 && r < H && c >= 0 && c < W ? m.grey_plane(r, c) : 0.0; };
  Window w;
  w.value = at(y + 19, x + 19);
  for (int i = -18; i <= 19; ++i)
    for (int j = -18; j <= 19; ++j) {
      const bool rows = layout == GaborLayout::rows;
      const double v = rows ? at(y + i, x + j) : at(y + j, x + i);
      const double first = rows ? at(y + i, x - 18) : at(y - 18, x + i);
      if (!(v == first)) w.uniform = false;
      if (!(v == w.value)) w.constant = false;
    }
  return w;
}

// Every pixel of a run has the same exact magnitude; those of constant runs
// with one value do too. The family decides as the exact magnitudes do.
TEST(GaborResponse, UniformRunsAndTheirValues) {
  const Fixture cases[] = {
      {"block of 100 in zeros, 90 x 83", 90, 83,
       [](std::uint32_t r, std::uint32_t c) { return r >= 20 && r < 70 && c >= 15 && c < 68 ? 100.0 : 0.0; }},
      {"uniform 45 x 40", 45, 40, [](std::uint32_t, std::uint32_t) { return 3.0; }},
      {"photograph with its black margin, 80 x 70", 80, 70,
       [](std::uint32_t r, std::uint32_t c) { return double(photograph().grey[(r + 288) * 512 + c + 442]); }},
      {"horizontal bands, 3 x 200", 3, 200, [](std::uint32_t r, std::uint32_t) { return 10.0 + 7 * r; }},
      {"vertical bands, 150 x 5", 150, 5, [](std::uint32_t, std::uint32_t c) { return 4.0 * c; }},
  };
  for (const Fixture& f : cases) {
    ImageMatrix m;
    load(m, f);
    const std::vector<double> pixels = pixels_of(m);
    for (GaborLayout layout : {GaborLayout::rows, GaborLayout::columns}) {
      GaborResponse response(pixels.data(), m.width, m.height, widest_gabor_lanes(), layout);
      response.set_kernel(gabor_kernel(2, 0.56, 0.5, 1.570796325, 0));
      Magnitudes exact(pixels.size());
      response.exact_magnitudes(exact.data());
      std::vector<int> run_of(pixels.size(), -1);
      std::map<double, double> constant_magnitude;
      const auto& runs = response.uniform_runs();
      for (std::size_t k = 0; k < runs.size(); ++k)
        for (std::uint32_t j = runs[k].first; j < runs[k].first + runs[k].count; ++j) {
          run_of[j] = int(k);
          ASSERT_TRUE(same_bits(exact[j], exact[runs[k].first])) << f.what << ", pixel " << j;
          if (runs[k].constant) {
            const double v = response.window_value(j);
            ASSERT_TRUE(same_bits(constant_magnitude.emplace(v, exact[j]).first->second, exact[j])) << f.what;
          }
        }
      std::size_t uniform = 0;
      for (std::uint32_t y = 0; y < m.height; ++y)
        for (std::uint32_t x = 0; x < m.width; ++x) {
          const std::size_t j = response.index_of(y, x);
          const Window w = window_of(m, int(y), int(x), layout);
          ASSERT_EQ(run_of[j] >= 0, w.uniform)
              << f.what << " at " << y << ", " << x << ", layout " << int(layout);
          if (w.uniform) {
            EXPECT_EQ(runs[run_of[j]].constant, w.constant) << f.what << " at " << y << ", " << x;
            if (w.constant) {
              EXPECT_EQ(response.window_value(j), w.value) << f.what << " at " << y << ", " << x;
            }
          }
          uniform += w.uniform;
        }
      if (layout == natural_gabor_layout(m.width, m.height)) {
        EXPECT_GT(uniform, 0u) << f.what;
      }
    }
    expect_same_textures(
        m, literal_textures(m, [&](double f0) { return gabor_magnitude(m, f0, 0.56, 0.5, 1.570796325); }),
        f.what);
  }
}

// Periodic and structured contents repeat whole windows along the plane
// rows (the lead's slow cases: ramps, stripes and what wavelets make of
// them): each position names the first one with the same windows.
double stripes(std::uint32_t i, std::uint32_t period) { return (i / period) % 2 * 255.0; }

const std::vector<Fixture>& structured() {
  static const std::vector<Fixture> all = {
      // Long enough that the few distinct windows are all summed.
      {"ramp of 64, 2 x 4000", 2, 4000, [](std::uint32_t, std::uint32_t c) { return double(c % 64); }},
      {"ramp of 64, 4000 x 2", 4000, 2, [](std::uint32_t r, std::uint32_t) { return double(r % 64 * 3); }},
      {"stripes of 2, 1 x 3000", 1, 3000, [](std::uint32_t, std::uint32_t c) { return stripes(c, 2); }},
      {"stripes of 4, 3000 x 1", 3000, 1, [](std::uint32_t r, std::uint32_t) { return stripes(r, 4); }},
      {"step across, 4 x 3000", 4, 3000,
       [](std::uint32_t, std::uint32_t c) { return c < 1700 ? 0.0 : 255.0; }},
      // Shorter: the estimate decides, with one sum for alike windows.
      {"ramp 2 x 1500", 2, 1500, [](std::uint32_t, std::uint32_t c) { return double(c % 256); }},
      {"ramp 2 x 3000, every decision on the estimate", 2, 3000,
       [](std::uint32_t r, std::uint32_t c) { return double((c + 5 * r) % 256); }},
      {"stripes of 8, 3 x 900", 3, 900, [](std::uint32_t, std::uint32_t c) { return stripes(c, 8); }},
      {"stripes of 2, 900 x 1", 900, 1, [](std::uint32_t r, std::uint32_t) { return stripes(r, 2); }},
      {"vertical stripes of 3, 80 x 90", 80, 90,
       [](std::uint32_t, std::uint32_t c) { return stripes(c, 3); }},
      {"horizontal stripes of 5, 80 x 90", 80, 90,
       [](std::uint32_t r, std::uint32_t) { return stripes(r, 5); }},
      {"checkerboard of 3, 90 x 90", 90, 90,
       [](std::uint32_t r, std::uint32_t c) { return (r / 3 + c / 3) % 2 * 200.0 + 5; }},
      {"step down, 90 x 70", 90, 70, [](std::uint32_t r, std::uint32_t) { return r < 45 ? 10.0 : 250.0; }},
      {"spikes every 17 pixels, 100 x 100", 100, 100,
       [](std::uint32_t r, std::uint32_t c) { return (r * 100 + c) % 17 == 0 ? 255.0 : 0.0; }},
      {"spikes on a grid of 9, 100 x 100", 100, 100,
       [](std::uint32_t r, std::uint32_t c) { return r % 9 == 4 && c % 9 == 2 ? 255.0 : 0.0; }},
      // -0 and +0 add nothing to a sum that is never -0: alike windows.
      {"signed zeros and spikes, 2 x 700", 2, 700,
       [](std::uint32_t r, std::uint32_t c) { return c % 10 == 3        ? 9.0
                                                     : (c + r) % 3 == 0 ? -0.0
                                                                        : 0.0; }},
  };
  return all;
}

TEST(GaborWindows, AlikePositionsHaveEqualWindowsAndSums) {
  for (const Fixture& f : structured()) {
    ImageMatrix m;
    load(m, f);
    const std::vector<double> pixels = pixels_of(m);
    for (GaborLayout layout : {GaborLayout::rows, GaborLayout::columns}) {
      GaborResponse response(pixels.data(), m.width, m.height, widest_gabor_lanes(), layout);
      const GaborWindows& windows = response.alike_windows();
      const bool rows = layout == GaborLayout::rows;
      const int fast = int(rows ? m.width : m.height), slow = int(rows ? m.height : m.width);
      ASSERT_EQ(windows.size(), std::size_t(fast));
      const auto at = [&](int s, int g) {
        const int y = rows ? s : g, x = rows ? g : s;
        return y >= 0 && y < int(m.height) && x >= 0 && x < int(m.width) ? m.grey_plane(y, x) : 0.0;
      };
      std::size_t distinct = 0;
      for (int g = 0; g < fast; ++g) {
        const int first = int(windows.first_alike(std::size_t(g)));
        ASSERT_LE(first, g) << f.what;
        distinct += first == g;
        for (int s = -18; s < slow + 19 && first != g; ++s)
          for (int k = -18; k <= 19; ++k) ASSERT_EQ(at(s, g + k), at(s, first + k)) << f.what << " at " << g;
      }
      EXPECT_EQ(windows.distinct(), distinct) << f.what;
      if (layout == natural_gabor_layout(m.width, m.height)) {
        EXPECT_LT(windows.distinct(), windows.size()) << f.what;
      }
      for (const double f0 : {0.1, 5.0}) {
        response.set_kernel(gabor_kernel(f0, 0.56, 0.5, 1.570796325, 0));
        Magnitudes exact(pixels.size());
        response.exact_magnitudes(exact.data());
        for (std::size_t j = 0; j < exact.size(); ++j) {
          const std::size_t s = j / std::size_t(fast), alike = s * fast + windows.first_alike(j % fast);
          ASSERT_TRUE(same_bits(exact[j], exact[alike])) << f.what << ", pixel " << j;
        }
      }
    }
    expect_same_textures(
        m, literal_textures(m, [&](double f0) { return gabor_magnitude(m, f0, 0.56, 0.5, 1.570796325); }),
        f.what);
  }
}

// The lead's slow shapes in small: a ramp and stripes through two wavelet
// transforms, against the spatial sums of the definition.
TEST(GaborTextures, SameValuesAsTheSpatialSumsOnStructuredTransforms) {
  const WaveletTransform wavelet;
  const EdgeTransform edge;
  const Fixture sources[] = {
      {"ramp 1 x 600", 1, 600, [](std::uint32_t, std::uint32_t c) { return double(c % 256); }},
      {"stripes of 4, 600 x 1", 600, 1, [](std::uint32_t r, std::uint32_t) { return stripes(r, 4); }},
  };
  for (const Fixture& f : sources) {
    ImageMatrix source, once, twice, edged, edged_wavelet;
    load(source, f);
    source._is_pix_writeable = false;
    wavelet.execute(source, once);
    once._is_pix_writeable = false;
    wavelet.execute(once, twice);
    edge.execute(source, edged);
    edged._is_pix_writeable = false;
    wavelet.execute(edged, edged_wavelet);
    for (const auto& [what, m] : {std::pair<const char*, const ImageMatrix*>{"wavelet", &once},
                                  {"wavelet, wavelet", &twice},
                                  {"edge, wavelet", &edged_wavelet}})
      expect_same_textures(*m, literal_textures(*m), std::string(f.what) + ", " + what);
  }
}

TEST(GaborTextures, SameValuesAsTheSpatialSumsAtEveryVectorWidth) {
  for (const Fixture& f : fixtures()) {
    ImageMatrix m;
    load(m, f);
    m._is_pix_writeable = false;
    expect_same_textures(m, literal_textures(m), f.what);
  }
}

// Larger images: the decisions taken on every exact magnitude in turn.
TEST(GaborTextures, SameValuesAsEveryExactMagnitudeOnPhotographs) {
  const HostPhotograph& photo = photograph();
  struct Crop {
    std::int32_t row0, col0, rows, cols;
  };
  for (const Crop c : {Crop{0, 0, 128, 128}, Crop{300, 41, 97, 211}, Crop{41, 300, 211, 97}}) {
    ImageMatrix m;
    photo.crop(c.row0, c.col0, c.rows, c.cols).load_grey(m);
    const auto exact = [&](double f0) { return gabor_magnitude(m, f0, 0.56, 0.5, 1.570796325); };
    expect_same_textures(m, literal_textures(m, exact),
                         "crop " + std::to_string(c.rows) + " x " + std::to_string(c.cols));
  }
}

// What the transforms make of a photograph: spectra with one huge value,
// sparse edges, wavelet bands of mixed scales.
TEST(GaborTextures, SameValuesAsTheSpatialSumsAfterTransforms) {
  ImageMatrix photo;
  photograph().crop(150, 200, 60, 76).load_grey(photo);
  photo._is_pix_writeable = false;
  const FourierTransform fourier;
  const ChebyshevTransform chebyshev;
  const WaveletTransform wavelet;
  const EdgeTransform edge;
  const std::pair<const char*, const ImageTransform*> transforms[] = {
      {"Fourier", &fourier}, {"Chebyshev", &chebyshev}, {"wavelet", &wavelet}, {"edge", &edge}};
  for (const auto& [what, transform] : transforms) {
    ImageMatrix m;
    transform->execute(photo, m);
    expect_same_textures(m, literal_textures(m), what);
  }
}

// One frequency's exact magnitudes and what the family derives from them.
struct Normalised {
  Magnitudes R;
  // lo is the smallest magnitude divided by the largest, and scale stretches lo to 1 over 1024
  // histogram bins. With lo = 0.2, scale is 1280 and a normalised 0.6 falls at (0.6 - 0.2) * 1280
  // = 512.
  double mx, lo, scale, t;
};

Normalised normalised(const ImageMatrix& m, double f0) {
  Normalised n;
  n.R = gabor_magnitude(m, f0, 0.56, 0.5, 1.570796325);
  n.mx = largest(n.R);
  n.lo = *std::min_element(n.R.begin(), n.R.end()) / n.mx;
  // The upper end is 1 because the values were divided by their maximum. The image must vary, or 1
  // - lo would be 0.
  n.scale = 1024 / (1 - n.lo);
  ImageMatrix scratch;
  scratch.allocate(m.width, m.height);
  pixDataMat& plane = scratch.writable_grey();
  // Repeats the steps of literal_textures, quotient included, so that t is the very threshold used
  // there.
  for (std::size_t j = 0; j < n.R.size(); ++j) plane.data()[j] = scratch.pixel_stats.push(n.R[j] / n.mx);
  n.t = scratch.otsu_threshold();
  return n;
}

// A 60 x 60 crop of the photograph with its centre pixel, or a 10 x 10
// block in its corner, set to a value found by bisection so that a magnitude
// falls on the edge of a decision, or a rounding past it: Otsu's threshold,
// a histogram bin (where a pixel crossing it moves Otsu's threshold), 40 % of
// the baseline maximum. The estimate cannot decide such pixels.
void edge_image(ImageMatrix& m, double value, bool corner_block) {
  const HostPhotograph& photo = photograph();
  make_grey(m, 60, 60, [&](std::uint32_t r, std::uint32_t c) {
    // The block covers rows and columns 0 to 9, the single pixel is (30, 30), and the rest comes
    // from the photograph starting at row 200, column 180.
    const bool set = corner_block ? r < 10 && c < 10 : r == 30 && c == 30;
    return set ? value : double(photo.grey[(r + 200) * 512 + c + 180]);
  });
}

TEST(GaborTextures, MagnitudesOnTheEdgesOfTheDecisions) {
  const std::size_t centre = 30 * 60 + 30, corner = 5 * 60 + 5;
  const auto threshold_at = [](double value, double f0) {
    ImageMatrix m;
    edge_image(m, value, false);
    return normalised(m, f0).t;
  };
  const auto baseline_margin = [&](const ImageMatrix& m) {
    const Magnitudes B = gabor_magnitude(m, 0.1, 0.56, 0.5, 1.570796325);
    return B[corner] - 0.4 * largest(B);
  };
  struct Case {
    const char* what;
    double value;
    bool corner_block;
    std::function<bool(const ImageMatrix&)> on_edge;
  };
  const Case cases[] = {
      {"on Otsu's threshold at f0 = 6", 340.00801514121014, false,
       [&](const ImageMatrix& m) {
         const Normalised n = normalised(m, 6);
         return n.R[centre] / n.mx == n.t;
       }},
      {"an ulp above Otsu's threshold at f0 = 6", 340.00801514121019, false,
       [&](const ImageMatrix& m) {
         const Normalised n = normalised(m, 6);
         return n.R[centre] / n.mx == std::nextafter(n.t, 1.0);
       }},
      {"on the edge of bins 499 and 500 at f0 = 6", 456.62081187112204, false,
       [&](const ImageMatrix& m) {
         const Normalised n = normalised(m, 6);
         return (n.R[centre] / n.mx - n.lo) * n.scale == 500;
       }},
      {"an ulp below that edge", 456.62081187112199, false,
       [&](const ImageMatrix& m) {
         const Normalised n = normalised(m, 6);
         return (n.R[centre] / n.mx - n.lo) * n.scale == std::nextafter(500.0, 0.0);
       }},
      // Between these two values a magnitude crosses a bin edge and Otsu's
      // threshold at f0 = 7 moves.
      {"below a threshold-moving bin edge at f0 = 7", 248.47532606207227, false,
       [&](const ImageMatrix&) {
         return threshold_at(248.47532606207227, 7) != threshold_at(248.4753260620723, 7);
       }},
      {"above it", 248.4753260620723, false, [&](const ImageMatrix&) { return true; }},
      {"on 40 % of the baseline maximum", 239.07214953877616, true,
       [&](const ImageMatrix& m) { return baseline_margin(m) == 0; }},
      {"just above 40 % of the baseline maximum", 239.07214953877624, true,
       [&](const ImageMatrix& m) { return baseline_margin(m) > 0 && baseline_margin(m) < 1e-13; }},
  };
  for (const Case& c : cases) {
    ImageMatrix m;
    edge_image(m, c.value, c.corner_block);
    ASSERT_TRUE(c.on_edge(m)) << c.what;
    const auto exact = [&](double f0) { return gabor_magnitude(m, f0, 0.56, 0.5, 1.570796325); };
    expect_same_textures(m, literal_textures(m, exact), c.what);
  }
}

// Pixels that are not finite, or so large that the squares of the sums
// overflow, take the exact sums everywhere.
TEST(GaborTextures, PixelsBeyondTheEstimateUseExactSums) {
  const Fixture cases[] = {
      {"one infinite pixel", 6, 9,
       [](std::uint32_t r, std::uint32_t c) { return r == 2 && c == 4 ? inf : 5.0; }},
      {"one NaN pixel", 6, 9,
       [](std::uint32_t r, std::uint32_t c) { return r == 5 && c == 0 ? nan : c * 3.0; }},
      // NaN does not count in the largest |pixel|, yet the pixels are not all zero.
      {"zeros and one NaN pixel", 7, 5,
       [](std::uint32_t r, std::uint32_t c) { return r == 3 && c == 1 ? nan : 0.0; }},
      {"values near 1e200", 5, 8, [](std::uint32_t r, std::uint32_t c) { return 1e200 * (1 + r + c); }},
  };
  for (const Fixture& f : cases) {
    ImageMatrix m;
    load(m, f);
    const std::vector<double> pixels = pixels_of(m);
    const GaborResponse response(pixels.data(), m.width, m.height);
    EXPECT_FALSE(response.estimable()) << f.what;
    EXPECT_FALSE(response.all_zero()) << f.what;
    expect_same_textures(m, literal_textures(m), f.what);
  }
}

TEST(GaborTextures, DegenerateImages) {
  // Without pixels nothing is defined: seven NaN.
  for (std::uint32_t rows : {0u, 4u}) {
    ImageMatrix m;
    make_grey(m, rows, 4 - rows, [](std::uint32_t, std::uint32_t) { return 1.0; });
    const std::vector<double> v = GaborTextures().calculate(m);
    ASSERT_EQ(v.size(), 7u);
    for (double x : v) EXPECT_TRUE(std::isnan(x)) << rows << " rows";
  }
  // All zero: no baseline pixel above 40 % of a zero maximum, and 0 / 0
  // normalised values, none above the threshold: 0 / 0 everywhere.
  // Thin shapes too, where each response used to be summed again in full.
  for (const auto& [rows, cols] : {std::pair{12u, 50u}, {1u, 5000u}, {5000u, 1u}, {3u, 2000u}}) {
    ImageMatrix zero;
    make_grey(zero, rows, cols, [](std::uint32_t, std::uint32_t) { return 0.0; });
    for (double x : GaborTextures().calculate(zero)) EXPECT_TRUE(std::isnan(x)) << rows << " x " << cols;
  }
}

TEST(GaborTextures, ThroughTheEntryPoint) {
  const HostPhotograph crop = photograph().crop(10, 20, 30, 45);
  std::vector<double> out(8, -1.0);
  compute_features(crop.grey.data(), crop.rows, crop.cols, "Gabor Textures", "Empty Transform",
                   "Empty Transform", out.data(), 0);
  ImageMatrix m;
  crop.load_grey(m);
  const std::vector<double> expected = literal_textures(m);
  suite_test::expect_identical(std::vector<double>(out.begin(), out.begin() + 7), expected, "entry point");
  EXPECT_EQ(out[7], -1.0);
}

}  // namespace
