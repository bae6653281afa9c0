/*
 * Checks the scalable colour coefficients stage by stage and then as a whole. Bin counts are
 * scaled to at most 2047, quantised to codes 0 to 15, put through a Haar transform and reduced by
 * an offset per coefficient; the expected numbers in the later tests follow from that chain. scd
 * and uniformScd run all of it through kestrel::ScalableColorValues, while the last tests drive
 * the extraction tool directly, because masks cannot be passed that way.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "color/ScalableColorExtractionTool.h"
#include "frame/KestrelEntryPoints.h"
#include "suite/host_call.hpp"
#include "test_images.h"

namespace {

using kestrel_test::colorBuffer;
using kestrel_test::Rgb;

std::vector<double> scd(const std::vector<std::int32_t>& image, int n, int rows, int cols) {
  return kestrel::ScalableColorValues(image.data(), n, rows, cols);
}

// With a single colour all 256 pixels fall in one bin, so the result depends on the colour's bin
// alone.
std::vector<double> uniformScd(Rgb colour, int n = 256) {
  return scd(colorBuffer(16, 16, [&](int, int) { return colour; }), n, 16, 16);
}

TEST(ScalableColorQuantizer, PowerLawUpToTheKneeTopCodeAbove) {
  struct Case {
    int normalised, code;
  };
  // The power law rounds to the nearest code: 10 gives 2.58 and becomes 3, 100 gives 6.47 and
  // becomes 6.
  const Case cases[] = {
      {0, 0},                           // an empty bin
      {1, 1},                           // (1 / 818.8)^0.4 * 15 = 1.03
      {10, 3},    {100, 6}, {818, 15},  // just below the knee, through the power law
      {819, 15},                        // above the knee
      {2047, 15},                       // a bin holding every pixel
  };
  for (const Case& c : cases) EXPECT_EQ(Tarn::QuantizeScalableBin(c.normalised), c.code) << c.normalised;
}

TEST(ScalableColorQuantizer, EmptyHistogramGivesEmptyBins) {
  Tarn::ScalableColorCounts counts{};
  // The second argument is the number of pixels. Zero must not end in a division by zero but in
  // codes of 0.
  const Tarn::ScalableColorHistogram codes = Tarn::QuantizedScalableHistogram(counts, 0);
  for (int code : codes) EXPECT_EQ(code, 0);
}

TEST(ScalableColorHaar, FirstCellHoldsTheSumAndTheTransformIsLinear) {
  suite_test::Noise lcg(7);
  Tarn::ScalableColorHistogram a{}, b{}, sum{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Values 0 to 15 match the codes that the quantiser produces.
    a[i] = lcg.below(16);
    b[i] = lcg.below(16);
    sum[i] = a[i] + b[i];
  }
  // Must be summed before the transform, which overwrites the array in place.
  const int total = std::accumulate(a.begin(), a.end(), 0);
  Tarn::ScalableHaarTransform(a);
  Tarn::ScalableHaarTransform(b);
  Tarn::ScalableHaarTransform(sum);
  EXPECT_EQ(a[0], total);
  // Exact equality of integers holds only if the transform does not round: halving odd sums, for
  // instance, would break it.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(sum[i], a[i] + b[i]) << i;
}

TEST(ScalableColor, OneColourGivesFifteenInItsBinAndMinus202First) {
  const std::vector<double> v = uniformScd({10, 200, 30});
  ASSERT_EQ(v.size(), 256u);
  // 15 after the transform, minus the offset 217, inside the 9-bit range.
  EXPECT_EQ(v[0], -202.0);
}

TEST(ScalableColor, TwoEqualColoursGiveFifteenEach) {
  const std::vector<double> v = scd(colorBuffer(16, 16,
                                                [](int, int c) {
                                                  // Eight of the 16 columns each, so 128 pixels per
                                                  // colour.
                                                  return c < 8 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
                                                }),
                                    16, 16, 16);
  // Each bin holds half the pixels: 1023 of 2047, above the knee.
  EXPECT_EQ(v[0], 30.0 - 217.0);
}

TEST(ScalableColor, PureRedFallsInTheLastHueBin) {
  // (255, 0, 16) has H = 252, hue bin 15 like pure red (H = 255); (255, 16, 0)
  // has H = 2, hue bin 0.
  EXPECT_EQ(uniformScd({255, 0, 0}), uniformScd({255, 0, 16}));
  EXPECT_NE(uniformScd({255, 0, 0}), uniformScd({255, 16, 0}));
}

TEST(ScalableColor, FewerCoefficientsAreTheFirstOfTheFullResult) {
  const std::vector<std::int32_t> image = kestrel_test::noiseColorBuffer(20, 30, 11);
  const std::vector<double> full = scd(image, 256, 20, 30);
  // Includes 1, where just the first coefficient remains.
  for (int n : {1, 16, 32, 64, 128}) {
    const std::vector<double> part = scd(image, n, 20, 30);
    ASSERT_EQ(part.size(), static_cast<std::size_t>(n));
    EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin())) << n;
  }
}

TEST(ScalableColor, CoefficientsStayInsideTheirBitRanges) {
  const std::vector<double> v = scd(kestrel_test::noiseColorBuffer(40, 40, 3), 256, 40, 40);
  for (std::size_t k = 0; k < v.size(); ++k) {
    EXPECT_GE(v[k], -255.0) << k;
    EXPECT_LE(v[k], 255.0) << k;
  }
}

TEST(ScalableColor, CoefficientNumbersOutsideTheRange) {
  const std::vector<std::int32_t> image = colorBuffer(4, 4, [](int, int) { return Rgb{1, 2, 3}; });
  EXPECT_EQ(scd(image, 300, 4, 4), scd(image, 256, 4, 4));  // cut to the 256 there are
  // Zero coefficients give an empty result, while a negative number throws.
  EXPECT_TRUE(scd(image, 0, 4, 4).empty());
  EXPECT_THROW(scd(image, -1, 4, 4), suite::bad_allocation);
}

TEST(ScalableColor, EmptyImageGivesTheCoefficientsOfAnEmptyHistogram) {
  const std::vector<double> v = scd({}, 256, 0, 0);
  ASSERT_EQ(v.size(), 256u);
  EXPECT_EQ(v[0], -217.0);  // 0 minus the offset 217
  EXPECT_EQ(v[1], 71.0);    // 0 minus the offset -71
  // No rows but five columns is also an image without pixels.
  EXPECT_EQ(v, scd({}, 256, 0, 5));
}

TEST(ScalableColor, NegativeSizesRaiseBadAllocation) {
  EXPECT_THROW(scd({}, 16, -1, 4), suite::bad_allocation);
}

TEST(ScalableColorTool, MaskedOutPixelsTakeNoPart) {
  // Half red, half blue, with the blue half masked out: as if all red.
  const std::vector<std::int32_t> image = colorBuffer(8, 8, [](int, int c) {
    return c < 4 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
  });
  const std::unique_ptr<Frame> frame = frameFromColorBuffer(image.data(), 8, 8);
  // A pixel takes part where the mask is 1, here in the red columns 0 to 3.
  std::vector<std::int32_t> mask(64, 0);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 4; ++c) mask[static_cast<std::size_t>(r * 8 + c)] = 1;
  }
  // The order matters: the mask is filled, then lent to the images, and only then does the tool
  // read the image. The loan ends after extraction, while the frame still exists.
  importMask(mask.data(), 8, 8, *frame->mask);
  frame->lendMaskToImages();
  Tarn::ScalableColorExtractionTool tool(256);
  tool.SetSourceMedia(frame->image.get());
  ASSERT_EQ(tool.extract(), 0);
  frame->releaseBorrowedMask();
  const std::vector<double> red = uniformScd({255, 0, 0});
  for (unsigned k = 0; k < 256; ++k) ASSERT_EQ(tool.GetDescriptor()->GetCoefficient(k), red[k]) << k;
  // 256 is one past the last coefficient and answers -1 instead of reading beyond the end.
  EXPECT_EQ(tool.GetDescriptor()->GetCoefficient(256), -1);
  EXPECT_EQ(tool.GetDescriptor()->GetCoefficientSign(0), 0);  // -202 < 0
}

TEST(ScalableColorTool, RefusesMissingRecord) {
  // No source media has been set, so extract has nothing to work on and returns -1.
  Tarn::ScalableColorExtractionTool tool(16);
  EXPECT_EQ(tool.extract(), -1);
}

}  // namespace
