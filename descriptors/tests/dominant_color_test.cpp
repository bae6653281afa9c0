/*
 * Exercises the dominant colour extraction from the outside, through the entry points in kestrel,
 * and then its parts: the coherency quantizer, the handle registry and the packing of a
 * descriptor. Most tests call dcd, which extracts, reads the values by handle and releases the
 * handle, so they see only plain data. The handle test walks through that life cycle itself,
 * because reading and releasing are valid only between extraction and the first release. The last
 * test fills a Tarn descriptor directly, with no image.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "color/DominantColorDescriptor.h"
#include "color/DominantColorExtractionTool.h"
#include "color/DominantColorRegistry.h"
#include "frame/ColorSpaceConversion.h"
#include "frame/KestrelEntryPoints.h"
#include "suite/host_call.hpp"
#include "test_images.h"

namespace {

using kestrel_test::colorBuffer;
using kestrel_test::Rgb;

// With normalize off, colours come back as channel values and a full image reads 99 percent; with
// it on, colours are bin numbers and a full image reads 31. The bin counts follow the order of the
// three channels.
struct Options {
  bool normalize = false;
  bool variance = true;
  bool spatial = true;
  int bins[3] = {32, 32, 32};
};

// Colour k starts at values[7 * k]: its percentage, then three colour values, then three
// variances.
struct Extracted {
  int count;
  int spatialCoherency;
  std::vector<double> values;  // 7 per colour
};

// Extraction through the entry points, handle released afterwards.
Extracted dcd(const std::vector<std::int32_t>& image, int rows, int cols, const Options& o = {}) {
  const kestrel::DominantColorResult r = kestrel::ExtractDominantColors(
      image.data(), o.normalize, o.variance, o.spatial, o.bins[0], o.bins[1], o.bins[2], rows, cols);
  // Must come before the release, after which the handle is refused. Passing true keeps seven
  // slots per colour even if variances were not computed, so the stride of 7 holds for all
  // options.
  kestrel::DominantColorValuesResult values = kestrel::DominantColorValues(r.handle, true, "returnDCD");
  kestrel::ReleaseDominantColors(r.handle, "releaseDCD");
  return {r.colorCount, values.spatialCoherency, std::move(values.values)};
}

std::vector<std::int32_t> uniform(int rows, int cols, Rgb colour) {
  return colorBuffer(rows, cols, [=](int, int) { return colour; });
}

TEST(DominantColor, UniformImageHasOneColourOfNinetyNinePercent) {
  const Extracted e = dcd(uniform(12, 20, {200, 100, 50}), 12, 20);
  ASSERT_EQ(e.count, 1);
  ASSERT_EQ(e.values.size(), 7u);
  // The expected colour takes the same trip to Luv and back, so a rounding loss in the conversion
  // is part of the expectation and exact comparison works.
  const LuvColor luv = RgbToLuv(200, 100, 50);
  const RgbColor back = LuvToRgb(luv.l, luv.u, luv.v);
  // One cluster holds all pixels: 1.0 * 99.99999 is truncated to 99, so 100 is not reached.
  // Identical pixels have variance 0.
  const std::vector<double> expected = {99, double(back.r), double(back.g), double(back.b), 0, 0, 0};
  EXPECT_EQ(e.values, expected);
  // Every neighbour is alike, but those above the first row and below the
  // last are missing (a step past the left or right edge lands on the next
  // row): 8 * 240 - 6 * 20 - 2 of 8 * 240, coherency 0.9365, code 25.
  EXPECT_EQ(e.spatialCoherency, 25);
}

TEST(DominantColor, NormalisedPercentagesAndBinNumbers) {
  Options o;
  o.normalize = true;
  o.bins[0] = 0;    // outside 1 ... 255: 32
  o.bins[1] = 300;  // likewise
  o.bins[2] = 16;
  const Extracted e = dcd(uniform(10, 10, {255, 255, 255}), 10, 10, o);
  ASSERT_EQ(e.count, 1);
  const RgbColor white =
      LuvToRgb(RgbToLuv(255, 255, 255).l, RgbToLuv(255, 255, 255).u, RgbToLuv(255, 255, 255).v);
  // 31 is the reading of a full image on the normalised scale, against 99 without it.
  EXPECT_EQ(e.values[0], 31.0);
  // A channel of 255 falls into bin 32 * 255 / 256 = 31, the last of 32. The factor is 32 here and
  // for green because both requested counts were replaced.
  EXPECT_EQ(e.values[1], 32 * white.r / 256);
  EXPECT_EQ(e.values[2], 32 * white.g / 256);
  // 16 is a valid count and is kept, so 255 gives 16 * 255 / 256 = 15.
  EXPECT_EQ(e.values[3], 16 * white.b / 256);
}

TEST(DominantColor, TwoHalvesGiveTwoCoherentColours) {
  const Extracted e = dcd(colorBuffer(32, 32,
                                      [](int, int c) {
                                        return c < 16 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
                                      }),
                          32, 32);
  ASSERT_EQ(e.count, 2);
  EXPECT_EQ(e.values[0], 49.0);  // 0.5 * 99.99999
  EXPECT_EQ(e.values[7], 49.0);
  // Pixels along the seam and the outer border have unlike or missing neighbours, so the test asks
  // for a lower bound instead of an exact code.
  EXPECT_GE(e.spatialCoherency, 20);
}

TEST(DominantColor, ClustersBelowOnePercentAreDropped) {
  // 9 white pixels in 1000 black ones: a cluster of 0.9 % has percentage 0.
  const Extracted e = dcd(colorBuffer(10, 100,
                                      [](int r, int c) {
                                        return r == 5 && c < 9 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
                                      }),
                          10, 100);
  ASSERT_EQ(e.count, 1);
  // 991 of 1000 pixels are 99.1 percent, truncated to 99.
  EXPECT_EQ(e.values[0], 99.0);
}

TEST(DominantColor, NoiseGivesAtMostEightIncoherentColours) {
  const Extracted e = dcd(kestrel_test::noiseColorBuffer(48, 64, 21), 48, 64);
  EXPECT_GE(e.count, 2);
  EXPECT_LE(e.count, 8);
  double total = 0;
  for (int k = 0; k < e.count; ++k) {
    // Colours with percentage 0 are dropped before the values are handed out, so each one left is
    // above it.
    EXPECT_GT(e.values[static_cast<std::size_t>(7 * k)], 0.0);
    total += e.values[static_cast<std::size_t>(7 * k)];
  }
  // Each share is truncated on its own, so the sum may fall short of 100 but must not pass it.
  EXPECT_LE(total, 100.0);
  // Code 1 stands for coherencies well below 0.7, see the Codes test.
  EXPECT_EQ(e.spatialCoherency, 1);
  // The same image gives the same descriptor.
  EXPECT_EQ(e.values, dcd(kestrel_test::noiseColorBuffer(48, 64, 21), 48, 64).values);
}

TEST(DominantColor, OptionalPartsAreZeroWhenNotAskedFor) {
  const std::vector<std::int32_t> image = kestrel_test::noiseColorBuffer(16, 16, 4);
  Options o;
  o.variance = false;
  o.spatial = false;
  const Extracted e = dcd(image, 16, 16, o);
  // 0 means not computed; a measured coherency gives at least 1, even when it is 0.0.
  EXPECT_EQ(e.spatialCoherency, 0);
  for (int k = 0; k < e.count; ++k) {
    // Slots 4 to 6 are the variances. They are still present, filled with zeros, because dcd asks
    // for them when reading.
    for (int c = 4; c < 7; ++c) EXPECT_EQ(e.values[static_cast<std::size_t>(7 * k + c)], 0.0);
  }
  // Percentages and colours do not depend on the options.
  const Extracted full = dcd(image, 16, 16);
  ASSERT_EQ(full.count, e.count);
  for (int k = 0; k < e.count; ++k) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(e.values[static_cast<std::size_t>(7 * k + c)],
                full.values[static_cast<std::size_t>(7 * k + c)]);
    }
  }
}

TEST(DominantColor, EmptyImageHasNoColour) {
  const Extracted e = dcd({}, 0, 7);
  EXPECT_EQ(e.count, 0);
  EXPECT_TRUE(e.values.empty());
  // Coherency was asked for, so an image without pixels yields the lowest measured code, 1, and
  // not the 0 of a skipped computation.
  EXPECT_EQ(e.spatialCoherency, 1);
}

TEST(DominantColor, NegativeSizesRaiseBadAllocation) {
  // The null buffer goes with the negative size on purpose: the size has to be refused before a
  // pixel is read.
  EXPECT_THROW(kestrel::ExtractDominantColors(nullptr, false, false, false, 32, 32, 32, -1, 3),
               suite::bad_allocation);
}

TEST(DominantColorSpatialCoherency, Codes) {
  struct Case {
    double coherency;
    int code;
  };
  // From 0.7 up the codes lie on a line from 2 to 31, rounded: 0.85 is halfway, 2 + 14.5 = 16.5,
  // giving 17, and 0.99 gives 30.03, so 30.
  const Case cases[] = {{0.0, 1}, {0.69, 1}, {0.7, 2}, {0.85, 17}, {0.99, 30}, {1.0, 31}};
  for (const Case& c : cases) EXPECT_EQ(Tarn::QuantizeSpatialCoherency(c.coherency), c.code) << c.coherency;
}

TEST(DominantColorHandles, ReadableUntilReleasedThenRefused) {
  const std::vector<std::int32_t> image = uniform(4, 4, {10, 20, 30});
  // The registry is shared by the whole process, so the test compares with the size found here and
  // does not assume 0.
  const std::size_t before = Tarn::DominantColorRegistry::Size();
  const kestrel::DominantColorResult a =
      kestrel::ExtractDominantColors(image.data(), false, true, true, 32, 32, 32, 4, 4);
  const kestrel::DominantColorResult b =
      kestrel::ExtractDominantColors(image.data(), false, true, true, 32, 32, 32, 4, 4);
  EXPECT_NE(a.handle, b.handle);
  // The single colour has 4 values without variances and 7 with them. Reading does not use up the
  // handle.
  EXPECT_EQ(kestrel::DominantColorValues(a.handle, false, "returnDCD").values.size(), 4u);
  EXPECT_EQ(kestrel::DominantColorValues(a.handle, true, "returnDCD").values.size(), 7u);  // read again
  EXPECT_EQ(kestrel::DominantColorValues(b.handle, true, "returnDCD").values,
            kestrel::DominantColorValues(a.handle, true, "returnDCD").values);

  kestrel::ReleaseDominantColors(a.handle, "releaseDCD");
  try {
    kestrel::DominantColorValues(a.handle, true, "returnDCD");
    ADD_FAILURE() << "released handle read";
  } catch (const suite::invalid_input& e) {
    EXPECT_STREQ(e.what(), "returnDCD: the dominant colour handle is unknown or already released");
  }
  // A second release raises an error; it is not silently ignored.
  EXPECT_THROW(kestrel::ReleaseDominantColors(a.handle, "releaseDCD"), suite::invalid_input);  // twice
  EXPECT_EQ(kestrel::DominantColorCount(b.handle, "returnDCD"), 1);  // the other lives on

  int local = 0;
  // None of these values is a live handle: zero, both neighbours of a live one, and a real address
  // that was never given out. Each must be refused by reading and by releasing alike.
  const std::uintptr_t forged[] = {0, b.handle + 1, b.handle - 1, reinterpret_cast<std::uintptr_t>(&local)};
  for (std::uintptr_t h : forged) {
    EXPECT_THROW(kestrel::DominantColorValues(h, true, "returnDCD"), suite::invalid_input) << h;
    EXPECT_THROW(kestrel::ReleaseDominantColors(h, "releaseDCD"), suite::invalid_input) << h;
  }
  kestrel::ReleaseDominantColors(b.handle, "releaseDCD");
  // Both entries are gone, and the refused calls neither added nor removed one.
  EXPECT_EQ(Tarn::DominantColorRegistry::Size(), before);

  // A handle is never given out twice, not even after its release.
  const kestrel::DominantColorResult c =
      kestrel::ExtractDominantColors(image.data(), false, true, true, 32, 32, 32, 4, 4);
  EXPECT_NE(c.handle, a.handle);
  EXPECT_NE(c.handle, b.handle);
  kestrel::ReleaseDominantColors(c.handle, "releaseDCD");
}

TEST(DominantColorDescriptorEntries, PackingDropsEmptyColoursAndHonoursVariancePresence) {
  Tarn::DominantColorDescriptor d;
  // The arrays below are passed as bare pointers, so this number tells how many colours they hold:
  // 3 percentages and 3 * 3 values each for colours and variances. It has to be set first.
  d.SetDominantColorsNumber(3);
  const int percentages[] = {40, 0, 20};
  const int colours[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const int variances[] = {11, 12, 13, 14, 15, 16, 17, 18, 19};
  d.SetVariancePresent(false);
  // The entry with percentage 0 is skipped, and the return value is the number kept, which also
  // replaces the 3 set above.
  EXPECT_EQ(d.SetDominantColors(percentages, colours, variances), 2);
  EXPECT_EQ(d.GetDominantColorsNumber(), 2);
  // The third input moved up to index 1: percentage 20 with colours 7, 8, 9. Its variances 17, 18,
  // 19 read as 0 because variance was declared absent before packing.
  const Tarn::DominantColor& second = d.GetDominantColors()[1];
  EXPECT_EQ(second.m_Percentage, 20);
  EXPECT_EQ(second.m_ColorValue[0], 7);
  EXPECT_EQ(second.m_ColorVariance[0], 0);

  testing::internal::CaptureStderr();
  d.Print();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "size:        2 (m_DominantColorsNumber)\n"
            "sc:          0 (m_SpatialCoherency)\n"
            "percentage   |||  color values  |||  color variances\n"
            "value: 40  |||  1 2 3   |||   0 0 0\n"
            "value: 20  |||  7 8 9   |||   0 0 0\n");
  // Null is refused with -1 and the descriptor still has a quantizer afterwards.
  EXPECT_EQ(d.SetColorQuantizerDescriptor(nullptr), -1);
  EXPECT_NE(d.GetColorQuantizerDescriptor(), nullptr);
}

}  // namespace
