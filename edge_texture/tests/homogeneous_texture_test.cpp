/*
 * Checks the 48 values of computeHomogeneousTexture, 24 means followed by 24 deviations, with
 * filter (s, k) at 6 * s + k and its deviation 24 places later. One test sums the circular
 * convolution directly in the image domain, so its expected values need no Fourier transform. The
 * others use inputs whose answer is known beforehand: uniform, doubled, shifted, all-zero and
 * empty images. Every image starts as a row-by-row GreyImage and goes through matrixOf before the
 * library sees it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "HomogeneousTexture.h"
#include "reference_descriptors.h"
#include "suite_test/host_images.h"
#include "suite_test/tolerance.h"

namespace {

using dunlin::ColumnMajorMatrix;
using suite_test::close_to;
using suite_test::GreyImage;
using Complex = std::complex<double>;
using dunlin_test::kernelArray;

ColumnMajorMatrix matrixOf(const GreyImage& image) {
  return ColumnMajorMatrix::fromHostBuffer(image.pixels.data(), image.rows, image.cols);
}

// Mean and deviation of |image circularly convolved with kernel (s, k)|,
// summed directly in the image domain.
std::pair<double, double> referenceStatistics(const GreyImage& image, int s, int k) {
  const int R = image.rows, C = image.cols;
  // kernelArray has already wrapped the kernel to R x C, so its indices are offsets modulo the
  // image size and need no centring here.
  const std::vector<Complex> kernel = kernelArray(R, C, s, k);
  struct Tap {
    int r, c;
    Complex value;
  };
  // Elements that are exactly zero add nothing to a sum, so the loop over every pixel visits the
  // remaining ones only.
  std::vector<Tap> taps;
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c)
      if (kernel[r * C + c] != Complex(0, 0)) taps.push_back({r, c, kernel[r * C + c]});
  std::vector<double> magnitude(static_cast<std::size_t>(R) * C);
  for (int r = 0; r < R; ++r) {
    for (int c = 0; c < C; ++c) {
      Complex sum = 0;
      // t.r is at most R - 1, so adding R before the remainder keeps the index from going
      // negative: with R = 38, r = 0 and t.r = 1 give row 37.
      for (const Tap& t : taps)
        sum += t.value * static_cast<double>(image.pixels[((r - t.r + R) % R) * C + (c - t.c + C) % C]);
      magnitude[r * C + c] = std::abs(sum);
    }
  }
  double mean = 0;
  for (double v : magnitude) mean += v;
  mean /= magnitude.size();
  double squares = 0;
  for (double v : magnitude) squares += (v - mean) * (v - mean);
  // Divides by the number of pixels, not by one less, so a single pixel gives a deviation of 0
  // rather than 0 / 0.
  return {mean, std::sqrt(squares / magnitude.size())};
}

void expectMatchesDirectConvolution(const GreyImage& image, std::vector<std::pair<int, int>> filters) {
  const dunlin::HomogeneousTexture texture = dunlin::computeHomogeneousTexture(matrixOf(image));
  for (auto [s, k] : filters) {
    const auto [mean, deviation] = referenceStatistics(image, s, k);
    EXPECT_TRUE(close_to(texture[6 * s + k], mean, 1e-10))
        << image.rows << " x " << image.cols << " mean " << s << k;
    // The extra allowance grows with the mean: a deviation near zero is made of differences
    // between values of the mean's size and carries their rounding, which a relative bound alone
    // would reject.
    EXPECT_TRUE(close_to(texture[24 + 6 * s + k], deviation, 1e-9, 1e-12 * mean))
        << image.rows << " x " << image.cols << " deviation " << s << k;
  }
}

std::vector<std::pair<int, int>> allFilters() {
  std::vector<std::pair<int, int>> all;
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 6; ++k) all.push_back({s, k});
  return all;
}

// The direct sum costs pixels times kernel elements, so the larger images run two or three filters
// and those of 38 x 22 and below run all 24.
TEST(HomogeneousTexture, MatchesDirectCircularConvolution) {
  // Room for the whole kernel, odd sizes that both fold, laid out
  // transposed (83 x 97) and as they are (97 x 83).
  expectMatchesDirectConvolution(suite_test::textured_image(83, 97, -3000, 70000, 1),
                                 {{0, 0}, {1, 4}, {3, 2}});
  expectMatchesDirectConvolution(suite_test::textured_image(97, 83, -3000, 70000, 6), {{0, 1}, {2, 4}});
  // Rows hold the kernel, columns do not: it wraps in one direction only.
  expectMatchesDirectConvolution(suite_test::textured_image(90, 40, 0, 255, 2), {{0, 3}, {2, 1}, {3, 5}});
  // Neither does, and both fold: the wrapped kernel's even sizes have an
  // element opposite the centre.
  expectMatchesDirectConvolution(suite_test::textured_image(38, 22, 0, 255, 7), allFilters());
  // Tiny images: the kernel folds onto a few elements.
  expectMatchesDirectConvolution(suite_test::textured_image(2, 3, 0, 255, 3), allFilters());
  expectMatchesDirectConvolution(suite_test::textured_image(1, 17, -100, 100, 4), allFilters());
  expectMatchesDirectConvolution(suite_test::textured_image(12, 1, 0, 255, 5), allFilters());
}

TEST(HomogeneousTexture, UniformImageRespondsOnlyAtFrequencyZero) {
  const std::int32_t v = -1234;
  for (auto size : {std::pair<int, int>{1, 1}, {64, 96}, {128, 128}}) {
    const dunlin::HomogeneousTexture t =
        dunlin::computeHomogeneousTexture(matrixOf(suite_test::uniform_image(size.first, size.second, v)));
    for (int s = 0; s < 4; ++s) {
      for (int k = 0; k < 6; ++k) {
        // Convolving a constant v with a kernel gives v times the sum of the kernel's elements at
        // every pixel. Wrapping the kernel into a 1 x 1 array piles all elements onto one, which
        // is that sum.
        const double expected = std::abs(static_cast<double>(v) * kernelArray(1, 1, s, k)[0]);
        EXPECT_TRUE(close_to(t[6 * s + k], expected, 1e-12))
            << size.first << " x " << size.second << " filter " << s << k;
        EXPECT_TRUE(close_to(t[24 + 6 * s + k], 0.0, 0.0, 1e-12 * expected)) << "filter " << s << k;
      }
    }
  }
}

// Doubling the pixels doubles every response magnitude, and so both mean and deviation. A circular
// shift only moves the magnitudes to other pixels, which leaves both unchanged.
TEST(HomogeneousTexture, IsLinearInTheImageAndBlindToCircularShifts) {
  const GreyImage image = suite_test::textured_image(96, 130, 0, 4095, 9);
  GreyImage doubled = image, shifted = image;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) doubled.pixels[i] = 2 * image.pixels[i];
  // Moves each pixel 17 rows down and 50 columns right with wrapping: (90, 100) goes to (107 % 96,
  // 150 % 130) = (11, 20).
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c)
      shifted.pixels[((r + 17) % image.rows) * image.cols + (c + 50) % image.cols] =
          image.pixels[r * image.cols + c];

  const dunlin::HomogeneousTexture base = dunlin::computeHomogeneousTexture(matrixOf(image));
  const dunlin::HomogeneousTexture twice = dunlin::computeHomogeneousTexture(matrixOf(doubled));
  const dunlin::HomogeneousTexture moved = dunlin::computeHomogeneousTexture(matrixOf(shifted));
  for (int i = 0; i < 48; ++i) {
    // Without this, a result of all zeros would pass both comparisons below, since 0 equals 2 * 0.
    EXPECT_GT(base[i], 0.0) << i;
    EXPECT_TRUE(close_to(twice[i], 2 * base[i], 1e-12)) << "value " << i;
    EXPECT_TRUE(close_to(moved[i], base[i], 1e-11)) << "value " << i;
  }
}

TEST(HomogeneousTexture, DegenerateImages) {
  for (double v : dunlin::computeHomogeneousTexture(matrixOf(suite_test::uniform_image(40, 50, 0))))
    EXPECT_EQ(v, 0.0);
  // With no pixels the statistics have nothing to average, and NaN is the expected answer for all
  // 48 values. NaN is unequal to itself, so the check needs isnan.
  for (auto size : {std::pair<int, int>{0, 0}, {0, 5}, {7, 0}}) {
    for (double v :
         dunlin::computeHomogeneousTexture(matrixOf(suite_test::uniform_image(size.first, size.second, 0))))
      EXPECT_TRUE(std::isnan(v)) << size.first << " x " << size.second;
  }
}

}  // namespace
