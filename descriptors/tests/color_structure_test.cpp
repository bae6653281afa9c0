#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "color/ColorStructureExtractionTool.h"
#include "frame/BinTransformTable.h"
#include "frame/ColorSpaceConversion.h"
#include "frame/Frame.h"
#include "frame/HmmdQuantizer.h"
#include "frame/KestrelEntryPoints.h"
#include "suite/host_call.hpp"
#include "test_images.h"

namespace {

using kestrel_test::colorBuffer;
using kestrel_test::Rgb;
using suite_test::Noise;

std::vector<double> csd(const std::vector<std::int32_t>& image, int descriptorSize, int rows, int cols) {
  testing::internal::CaptureStdout();  // the first use of a size lists its table
  std::vector<double> values = kestrel::ColorStructureValues(image.data(), descriptorSize, rows, cols);
  testing::internal::GetCapturedStdout();
  return values;
}

int countNonZero(const std::vector<double>& v) {
  int n = 0;
  for (double x : v) n += x != 0.0;
  return n;
}

// Windows counted one position at a time: the definition the incremental
// scan must reproduce.
std::vector<int> naiveWindowCounts(const std::vector<int>& grid, int width, int height) {
  std::vector<int> counts(256, 0);
  for (int y = 0; y + 8 <= height; ++y) {
    for (int x = 0; x + 8 <= width; ++x) {
      bool seen[256] = {};
      for (int r = y; r < y + 8; ++r) {
        for (int c = x; c < x + 8; ++c) {
          const int bin = grid[static_cast<std::size_t>(r) * width + c];
          if (bin < 256) seen[bin] = true;
        }
      }
      for (int b = 0; b < 256; ++b) counts[static_cast<std::size_t>(b)] += seen[b];
    }
  }
  return counts;
}

TEST(ColorStructureWindows, IncrementalScanCountsEveryWindowPosition) {
  struct Case {
    int width, height, colours;
    bool masked;
  };
  const Case cases[] = {
      {8, 8, 5, false},      // a single window
      {40, 23, 6, false},    // few colours: long runs in and out of windows
      {33, 50, 256, false},  // many colours
      {30, 30, 4, true},     // masked-out samples
  };
  Noise lcg(7);
  for (const Case& c : cases) {
    std::vector<int> grid(static_cast<std::size_t>(c.width) * c.height);
    for (int& bin : grid)
      bin = (c.masked && lcg.below(3) == 0) ? 256 : lcg.below(c.colours) * (256 / c.colours);
    std::vector<int> counts(256, 0);
    Tarn::AccumulateStructureWindows(grid.data(), c.width, c.height, counts.data());
    EXPECT_EQ(counts, naiveWindowCounts(grid, c.width, c.height)) << c.width << " x " << c.height;
  }
}

TEST(ColorStructureWindows, GeometryGrowsWithTheImage) {
  EXPECT_EQ(Tarn::StructureWindowOf(16, 16).K, 1);  // m = floor(4 - 7.5) < 0
  EXPECT_EQ(Tarn::StructureWindowOf(256, 256).K, 1);
  EXPECT_EQ(Tarn::StructureWindowOf(512, 512).K, 2);  // m = floor(9 - 7.5) = 1
  EXPECT_EQ(Tarn::StructureWindowOf(512, 512).E, 16);
  EXPECT_EQ(Tarn::StructureWindowOf(1024, 1024).K, 4);
}

TEST(ColorStructureAmplitude, IntervalsAndTheirEnds) {
  struct Case {
    double p;
    int v;
    const char* why;
  };
  const Case cases[] = {
      {0.0, 0, "empty bin"},
      {1e-12, 1, "first threshold opens the second interval"},
      {0.037, 26, "exactly at a threshold: the upper interval"},
      {0.08, 46, "1 + 25 + 20"},
      {0.32, 116, "last interval starts at 116"},
      {1.0, 255, "256 becomes 255"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tarn::QuantizeStructureAmplitude(c.p), c.v) << c.why;
}

// The extraction as first written: every pixel quantised, every window of
// E x E pixels sampled every K-th row and column and its 256 local bins
// scanned, then folded and quantised.
std::vector<double> literalColorStructure(const std::vector<std::int32_t>& rgb, int rows, int cols,
                                          int size) {
  const int W = cols, H = rows;
  std::vector<int> bins(static_cast<std::size_t>(W) * H);
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const HmmdColor c = RgbToHmmd(rgb[3 * i] & 255, rgb[3 * i + 1] & 255, rgb[3 * i + 2] & 255);
    bins[i] = QuantizeHmmd(c.hue, c.sum, c.diff, 3);
  }
  const Tarn::StructureWindow w = Tarn::StructureWindowOf(W, H);
  const int K = w.K, E = w.E;
  std::vector<int> counts(256, 0);
  for (int x = 0; x <= W - E; x += K) {
    for (int y = 0; y <= H - E; y += K) {
      int local[256] = {};
      for (int r = y; r < y + E; r += K) {
        for (int c = x; c < x + E; c += K) ++local[bins[static_cast<std::size_t>(r) * W + c]];
      }
      for (int b = 0; b < 256; ++b) counts[static_cast<std::size_t>(b)] += local[b] != 0;
    }
  }
  const long long A = static_cast<long long>((W - E) / K + 1) * ((H - E) / K + 1);
  if (size != 256) {
    const int level = size == 32 ? 0 : size == 64 ? 1 : 2;
    const std::uint8_t* table = TransformTable(3, level);
    std::vector<double> sums(static_cast<std::size_t>(size), 0.0);
    for (int i = 0; i < 256; ++i) sums[table[i]] += counts[static_cast<std::size_t>(i)];
    counts.assign(static_cast<std::size_t>(size), 0);
    for (int j = 0; j < size; ++j)
      counts[static_cast<std::size_t>(j)] =
          static_cast<int>(std::min(static_cast<double>(A), sums[static_cast<std::size_t>(j)]));
  }
  std::vector<double> values;
  for (int j = 0; j < size; ++j) {
    values.push_back(Tarn::QuantizeStructureAmplitude(
        static_cast<double>(counts[static_cast<std::size_t>(j)]) / static_cast<double>(A)));
  }
  return values;
}

TEST(ColorStructure, MatchesTheLiteralWindowScan) {
  struct Case {
    int rows, cols;
    const char* why;
  };
  const Case cases[] = {
      {45, 37, "K = 1"},
      {530, 520, "K = 2: only even rows and columns are read"},
      {400, 1402, "K = 4 on a wide image whose last columns no window reaches"},
  };
  for (const Case& c : cases) {
    // Blocks of colour with noise: bins enter and leave the windows often.
    Noise lcg(static_cast<std::uint32_t>(c.rows));
    const auto image = colorBuffer(c.rows, c.cols, [&](int r, int col) {
      return Rgb{(r / 13) * 37 % 256, (col / 11) * 53 % 256, lcg.below(64)};
    });
    for (int size : {256, 128, 64, 32}) {
      EXPECT_EQ(csd(image, size, c.rows, c.cols), literalColorStructure(image, c.rows, c.cols, size))
          << c.why << ", " << size << " bins";
    }
  }
}

TEST(ColorStructure, OneColourFillsItsBinOnly) {
  // 16 x 16: K = 1, E = 8, 81 windows all holding the colour: p = 1, 255.
  const auto image = colorBuffer(16, 16, [](int, int) { return Rgb{200, 100, 50}; });
  const auto values = csd(image, 256, 16, 16);
  ASSERT_EQ(values.size(), 256u);
  EXPECT_EQ(values[1], 255.0);
  EXPECT_EQ(countNonZero(values), 1);
}

TEST(ColorStructure, ShareAtTheThirdThreshold) {
  // 47 rows x 32 cols: 40 x 25 = 1000 windows. A black column 0 over rows
  // 0 ... 36 of a white image lies in the 37 windows at x = 0, y = 0 ... 36.
  const auto image = colorBuffer(47, 32, [](int r, int c) {
    return (c == 0 && r < 37) ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
  });
  const auto values = csd(image, 256, 47, 32);
  EXPECT_EQ(values[224], 26.0);   // black: p = 37 / 1000 = 0.037
  EXPECT_EQ(values[255], 255.0);  // white is in every window
  EXPECT_EQ(countNonZero(values), 2);
}

TEST(ColorStructure, LargeImagesSampleEveryKthRowAndColumn) {
  // 512 x 512: K = 2 and windows start at even columns only, so with
  // alternating one-pixel columns only the even columns' colour is seen.
  const auto image = colorBuffer(512, 512, [](int, int c) {
    return c % 2 == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
  });
  const auto values = csd(image, 256, 512, 512);
  EXPECT_EQ(values[224], 255.0);
  EXPECT_EQ(values[255], 0.0);
}

TEST(ColorStructure, FoldedBinsAddTheirWindowsUpToTheWindowCount) {
  // Greys of sum 0 and 8 are bins 224 and 225 at 256 levels and both bin 24
  // at 32: every window holds both, the sum 2A is capped at A.
  const auto image = colorBuffer(16, 16, [](int r, int c) {
    return (r + c) % 2 ? Rgb{8, 8, 8} : Rgb{0, 0, 0};
  });
  const auto fine = csd(image, 256, 16, 16);
  EXPECT_EQ(fine[224], 255.0);
  EXPECT_EQ(fine[225], 255.0);
  const auto coarse = csd(image, 32, 16, 16);
  ASSERT_EQ(coarse.size(), 32u);
  EXPECT_EQ(coarse[24], 255.0);
  EXPECT_EQ(countNonZero(coarse), 1);
  EXPECT_EQ(csd(image, 64, 16, 16).size(), 64u);
  EXPECT_EQ(csd(image, 128, 16, 16).size(), 128u);
}

TEST(ColorStructure, MaskedOutPixelsDoNotCount) {
  // A red pixel at (0, 0) is in one window only; masked out, red has no window.
  Frame frame;
  frame.allocate(8, 8);
  const auto image = colorBuffer(8, 8, [](int r, int c) {
    return r == 0 && c == 0 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
  });
  MatrixXrgb2momvop(image.data(), 8, 8, *frame.image);
  fillMask(*frame.mask);
  frame.mask->a_chan->data()[0] = 0;
  frame.lendMaskToImages();
  Tarn::ColorStructureExtractionTool tool;
  tool.SetSourceMedia(frame.image.get());
  ASSERT_EQ(tool.extract(256), 0);
  frame.releaseBorrowedMask();
  const Tarn::ColorStructureDescriptor* d = tool.GetDescriptor();
  const HmmdColor red = RgbToHmmd(255, 0, 0), blue = RgbToHmmd(0, 0, 255);
  EXPECT_EQ(d->GetElement(QuantizeHmmd(red.hue, red.sum, red.diff, 3)), 0);
  EXPECT_EQ(d->GetElement(QuantizeHmmd(blue.hue, blue.sum, blue.diff, 3)), 255);
  EXPECT_EQ(d->GetElement(256), -1);
}

TEST(ColorStructure, ImagesWithoutRoomForAWindowGiveZeros) {
  struct Case {
    int rows, cols;
  };
  const Case cases[] = {{7, 100}, {100, 7}, {0, 0}, {1, 1}, {20, 0}};
  for (const Case& c : cases) {
    const auto image = kestrel_test::noiseColorBuffer(c.rows, c.cols, 3);
    for (int size : {32, 256}) {
      const auto values = csd(image, size, c.rows, c.cols);
      ASSERT_EQ(values.size(), static_cast<std::size_t>(size));
      EXPECT_EQ(countNonZero(values), 0) << c.rows << " x " << c.cols;
    }
  }
}

TEST(ColorStructure, OtherDescriptorSizesAreRefused) {
  const auto image = kestrel_test::noiseColorBuffer(16, 16, 1);
  for (int size : {0, 16, 100, 512, -32}) {
    EXPECT_THROW(kestrel::ColorStructureValues(image.data(), size, 16, 16), std::invalid_argument) << size;
  }
}

}  // namespace
