/*
 * Checks the homogeneous texture descriptor at three levels: the oversampled spectrum against a
 * directly summed DFT, the values from kestrel::HomogeneousTextureValues, and the extraction tool
 * itself. Most tests build a synthetic grey image, send it through htdOf and compare
 * result.values. They share one layout: the mean at 0, the deviation at 1, then 30 values at 2 + 6
 * * band + orientation, with 30 more after them in the full layer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame/Frame.h"
#include "frame/KestrelEntryPoints.h"
#include "test_images.h"
#include "texture_shape/CHomogeneousTexture_Extractor.h"
#include "texture_shape/HomogeneousTextureExtractionTool.h"

namespace {

using kestrel_test::greyBuffer;
using suite_test::Noise;

// F(u, v) summed directly, spatial origin at pixel (64, 64).
htd::Complex directDft(const std::vector<double>& block, double u, double v) {
  const double pi = 3.141592653589793;
  double re = 0.0, im = 0.0;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      // Centring on pixel 64 fixes the sign of the phases: a grid computed with its origin at
      // pixel 0 would have the same magnitudes but fail the comparison of re and im.
      const double phase = -2.0 * pi * (u * (x - 64) + v * (y - 64)) / 128.0;
      re += block[static_cast<std::size_t>(y) * 128 + x] * std::cos(phase);
      im += block[static_cast<std::size_t>(y) * 128 + x] * std::sin(phase);
    }
  }
  return {re, im};
}

TEST(HomogeneousTextureSpectrum, GridHoldsTheThreeTimesOversampledDft) {
  Noise lcg(11);
  std::vector<double> block(128 * 128);
  for (double& f : block) f = lcg.below(256);
  const std::vector<htd::Complex> grid = htd::OversampledSpectrum(block.data());
  ASSERT_EQ(grid.size(), 384u * 384u);
  // Row 192 is u = 0 and three rows make one cycle, so 189 stands for u = -1 and 383 for u =
  // 63.67. Each directDft call sums 16384 pixels, hence a sample of 64 grid points instead of the
  // whole grid.
  const int rows[] = {189, 190, 191, 192, 193, 250, 382, 383};
  const int cols[] = {0, 1, 2, 100, 191, 192, 194, 383};
  for (int R : rows) {
    for (int C : cols) {
      const htd::Complex expected = directDft(block, (R - 192) / 3.0, (C - 192) / 3.0);
      const htd::Complex got = grid[static_cast<std::size_t>(R) * 384 + C];
      // Values reach 16384 * 255; 1e-6 is some 1e-13 of that.
      EXPECT_NEAR(got.re, expected.re, 1e-6) << "R " << R << " C " << C;
      EXPECT_NEAR(got.im, expected.im, 1e-6) << "R " << R << " C " << C;
    }
  }
  // Rows before 189 are expected to hold exact zeros, not small numbers: that part of the negative
  // u half is left unfilled, and 188 is the last such row.
  for (int R : {0, 100, 188}) {
    EXPECT_EQ(grid[static_cast<std::size_t>(R) * 384 + 5].re, 0.0);
    EXPECT_EQ(grid[static_cast<std::size_t>(R) * 384 + 5].im, 0.0);
  }
}

kestrel::HomogeneousTextureResult htdOf(const std::vector<std::int32_t>& grey, int rows, int cols,
                                        bool full = true) {
  // With full set the result has 62 values, otherwise 32.
  return kestrel::HomogeneousTextureValues(grey.data(), full, rows, cols);
}

TEST(HomogeneousTexture, ConstantImageHasItsGreyAsMeanAndNoDeviation) {
  const auto result = htdOf(greyBuffer(128, 128, [](int, int) { return 100; }), 128, 128);
  ASSERT_TRUE(result.extracted);
  EXPECT_EQ(result.values[0], 100.0);
  EXPECT_EQ(result.values[1], 0.0);  // (0 - 1.309462) / 108.167068 * 255 clamps to 0
  // The flat image fixes just the first two values; the others need only lie in the code range 0
  // to 255.
  for (double v : result.values) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 255.0);
  }
}

TEST(HomogeneousTexture, OnlyTheTopLeftBlockIsAnalysed) {
  Noise lcg(5);
  const auto big = greyBuffer(300, 300, [&](int, int) { return lcg.below(256); });
  // Copies rows 0 to 127 and columns 0 to 127, stepping 300 per row in the source and 128 in the
  // copy.
  std::vector<std::int32_t> block(128 * 128);
  for (int r = 0; r < 128; ++r) {
    for (int c = 0; c < 128; ++c)
      block[static_cast<std::size_t>(r) * 128 + c] = big[static_cast<std::size_t>(r) * 300 + c];
  }
  const auto fromBig = htdOf(big, 300, 300);
  const auto fromBlock = htdOf(block, 128, 128);
  EXPECT_EQ(fromBig.values, fromBlock.values);
  // Noise spreads its energy: the codes are not all clamped.
  int inside = 0;
  // Starts at 2 to skip mean and deviation. The && binds tighter than +=, so each value strictly
  // between the clamps adds 1.
  for (std::size_t i = 2; i < 32; ++i) inside += fromBig.values[i] > 0.0 && fromBig.values[i] < 255.0;
  EXPECT_GT(inside, 0);
}

// Stripes across x put their energy on the horizontal frequency axis u, the
// grid's rows, which the polar lines reach at 90 degrees (orientation 3).
TEST(HomogeneousTexture, StripesAcrossXPeakAtNinetyDegrees) {
  const auto stripes = greyBuffer(128, 128, [](int, int c) { return c % 8 < 4 ? 20 : 230; });
  const auto result = htdOf(stripes, 128, 128);
  ASSERT_TRUE(result.extracted);
  // Period 8: u = 16, between bands 2 and 3.
  for (int band : {2, 3}) {
    // Index 17 for band 2 and 23 for band 3.
    const double across = result.values[static_cast<std::size_t>(2 + 6 * band + 3)];
    // Orientations 2 and 4, the direct neighbours of 3, are left out, so the test makes no demand
    // on how much energy spills into them.
    for (int N : {0, 1, 5})
      EXPECT_GT(across, result.values[static_cast<std::size_t>(2 + 6 * band + N)]) << band << "/" << N;
  }
  // Stripes that change by row move the energy to the v axis, orientation 0, so now index 14 must
  // exceed 17 and 20 must exceed 23.
  const auto rotated = htdOf(greyBuffer(128, 128, [](int r, int) { return r % 8 < 4 ? 20 : 230; }), 128, 128);
  for (int band : {2, 3}) {
    EXPECT_GT(rotated.values[static_cast<std::size_t>(2 + 6 * band)],
              rotated.values[static_cast<std::size_t>(2 + 6 * band + 3)]);
  }
}

// A plane wave of 16 cycles along direction phi has its spectrum at
// u = 16 cos phi (grid rows), v = 16 sin phi (grid columns), which the polar
// lines reach at theta = 90 - phi degrees (mod 180).
TEST(HomogeneousTexture, PlaneWavesPeakInTheOrientationOfTheirSpectrum) {
  struct Case {
    double phiDegrees;
    int orientation;
  };
  // The orientation is (90 - phi) / 30 modulo 6: phi = 120 gives -30 degrees, the same line as
  // 150, thus 5.
  const Case cases[] = {{0, 3}, {30, 2}, {60, 1}, {90, 0}, {120, 5}, {150, 4}};
  for (const Case& c : cases) {
    const double phi = c.phiDegrees * 3.141592653589793 / 180.0;
    const auto wave = greyBuffer(128, 128, [&](int y, int x) {
      // The wave stays between 28 and 228, so no grey value leaves 0 to 255 and clips the cosine.
      return static_cast<int>(128.0 + 100.0 * std::cos(2.0 * 3.141592653589793 * 16.0 *
                                                       (x * std::cos(phi) + y * std::sin(phi)) / 128.0));
    });
    const auto result = htdOf(wave, 128, 128);
    for (int band : {2, 3}) {
      const double peak = result.values[static_cast<std::size_t>(2 + 6 * band + c.orientation)];
      for (int N = 0; N < 6; ++N) {
        // The peak is not greater than itself, so its own orientation has to be skipped.
        if (N == c.orientation) continue;
        EXPECT_GT(peak, result.values[static_cast<std::size_t>(2 + 6 * band + N)])
            << "phi " << c.phiDegrees << ", band " << band << ", orientation " << N;
      }
    }
  }
}

TEST(HomogeneousTexture, BaseLayerIsThePrefixOfTheFullLayer) {
  Noise lcg(9);
  const auto grey = greyBuffer(130, 140, [&](int r, int c) { return (r * c) % 97 + lcg.below(40); });
  const auto full = htdOf(grey, 130, 140, true);
  const auto base = htdOf(grey, 130, 140, false);
  ASSERT_EQ(full.values.size(), 62u);
  ASSERT_EQ(base.values.size(), 32u);
  // The comparison is exact: asking for the full layer must not change the first 32 values at all.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(base.values[i], full.values[i]) << i;
}

TEST(HomogeneousTexture, ImagesBelow128AreRefused) {
  struct Case {
    int rows, cols;
    bool accepted;
  };
  // Each side is tried at 127 with the other large enough, so both limits are tested separately.
  // Exactly 128 x 128 is accepted.
  const Case cases[] = {{128, 128, true}, {127, 200, false}, {200, 127, false}, {0, 0, false}};
  for (const Case& c : cases) {
    const auto grey = greyBuffer(c.rows, c.cols, [](int r, int col) { return (r + col) % 3 * 50; });
    testing::internal::CaptureStderr();
    const auto result = htdOf(grey, c.rows, c.cols);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.extracted, c.accepted) << c.rows << " x " << c.cols;
    EXPECT_EQ(err, c.accepted ? "" : "Image size should be bigger than 128 x 128.\n")
        << c.rows << " x " << c.cols;
    if (!c.accepted) {
      // A refusal still returns the full length of 62, filled with zeros.
      EXPECT_EQ(result.values, std::vector<double>(62, 0.0));
    }
  }
}

TEST(HomogeneousTexture, ToolLeavesItsDescriptorAloneWhenItRefuses) {
  Tarn::HomogeneousTextureExtractionTool tool;
  EXPECT_TRUE(tool.GetDescriptor()->GetHomogeneousTextureLayer());
  EXPECT_EQ(tool.extract(nullptr, true), -1);
  MomVop noPlane;
  // 200 x 200 passes the size limit, so the refusal must come from the absent pixel data.
  noPlane.width = noPlane.height = 200;
  EXPECT_EQ(tool.extract(&noPlane, true), -1);
  EXPECT_EQ(tool.GetDescriptor()->GetHomogeneousTextureFeature()[0], 0);
}

}  // namespace
