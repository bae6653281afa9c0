#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frame/KestrelEntryPoints.h"
#include "test_images.h"
#include "texture_shape/EdgeHistogramExtractionTool.h"

namespace {

using kestrel_test::colorBuffer;
using kestrel_test::Rgb;

Rgb grey(int v) { return Rgb{v, v, v}; }

std::vector<double> ehd(int rows, int cols, const std::function<Rgb(int, int)>& colour) {
  const auto image = colorBuffer(rows, cols, colour);
  return kestrel::EdgeHistogramValues(image.data(), rows, cols);
}

// Code of every sub-image for edge slot t, in sub-image order.
std::vector<double> slot(const std::vector<double>& codes, int t) {
  std::vector<double> out;
  for (int s = 0; s < 16; ++s) out.push_back(codes[static_cast<std::size_t>(5 * s + t)]);
  return out;
}

// The quadrants of every 8 x 8 block: upper-left, upper-right, lower-left, lower-right.
int quadrants(int r, int c, int ul, int ur, int ll, int lr) {
  const bool upper = r % 8 < 4, left = c % 8 < 4;
  return upper ? (left ? ul : ur) : (left ? ll : lr);
}

const std::vector<double> kAllZero(16, 0.0);
const std::vector<double> kAllSeven(16, 7.0);

TEST(EdgeHistogram, BlockSize) {
  EXPECT_EQ(Tarn::EdgeHistogramBlockSize(352, 288), 8);  // 2 floor(sqrt(92.16) / 2)
  EXPECT_EQ(Tarn::EdgeHistogramBlockSize(70, 70), 2);    // at least 2
  EXPECT_EQ(Tarn::EdgeHistogramBlockSize(1024, 1024), 30);
}

// 352 x 288 has 8-pixel blocks; four-pixel stripes put one edge in the middle
// of every block, so each sub-image has a share 1.0 of one edge type (code 7).
TEST(EdgeHistogram, StripesAlignedWithTheBlocksGiveOneEdgeType) {
  struct Case {
    int slot;
    std::function<Rgb(int, int)> colour;
    const char* why;
  };
  const Case cases[] = {
      {0, [](int, int c) { return grey(c % 8 < 4 ? 0 : 255); }, "vertical"},
      {1, [](int r, int) { return grey(r % 8 < 4 ? 0 : 255); }, "horizontal"},
      {4, [](int r, int c) { return grey((r % 8 < 4) == (c % 8 < 4) ? 0 : 255); },
       "checkers: non-directional"},
      {3, [](int r, int c) { return grey(quadrants(r, c, 128, 255, 0, 128)); }, "UR against LL: 135 degrees"},
      {2, [](int r, int c) { return grey(quadrants(r, c, 255, 128, 128, 0)); }, "UL against LR: 45 degrees"},
  };
  for (const Case& c : cases) {
    const auto codes = ehd(288, 352, c.colour);
    for (int t = 0; t < 5; ++t)
      EXPECT_EQ(slot(codes, t), t == c.slot ? kAllSeven : kAllZero) << c.why << ", slot " << t;
  }
}

TEST(EdgeHistogram, WeakEdgesAndFlatImagesHaveNoEdges) {
  // A step of 5 gives V = 2 * 5 = 10 < 11 in every block, a step of 6 V = 12.
  EXPECT_EQ(ehd(288, 352, [](int, int c) { return grey(c % 8 < 4 ? 100 : 105); }),
            std::vector<double>(80, 0.0));
  EXPECT_EQ(slot(ehd(288, 352, [](int, int c) { return grey(c % 8 < 4 ? 100 : 106); }), 0), kAllSeven);
  EXPECT_EQ(ehd(288, 352, [](int, int) { return grey(77); }), std::vector<double>(80, 0.0));
}

TEST(EdgeHistogram, GreyIsTheTruncatedMeanOfTheChannels) {
  // Red 0/255 stripes carry a step of 85 in the grey image: still vertical.
  const auto codes = ehd(288, 352, [](int, int c) { return c % 8 < 4 ? Rgb{0, 0, 0} : Rgb{255, 0, 0}; });
  EXPECT_EQ(slot(codes, 0), kAllSeven);
  // Red 0/17: grey 0/5 (17 / 3 = 5.67 truncated), below the threshold.
  EXPECT_EQ(ehd(288, 352,
                [](int, int c) {
                  return c % 8 < 4 ? Rgb{0, 0, 0} : Rgb{17, 0, 0};
                }),
            std::vector<double>(80, 0.0));
}

TEST(EdgeHistogram, SmallImagesAreEnlargedToSeventyPixels) {
  Tarn::GreyImage g;
  g.width = 60;
  g.height = 50;
  g.pixels.assign(3000, 0);
  for (int r = 0; r < 50; ++r) g.pixels[static_cast<std::size_t>(r) * 60 + 59] = 140;  // last column bright
  const Tarn::GreyImage big = Tarn::EnlargeForEdgeHistogram(g);
  EXPECT_EQ(big.width, 84);  // c = 1.4
  EXPECT_EQ(big.height, 70);
  // The last output column samples x = 83 / 1.4 = 59.29: beyond the last
  // column the neighbour is the edge pixel itself, so the value stays 140.
  EXPECT_EQ(big.pixels[83], 140);
  EXPECT_EQ(big.pixels[static_cast<std::size_t>(69) * 84 + 83], 140);
  // x = 82 / 1.4 = 58.57 lies between 0 and 140: 0.571 * 140 = 80.
  EXPECT_EQ(big.pixels[82], 80);
  EXPECT_EQ(big.pixels[0], 0);
}

// Thin images are read through the enlargement without storing it; the codes
// must be those of the stored enlargement given as an image of its own.
TEST(EdgeHistogram, ThinImagesGiveTheCodesOfTheirStoredEnlargement) {
  struct Case {
    int rows, cols;
  };
  const Case cases[] = {{3, 900}, {900, 3}, {1, 1000}, {60, 50}, {7, 333}};
  for (const Case& c : cases) {
    Tarn::GreyImage g;
    g.width = c.cols;
    g.height = c.rows;
    unsigned seed = 11;
    for (int i = 0; i < c.rows * c.cols; ++i) {
      seed = seed * 1664525u + 1013904223u;
      g.pixels.push_back(static_cast<int>((seed >> 24) % 2 ? 200 + (seed >> 28) : 10));
    }
    const Tarn::GreyImage big = Tarn::EnlargeForEdgeHistogram(g);
    ASSERT_GE(std::min(big.width, big.height), 70);
    const auto pixel = [](const Tarn::GreyImage& image) {
      return [&image](int r, int col) {
        return grey(image.pixels[static_cast<std::size_t>(r) * image.width + col]);
      };
    };
    const std::vector<double> codes = ehd(c.rows, c.cols, pixel(g));
    EXPECT_NE(codes, std::vector<double>(80, 0.0)) << c.rows << " x " << c.cols;
    EXPECT_EQ(codes, ehd(big.height, big.width, pixel(big))) << c.rows << " x " << c.cols;
  }
}

TEST(EdgeHistogram, StripsTooLongForAnyBlockGiveZerosWithoutEnlarging) {
  // 1 x 262144 would enlarge to 70 x 18350080 pixels, with 1080-pixel blocks
  // that do not fit across 70.
  const auto codes = ehd(1, 262144, [](int, int c) { return grey(c % 2 ? 255 : 0); });
  EXPECT_EQ(codes, std::vector<double>(80, 0.0));
}

TEST(EdgeHistogram, DegenerateImagesGiveDefinedCodes) {
  struct Case {
    int rows, cols;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {1, 40}, {3, 0}, {69, 2}};
  for (const Case& c : cases) {
    const auto codes = ehd(c.rows, c.cols, [](int r, int col) { return grey((r + col) % 2 ? 255 : 0); });
    ASSERT_EQ(codes.size(), 80u);
    for (double v : codes) {
      EXPECT_GE(v, 0.0) << c.rows << " x " << c.cols;
      EXPECT_LE(v, 7.0) << c.rows << " x " << c.cols;
    }
  }
}

TEST(EdgeHistogram, SubImagesWithoutBlocksGiveCodeZero) {
  // 70 x 5200: 18-pixel blocks, rows of blocks at y = 0, 18, 36 only, so the
  // bottom quarter (sub-images 12 ... 15) receives no block.
  const auto codes = ehd(70, 5200, [](int, int c) { return grey(c % 18 < 9 ? 0 : 255); });
  EXPECT_EQ(Tarn::EdgeHistogramBlockSize(5200, 70), 18);
  for (int s = 0; s < 12; ++s) EXPECT_EQ(codes[static_cast<std::size_t>(5 * s)], 7.0) << s;
  for (int b = 60; b < 80; ++b) EXPECT_EQ(codes[static_cast<std::size_t>(b)], 0.0) << b;
}

}  // namespace
