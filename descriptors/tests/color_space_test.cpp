/*
 * Checks the colour conversions and HMMD quantisation against values worked out by hand, then two
 * small descriptor classes through their setters and getters. Hue, sum and diff from RgbToHmmd go
 * straight into QuantizeHmmd together with a level, so the range of the first has to suit the
 * second. HmmdBinLookup must give the same bins as QuantizeHmmd for the whole input range. The
 * expected integers depend on truncation, so a change of rounding shows up here as a difference of
 * one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "frame/ColorQuantizerDescriptor.h"
#include "frame/ColorSpaceConversion.h"
#include "frame/ColorSpaceDescriptor.h"
#include "frame/HmmdQuantizer.h"

namespace {

TEST(RgbToHsv, SextantsAndDegenerateColours) {
  struct Case {
    int r, g, b, h, s, v;
    const char* why;
  };
  const Case cases[] = {
      {255, 0, 0, 255, 255, 255, "pure red: sextant 3, h = 6, not 0"},
      {255, 0, 1, 254, 255, 255, "sextant 3 as well"},
      {0, 255, 0, 85, 255, 255, "pure green: h = 2"},
      {0, 0, 255, 170, 255, 255, "pure blue: h = 4"},
      {0, 0, 0, 0, 0, 0, "black"},
      {128, 128, 128, 0, 0, 128, "grey has no hue"},
      {200, 100, 50, 14, 191, 200, "sextant 0: h = 1 - 100/150, S = 150 * 255 / 200"},
      {50, 100, 200, 155, 191, 200, "sextant 4: h = 3 + 100/150"},
  };
  for (const Case& c : cases) {
    const HsvColor hsv = RgbToHsv(c.r, c.g, c.b);
    EXPECT_EQ(hsv.h, c.h) << c.why;
    EXPECT_EQ(hsv.s, c.s) << c.why;
    EXPECT_EQ(hsv.v, c.v) << c.why;
  }
}

// Each value has 0.5 added and is then truncated. Hue can therefore reach 360 as well as 0, and
// code that takes a hue must accept 361 values.
TEST(RgbToHmmd, HueSumAndDiffAreRoundedHalves) {
  struct Case {
    int r, g, b, hue, sum, diff;
    const char* why;
  };
  const Case cases[] = {
      {200, 100, 50, 20, 125, 150, "hue 20.5 -> 20, sum 125.5 -> 125"},
      {128, 128, 128, 0, 128, 0, "grey: hue -1 + 0.5 truncates to 0"},
      {255, 0, 1, 360, 128, 255, "negative hue wraps to 359.76 and rounds to 360"},
      {0, 0, 255, 240, 128, 255, "blue"},
      {0, 255, 0, 120, 128, 255, "green"},
  };
  for (const Case& c : cases) {
    const HmmdColor hmmd = RgbToHmmd(c.r, c.g, c.b);
    EXPECT_EQ(hmmd.hue, c.hue) << c.why;
    EXPECT_EQ(hmmd.sum, c.sum) << c.why;
    EXPECT_EQ(hmmd.diff, c.diff) << c.why;
  }
}

// A sum index counts from half the least diff of the subspace. In the first case that diff is 110,
// so 125 - 55 = 70 is placed in a range of 255 - 110 = 145 and split into 4 parts.
TEST(QuantizeHmmd, BinsOfKnownColours) {
  struct Case {
    int hue, sum, diff, level, bin;
    const char* why;
  };
  const Case cases[] = {
      {20, 125, 150, 3, 1, "subspace 4, hue index 0, sum index floor(70 * 4 / 145) = 1"},
      {0, 255, 0, 3, 255, "grey at sum 255: sum index 32 clamps to 31"},
      {0, 0, 0, 3, 224, "black: first bin of the last subspace"},
      {360, 128, 255, 3, 2, "hue 360 counts as hue 0"},
      {359, 128, 255, 3, 62, "hue index 15 of 16"},
      {0, 255, 0, 0, 31, "grey at level 0: offset 24 + 7"},
      {100, 40, 10, 1, 44, "level 1, subspace 1: 40 + 4 * hue index 1 + sum index floor(37 * 4 / 249) = 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuantizeHmmd(c.hue, c.sum, c.diff, c.level), c.bin) << c.why;
}

// A bin outside 0 to HmmdBinCount(level) - 1 would index past a histogram of that level. The
// coarse steps keep this to 52 * 86 * 37 colours per level.
TEST(QuantizeHmmd, EveryRgbColourFallsInsideItsLevel) {
  for (int level = 0; level < kHmmdLevelCount; ++level) {
    for (int r = 0; r < 256; r += 5) {
      for (int g = 0; g < 256; g += 3) {
        for (int b = 0; b < 256; b += 7) {
          const HmmdColor c = RgbToHmmd(r, g, b);
          const int bin = QuantizeHmmd(c.hue, c.sum, c.diff, level);
          ASSERT_GE(bin, 0) << r << "," << g << "," << b;
          ASSERT_LT(bin, HmmdBinCount(level)) << r << "," << g << "," << b;
        }
      }
    }
  }
}

// Channels are divided by 256, not 255, so white stops at 234.64 and truncates to 234. Greys have
// no chroma and keep 128.5, which truncates to 128.
TEST(RgbToYCbCr, BlackAndWhite) {
  const YCbCrColor black = RgbToYCbCr(0, 0, 0);
  EXPECT_EQ(black.y, 16);
  EXPECT_EQ(black.cb, 128);
  EXPECT_EQ(black.cr, 128);
  const YCbCrColor white = RgbToYCbCr(255, 255, 255);
  EXPECT_EQ(white.y, 234);  // 255/256 * 219 + 16.5
  EXPECT_EQ(white.cb, 128);
  EXPECT_EQ(white.cr, 128);
  const YCbCrColor red = RgbToYCbCr(255, 0, 0);
  EXPECT_EQ(red.y, 81);    // 0.299 * 255/256 * 219 + 16.5 = 81.7
  EXPECT_EQ(red.cb, 90);   // -0.2978 * 126.336 + 128.5 = 90.8
  EXPECT_EQ(red.cr, 240);  // 0.69826 * 159.712 + 128.5 = 240.02
}

TEST(RgbToLuv, WhiteAndBlack) {
  // White: X, Y, Z = 0.950456, 1, 1.088754, so x = 0.312731, y = 0.329033,
  // den = 6.322934; u = 1300 (0.197838 - 0.201116), v = 1300 (0.468342 - 0.460806).
  // The reference white of the conversion is not this white point.
  const LuvColor white = RgbToLuv(255, 255, 255);
  EXPECT_NEAR(white.l, 100.0f, 1e-3f);
  EXPECT_NEAR(white.u, -4.2598f, 2e-3f);
  EXPECT_NEAR(white.v, 9.7972f, 2e-3f);
  const LuvColor black = RgbToLuv(0, 0, 0);
  EXPECT_EQ(black.l, 0.0f);
  EXPECT_EQ(black.u, 0.0f);
  EXPECT_EQ(black.v, 0.0f);
}

TEST(LuvToRgb, RoundTripStaysWithinOneLevel) {
  for (int r = 0; r < 256; r += 51) {
    for (int g = 0; g < 256; g += 51) {
      for (int b = 0; b < 256; b += 51) {
        if (r + g + b == 0) continue;
        const LuvColor luv = RgbToLuv(r, g, b);
        // GoogleTest allows one stdout capture at a time, so each colour opens and closes its own.
        // An empty capture means the conversion printed nothing.
        testing::internal::CaptureStdout();
        const RgbColor back = LuvToRgb(luv.l, luv.u, luv.v);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_LE(std::abs(back.r - r), 1) << r << "," << g << "," << b;
        EXPECT_LE(std::abs(back.g - g), 1) << r << "," << g << "," << b;
        EXPECT_LE(std::abs(back.b - b), 1) << r << "," << g << "," << b;
      }
    }
  }
  const RgbColor black = LuvToRgb(0.0f, 0.0f, 0.0f);
  EXPECT_EQ(black.r + black.g + black.b, 0);
}

TEST(ColorSpaceDescriptor, DefaultsAndMatrixBounds) {
  Tarn::ColorSpaceDescriptor d;
  EXPECT_EQ(d.GetColorSpaceType(), 0);
  EXPECT_EQ(d.GetColorReferenceFlag(), 0);
  EXPECT_EQ(d.SetColorSpaceType(3), 0);
  EXPECT_EQ(d.GetColorSpaceType(), 3);
  EXPECT_EQ(d.SetMatrixElement(1, 2, 0.5f), 0);
  EXPECT_EQ(d.GetMatrixElement(1, 2), 0.5f);
  EXPECT_EQ(d.GetColorTransformMatrix()[5], 0.5f);
  EXPECT_EQ(d.GetMatrixElement(3, 0), -1.0f);
  EXPECT_EQ(d.GetMatrixElement(0, static_cast<unsigned>(-1)), -1.0f);
  // Column 3 of row 0 would be flat index 3, a valid place belonging to element (1, 0). The row
  // and column must be checked separately, and the loop below shows that the refused write changed
  // nothing.
  EXPECT_EQ(d.SetMatrixElement(0, 3, 2.0f), -1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(d.GetColorTransformMatrix()[i], i == 5 ? 0.5f : 0.0f);
}

TEST(ColorQuantizerDescriptor, BinNumbersAndLookupByComponent) {
  Tarn::ColorQuantizerDescriptor q;
  // A code that no component has gives -1, which differs from the 0 of a component whose bin
  // number was not set.
  EXPECT_EQ(q.GetBinNumberByComponent(7), -1);
  EXPECT_EQ(q.GetBinNumberByComponent(0), 0);  // all components start as code 0
  EXPECT_EQ(q.SetBinNumber(0, 0), -1);
  EXPECT_EQ(q.GetBinNumber(0), 0);
  EXPECT_EQ(q.SetBinNumber(1, 16), 0);
  EXPECT_EQ(q.SetComponent(1, 7), 0);
  EXPECT_EQ(q.SetComponent(2, 7), 0);
  EXPECT_EQ(q.SetBinNumber(2, 8), 0);
  EXPECT_EQ(q.GetComponent(1), 7);
  EXPECT_EQ(q.GetBinNumberByComponent(7), 16);  // the first component with the code
}

}  // namespace

namespace {

// Runs through 361 * 256 * 256 triples per level, including ones no RGB colour produces, such as
// sum 0 with diff 255. The table must agree there too.
TEST(HmmdBinLookup, AgreesWithQuantizeHmmdEverywhere) {
  for (int level = 0; level < kHmmdLevelCount; ++level) {
    const HmmdBinLookup lookup(level);
    for (int hue = 0; hue <= 360; ++hue) {
      for (int diff = 0; diff < 256; ++diff) {
        for (int sum = 0; sum < 256; ++sum) {
          ASSERT_EQ(lookup.bin(hue, sum, diff), QuantizeHmmd(hue, sum, diff, level))
              << "level " << level << " hue " << hue << " sum " << sum << " diff " << diff;
        }
      }
    }
  }
}

}  // namespace
