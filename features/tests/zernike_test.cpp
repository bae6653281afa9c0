/*
 * Holds the fast Zernike moment magnitudes to a slow reference that evaluates the closed-form
 * radial polynomials and explicit cosines and sines in long double. Generated images go through
 * the default calculation or computeZernikeMoments, and results are matched by index, so both
 * sides must list (n, m) by rising n, then rising m. Further tests cover the order and radius
 * arguments, degenerate images, invariances and the route through the algorithm registry and
 * compute_features.
 */
#include "textures/zernike/zernike.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Tasks.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "suite/host_call.hpp"
#include "test_images.h"
#include "textures/ZernikeCoefficients.h"

namespace {

constexpr double pi = 3.141592653589793;

// For k = 0 or 1 the loop does not run and the result is 1, which the last terms of the radial sum
// rely on.
long double factorial(int k) {
  long double f = 1;
  for (int i = 2; i <= k; ++i) f *= i;
  return f;
}

// The radial polynomial from its closed form, in long double.
long double radial_polynomial(int n, int m, long double rho) {
  // Needs n - m even and m <= n. For n = 2, m = 0 the terms are 2!/(0! 1! 1!) = 2 and -1!/(1! 0!
  // 0!) = -1, giving 2 rho^2 - 1.
  long double sum = 0;
  for (int s = 0; s <= (n - m) / 2; ++s) {
    const long double c =
        factorial(n - s) / (factorial(s) * factorial((n + m) / 2 - s) * factorial((n - m) / 2 - s));
    sum += (s % 2 ? -c : c) * std::pow(rho, static_cast<long double>(n - 2 * s));
  }
  return sum;
}

// Moments by the direct formula and trigonometric harmonics. The disc test is
// made in double exactly as the routine makes it, so that both keep the same
// pixels.
std::vector<double> direct_zernike(const ImageMatrix& image, int L) {
  const std::uint32_t W = image.width, H = image.height;
  double S = 0, sx = 0, sy = 0;
  for (std::uint32_t x = 0; x < W; ++x)
    for (std::uint32_t y = 0; y < H; ++y) {
      S += image.grey_plane(y, x);
      sx += x * image.grey_plane(y, x);
      sy += y * image.grey_plane(y, x);
    }
  // The centroid is the disc's centre and the shorter side its radius: in a 9 x 30 image, columns
  // more than 9 away from the centroid contribute nothing.
  const double xbar = sx / S, ybar = sy / S, D = W < H ? W : H;
  // Indexed n * (L + 1) + m. Slots where n - m is odd or m > n stay zero and are not output.
  std::vector<long double> re((L + 1) * (L + 1)), im((L + 1) * (L + 1));
  for (std::uint32_t x = 0; x < W; ++x)
    for (std::uint32_t y = 0; y < H; ++y) {
      const double X = (x - xbar) / D, Y = (y - ybar) / D;
      const double rho = std::sqrt(X * X + Y * Y);
      // A skipped pixel still counts in S, so its share of the intensity is missing even from (0,
      // 0).
      if (rho < std::numeric_limits<double>::epsilon() || rho > 1) continue;
      const long double theta = std::atan2(static_cast<long double>(Y), static_cast<long double>(X));
      const long double f = image.grey_plane(y, x) / static_cast<long double>(S);
      for (int n = 0; n <= L; ++n)
        for (int m = n % 2; m <= n; m += 2) {
          const long double w = (n + 1) * f / static_cast<long double>(pi) * radial_polynomial(n, m, rho);
          re[n * (L + 1) + m] += w * std::cos(m * theta);
          // The harmonic is exp(-i m theta); the sign drops out of the magnitude taken below.
          im[n * (L + 1) + m] -= w * std::sin(m * theta);
        }
    }
  // Order n contributes n / 2 + 1 values (integer division), so L = 15 gives 2 * (1 + ... + 8) =
  // 72.
  std::vector<double> out;
  for (int n = 0; n <= L; ++n)
    for (int m = n % 2; m <= n; m += 2)
      out.push_back(static_cast<double>(
          std::sqrt(re[n * (L + 1) + m] * re[n * (L + 1) + m] + im[n * (L + 1) + m] * im[n * (L + 1) + m])));
  return out;
}

std::vector<double> zernike(const ImageMatrix& image) { return ZernikeCoefficients().calculate(image); }

void fill_noise(ImageMatrix& image, std::uint32_t rows, std::uint32_t cols, std::uint32_t seed) {
  const std::vector<std::int32_t> v = suite_test::noise_values(std::size_t{rows} * cols, seed, 256);
  // No value is negative, which keeps the intensity sum positive and the centroid defined.
  make_grey(image, rows, cols, [&](std::uint32_t r, std::uint32_t c) {
    // Smooth structure plus noise, off-centre, so that every moment is non-trivial.
    return double(v[r * cols + c] % 64) + 3.0 * r + 0.5 * c * c;
  });
}

TEST(ZernikeCoefficients, MatchesDirectRadialFormula) {
  struct Case {
    std::uint32_t rows, cols;
  };
  // Taller than wide, square, and wider than tall, so each side gets to be the shorter one that
  // sets the radius.
  for (const Case& c : {Case{23, 17}, Case{16, 16}, Case{9, 30}}) {
    ImageMatrix image;
    fill_noise(image, c.rows, c.cols, c.rows * 31 + c.cols);
    const std::vector<double> got = zernike(image);
    const std::vector<double> want = direct_zernike(image, 15);
    ASSERT_EQ(got.size(), 72u);
    ASSERT_EQ(want.size(), 72u);
    for (std::size_t i = 0; i < 72; ++i) {
      EXPECT_TRUE(suite_test::close_to(got[i], want[i], 1e-9, 1e-13))
          << c.rows << "x" << c.cols << " value " << i;
    }
  }
}

TEST(ZernikeCoefficients, OrderAndCountFollowTheRequestedOrder) {
  ImageMatrix image;
  fill_noise(image, 12, 14, 7);
  // Order 5 writes (n, m) = (0,0) (1,1) (2,0) (2,2) (3,1) (3,3) (4,0) (4,2) (4,4) (5,1) (5,3) (5,5).
  std::vector<double> v(12, -1.0);
  int count = 0;
  // The fraction is cut off: rounding 5.9 up to 6 would write 16 values into this buffer of 12.
  computeZernikeMoments(image, 5.9, 0, v.data(), count);
  EXPECT_EQ(count, 12);
  const std::vector<double> full = zernike(image);
  // Exact equality: a lower maximum order must yield the same leading values, not merely close
  // ones.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i], full[i]) << i;

  // Order 31 is the highest accepted, with 2 * (1 + ... + 16) = 272 values; the last is (31, 31).
  std::vector<double> top(16 * 17);
  computeZernikeMoments(image, 31, 0, top.data(), count);
  EXPECT_EQ(count, 16 * 17);
  EXPECT_TRUE(suite_test::close_to(top.back(), direct_zernike(image, 31).back(), 1e-9, 1e-13));
}

TEST(ZernikeCoefficients, OrderOfMaxLFailsTheConsistencyCheck) {
  ImageMatrix image;
  fill_noise(image, 4, 4, 1);
  std::vector<double> v(1000);
  int count = 0;
  // 1e300 does not fit an integer, and converting it to one is undefined in C++, so it must be
  // refused while still a double.
  for (double order : {32.0, 1e300}) {
    try {
      computeZernikeMoments(image, order, 0, v.data(), count);
      ADD_FAILURE() << "order " << order << " accepted";
    } catch (const suite::internal_error& e) {
      EXPECT_STREQ(e.what(), "L < MAX_L");
    }
  }
}

TEST(ZernikeCoefficients, RadiusArgumentScalesTheDisc) {
  // With twice the default radius every pixel lies within half the disc, and
  // the moments follow the direct formula at that radius.
  ImageMatrix image;
  fill_noise(image, 10, 10, 3);
  std::vector<double> v(72);
  int count = 0;
  // Order 0 selects the default order, hence 72 values; the default radius for 10 x 10 would be
  // 10.
  computeZernikeMoments(image, 0, 20.0, v.data(), count);
  const std::vector<double> default_radius = zernike(image);
  EXPECT_EQ(count, 72);
  // The (0, 0) value is 1/pi times the share of intensity inside the disc, and both radii take in
  // the whole image.
  EXPECT_TRUE(
      suite_test::close_to(v[0], default_radius[0], 1e-12, 1e-12));  // n = 0 does not depend on the radius
  // Index 2 is (2, 0), whose polynomial 2 rho^2 - 1 changes as rho is halved.
  EXPECT_FALSE(suite_test::close_to(v[2], default_radius[2], 1e-3, 1e-12));
}

TEST(ZernikeCoefficients, DegenerateImages) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::uint32_t rows, cols;
    std::vector<double> pixels;
    double first;  // (0, 0); NaN means every value NaN
    bool rest_zero;
  };
  // The centre pixel of a uniform 3 x 3 image is the centroid and is skipped, leaving 8/9 of the
  // intensity: about 0.283. In the 4 x 4 case the centroid falls between pixels, so the full 1/pi
  // remains.
  const double odd = 1 / pi * (9.0 - 1.0) / 9.0;
  const std::vector<Case> cases = {
      // The bright pixel is the centroid: rho = 0 is skipped, nothing accumulates.
      {"single bright pixel at the centroid", 3, 3, {0, 0, 0, 0, 7, 0, 0, 0, 0}, 0.0, true},
      {"uniform 4 x 4", 4, 4, std::vector<double>(16, 5.0), 1 / pi, false},
      {"uniform 3 x 3, centre skipped", 3, 3, std::vector<double>(9, 2.0), odd, false},
      {"all zero", 2, 3, std::vector<double>(6, 0.0), nan, false},
      {"no pixels", 0, 5, {}, 0.0, true},
  };
  for (const Case& c : cases) {
    ImageMatrix image;
    make_grey(image, c.rows, c.cols,
              [&](std::uint32_t r, std::uint32_t col) { return c.pixels[r * c.cols + col]; });
    const std::vector<double> v = zernike(image);
    ASSERT_EQ(v.size(), 72u) << c.what;
    // NaN fails every ordered comparison, so these cases need their own branch and must not reach
    // the checks below.
    if (std::isnan(c.first)) {
      for (double x : v) EXPECT_TRUE(std::isnan(x)) << c.what;
      continue;
    }
    EXPECT_TRUE(suite_test::close_to(v[0], c.first, 1e-14, 1e-12)) << c.what;
    for (std::size_t i = 0; i < v.size(); ++i) {
      EXPECT_GE(v[i], 0.0) << c.what << " value " << i;
      // Applies from index 0 on, so the flag only fits cases whose first value is 0 too.
      if (c.rest_zero) {
        EXPECT_EQ(v[i], 0.0) << c.what << " value " << i;
      }
    }
  }
}

TEST(ZernikeCoefficients, InvariantToRightAngleRotationAndIntensityScale) {
  ImageMatrix image, rotated, brighter;
  const std::uint32_t rows = 21, cols = 26;
  fill_noise(image, rows, cols, 11);
  // 90 degrees: (r, c) -> (c, rows - 1 - r); width and height swap, D stays.
  make_grey(rotated, cols, rows,
            [&](std::uint32_t r, std::uint32_t c) { return image.grey_plane(rows - 1 - c, r); });
  make_grey(brighter, rows, cols,
            [&](std::uint32_t r, std::uint32_t c) { return 3.5 * image.grey_plane(r, c); });
  // A quarter turn only shifts the phase of each moment, and a common factor cancels when pixels
  // are divided by the intensity sum.
  const std::vector<double> base = zernike(image), turned = zernike(rotated), scaled = zernike(brighter);
  for (std::size_t i = 0; i < 72; ++i) {
    EXPECT_TRUE(suite_test::close_to(turned[i], base[i], 1e-10, 1e-14)) << "rotated, value " << i;
    EXPECT_TRUE(suite_test::close_to(scaled[i], base[i], 1e-12, 1e-14)) << "scaled, value " << i;
  }
}

TEST(ZernikeCoefficients, RegisteredAndReachableThroughTheEntryPoint) {
  const FeatureAlgorithm* task = algorithm_registry().at("Zernike Coefficients");
  EXPECT_EQ(task->n_features, 72);

  const std::vector<std::int32_t> pixels = suite_test::noise_values(40 * 30, 5, 1000);
  ImageMatrix image;
  load_host_pixels(image, pixels.data(), 30, 40, 0);
  const std::vector<double> direct = task->calculate(image);
  // One slot more than needed, filled with a value no magnitude can take, shows a write past the
  // end.
  std::vector<double> out(73, -7.0);
  compute_features(pixels.data(), 30, 40, "Zernike Coefficients", "Empty Transform", "Empty Transform",
                   out.data(), 0);
  for (int i = 0; i < 72; ++i) EXPECT_EQ(out[i], direct[i]) << i;
  EXPECT_EQ(out[72], -7.0);  // exactly 72 written
  // Every transform feeds it.
  for (const char* t : {"Fourier Transform", "Empty Transform"}) {
    EXPECT_NO_THROW(
        compute_features(pixels.data(), 30, 40, "Zernike Coefficients", t, "Empty Transform", out.data(), 0))
        << t;
  }
}

}  // namespace
