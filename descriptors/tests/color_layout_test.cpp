/*
 * Checks the colour layout path from the whole descriptor down to its steps: block averages, the
 * DCT and the coefficient quantizers. The first tests go through ColorLayoutValues with small
 * synthetic images, and the later ones call the Tarn functions directly, so a wrong code can be
 * traced to the step that produced it. Expected values are mostly worked by hand, which ties them
 * to exact integer truncation and shifts. The tests share no state, and each builds its own image.
 */
#include <gtest/gtest.h>

#include <vector>

#include "color/ColorLayoutExtractionTool.h"
#include "frame/ColorSpaceConversion.h"
#include "frame/KestrelEntryPoints.h"
#include "suite/host_call.hpp"
#include "test_images.h"

namespace {

using kestrel_test::colorBuffer;
using kestrel_test::Rgb;

std::vector<double> cld(const std::vector<std::int32_t>& image, int y, int c, int rows, int cols) {
  return kestrel::ColorLayoutValues(image.data(), y, c, rows, cols);
}

std::vector<std::int32_t> grey128(int rows, int cols) {
  return colorBuffer(rows, cols, [](int, int) { return Rgb{128, 128, 128}; });
}

// The twelve values read as six Y, three Cb and three Cr, so the DC codes sit at indexes 0, 6 and
// 9. The image is not square, so its blocks are 8 rows by 6 columns.
TEST(ColorLayout, UniformGreyGivesTheWorkedCodes) {
  // Y of every block is 125 (y = 0.49999999999999994), Cb = Cr = 128: the Y
  // DC 1000 codes 30, the chroma DC 1024 codes 32, every AC 0 codes 16.
  const std::vector<double> expected = {30, 16, 16, 16, 16, 16, 32, 16, 16, 32, 16, 16};
  EXPECT_EQ(cld(grey128(64, 48), 6, 3, 64, 48), expected);
}

TEST(ColorLayout, CoefficientNumbersAreLimitedToThreeToSixtyFour) {
  struct Case {
    int requested, kept;
  };
  const Case cases[] = {
      {100, 64},            // above the range
      {64, 64},  {12, 12},  // inside the range though not a customary number: kept
      {3, 3},    {2, 3},    // below the range
      {0, 3},
  };
  const std::vector<std::int32_t> image = grey128(16, 16);
  for (const Case& c : cases) {
    // One count varies while the other stays at 3. The chroma count applies to Cb and Cr alike, so
    // a request of 100 gives 64 + 2 * 3 = 70 values as Y and 3 + 2 * 64 = 131 as chroma.
    EXPECT_EQ(cld(image, c.requested, 3, 16, 16).size(), static_cast<std::size_t>(c.kept + 6)) << c.requested;
    EXPECT_EQ(cld(image, 3, c.requested, 16, 16).size(), static_cast<std::size_t>(3 + 2 * c.kept))
        << c.requested;
  }
}

// Each call has one negative argument and is otherwise valid, so the exception can only come from
// that argument.
TEST(ColorLayout, NegativeNumbersAndSizesRaiseBadAllocation) {
  const std::vector<std::int32_t> image = grey128(8, 8);
  EXPECT_THROW(cld(image, -1, 3, 8, 8), suite::bad_allocation);
  EXPECT_THROW(cld(image, 6, -1, 8, 8), suite::bad_allocation);
  EXPECT_THROW(cld(image, 6, 3, -1, 8), suite::bad_allocation);
}

// Code 16 stands for a zero AC coefficient, so a value below 16 is a negative one. The grey level
// peaks at 4 * 63 = 252 and never leaves the byte range.
TEST(ColorLayout, HorizontalGradientHasOnlyHorizontalFrequencies) {
  const std::vector<std::int32_t> image = colorBuffer(64, 64, [](int, int c) {
    return Rgb{4 * c, 4 * c, 4 * c};
  });
  const std::vector<double> v = cld(image, 6, 3, 64, 64);
  EXPECT_LT(v[1], 16.0);  // (0, 1): brightness falls along the first basis row
  EXPECT_EQ(v[2], 16.0);  // (1, 0): nothing changes down the image
  EXPECT_EQ(v[4], 16.0);  // (1, 1)
}

TEST(ColorLayoutBlocks, SmallImagesRepeatEachPixelIntoItsOwnBlocks) {
  // 4 x 4 is read as 32 x 32: each source pixel fills 2 x 2 blocks alone.
  const std::vector<std::int32_t> image = kestrel_test::noiseColorBuffer(4, 4, 5);
  const std::unique_ptr<Frame> frame = frameFromColorBuffer(image.data(), 4, 4);
  const Tarn::ColorLayoutAverages averages = Tarn::ColorLayoutBlockAverages(*frame->image);
  for (int b = 0; b < 64; ++b) {
    // Halving the block row and column gives the source pixel, and the factor 3 steps over its
    // colour triple. Block 27 is row 3, column 3, hence pixel 1 * 4 + 1 = 5 and offset 15.
    const std::size_t p = static_cast<std::size_t>((b / 8 / 2) * 4 + (b % 8) / 2) * 3;
    const YCbCrColor c = RgbToYCbCr(image[p], image[p + 1], image[p + 2]);
    ASSERT_EQ(averages.y[static_cast<std::size_t>(b)], c.y) << b;
    ASSERT_EQ(averages.cb[static_cast<std::size_t>(b)], c.cb) << b;
    ASSERT_EQ(averages.cr[static_cast<std::size_t>(b)], c.cr) << b;
  }
}

TEST(ColorLayoutBlocks, AveragesTruncateAndEmptyBlocksAreZero) {
  // 16 columns: block column 0 covers columns 0 and 1, a black and a white
  // pixel per row; the mean truncates.
  const std::vector<std::int32_t> image = colorBuffer(8, 16, [](int, int c) {
    return c % 2 == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
  });
  const std::unique_ptr<Frame> frame = frameFromColorBuffer(image.data(), 8, 16);
  const Tarn::ColorLayoutAverages averages = Tarn::ColorLayoutBlockAverages(*frame->image);
  const int black = RgbToYCbCr(0, 0, 0).y, white = RgbToYCbCr(255, 255, 255).y;
  EXPECT_EQ(averages.y[0], (black + white) / 2);

  // A null buffer goes with zero rows and columns here; the averages must then come out as 0 with
  // no pixel to divide by.
  const std::unique_ptr<Frame> empty = frameFromColorBuffer(nullptr, 0, 0);
  for (int y : Tarn::ColorLayoutBlockAverages(*empty->image).y) EXPECT_EQ(y, 0);
}

// The DC is 8 times the block mean, 8 * 125 = 1000, which is why the quantizer cases write their
// DC inputs as 8 * d. The AC terms must be exactly 0, with no rounding residue.
TEST(ColorLayoutDct, ConstantBlockHasOnlyItsDc) {
  Tarn::ColorLayoutBlocks f;
  f.fill(125);
  const Tarn::ColorLayoutBlocks F = Tarn::ColorLayoutDct(f);
  EXPECT_EQ(F[0], 1000);
  for (std::size_t i = 1; i < F.size(); ++i) EXPECT_EQ(F[i], 0) << i;
}

// DC cases sit on both sides of the points where the step size changes. For the AC input 150, the
// whole path is 150 / 4 = 37, plus 64 is 101, then (101 + 132) >> 3 = 29.
TEST(ColorLayoutQuantizer, DcAndAcCodesAtTheirBoundaries) {
  struct Case {
    int (*quantize)(int);
    int input, code;
  };
  const Case cases[] = {
      {Tarn::QuantizeLayoutYDC, 1000, 30},     // d = 125: (125 - 64) >> 1
      {Tarn::QuantizeLayoutYDC, 8 * 63, 7},    // d = 63: 63 / 4 >> 1
      {Tarn::QuantizeLayoutYDC, 8 * 64, 8},    // d = 64: (0 / 2 + 16) >> 1
      {Tarn::QuantizeLayoutYDC, 8 * 160, 48},  // d = 160: 96 >> 1
      {Tarn::QuantizeLayoutYDC, 8 * 255, 63},  // d = 255: (63 / 4 + 112) >> 1
      {Tarn::QuantizeLayoutCDC, 1024, 32},     // d = 128: 128 - 96
      {Tarn::QuantizeLayoutCDC, 8 * 63, 0},
      {Tarn::QuantizeLayoutCDC, 8 * 100, 10},  // d = 100: 4 / 2 + 8
      {Tarn::QuantizeLayoutCDC, 8 * 150, 51},  // d = 150: 6 / 2 + 48
      {Tarn::QuantizeLayoutCDC, 8 * 192, 63},
      {Tarn::QuantizeLayoutAC, 0, 16},        // (0 + 132) >> 3
      {Tarn::QuantizeLayoutAC, 300 / 2, 29},  // Y AC 300 halved: 150 / 4 + 64 = 101
      {Tarn::QuantizeLayoutAC, -300, 0},      // clamped to -256: -128, (4) >> 3
      {Tarn::QuantizeLayoutAC, 239, 31},      // upper clamp: 239 / 4 + 64 = 123
      {Tarn::QuantizeLayoutAC, 400, 31},
      {Tarn::QuantizeLayoutAC, -64, 8},  // -(64 / 2 + 32) = -64: 68 >> 3
  };
  for (const Case& c : cases) EXPECT_EQ(c.quantize(c.input), c.code) << c.input;
}

// The setters refuse 12, a count that ColorLayoutValues keeps. A refused count prints a line and
// leaves the old one in place.
TEST(ColorLayoutDescriptor, SettersTakeOnlyTheCustomaryNumbers) {
  Tarn::ColorLayoutDescriptor d(6, 3);
  testing::internal::CaptureStderr();
  d.SetNumberOfYCoeff(12);
  d.SetNumberOfCCoeff(7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid Number of Y Coeff. [12]\nInvalid Number of C Coeff. [7]\n");
  EXPECT_EQ(d.GetNumberOfYCoeff(), 6);
  EXPECT_EQ(d.GetNumberOfCCoeff(), 3);
  // The 9 is a marker: it survives setting the same count and reads 0 once the count really
  // changes to 21.
  d.GetYCoeff()[0] = 9;
  d.SetNumberOfYCoeff(6);  // unchanged number: values kept
  EXPECT_EQ(d.GetYCoeff()[0], 9);
  d.SetNumberOfYCoeff(21);
  EXPECT_EQ(d.GetNumberOfYCoeff(), 21);
  EXPECT_EQ(d.GetYCoeff()[0], 0);
  EXPECT_THROW(Tarn::ColorLayoutDescriptor(-1, 3), suite::bad_allocation);
}

// A null frame is reported through the return value -1, not by an exception.
TEST(ColorLayoutTool, RefusesMissingRecord) {
  Tarn::ColorLayoutExtractionTool tool(6, 3);
  EXPECT_EQ(tool.extract(nullptr, 6, 3), -1);
}

}  // namespace
