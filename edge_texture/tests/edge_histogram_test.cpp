#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EdgeHistogram.h"
#include "reference_descriptors.h"
#include "suite_test/host_images.h"

namespace {

using dunlin::ColumnMajorMatrix;
using suite_test::GreyImage;

ColumnMajorMatrix matrixOf(const GreyImage& image) {
  return ColumnMajorMatrix::fromHostBuffer(image.pixels.data(), image.rows, image.cols);
}

TEST(EdgeBlockSize, FollowsThePixelCount) {
  struct Case {
    int rows, cols, bs;
  } cases[] = {
      {100, 100, 2},                        // sqrt(10000 / 1100) = 3.015: t = 1
      {512, 512, 14},                       // 15.44: t = 7
      {33, 33, 2},                          // fewer pixels than desired blocks
      {2048, 2048, 60},                     // 61.75: t = 30
      {1, 1, 2},                            // never below 2
      {0, 7, 2},        {65536, 65536, 2},  // the 32-bit pixel count wraps to 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(dunlin::edgeBlockSize(c.rows, c.cols), c.bs) << c.rows << " x " << c.cols;
}

// Quadrant means given directly: the sums are those of a 2 x 2 block, whose
// quadrant area is 1.
dunlin::QuadrantSums means(double ul, double ur, double ll, double lr) { return {ul, ur, ll, lr}; }

TEST(ClassifyBlockEdge, PicksTheStrongestFilterWithEarlierKindsWinningTies) {
  struct Case {
    const char* what;
    dunlin::QuadrantSums sums;
    int code;
  } cases[] = {
      {"left 0, right 100: vertical 200, diagonals 141.42", means(0, 100, 0, 100), dunlin::kVerticalEdge},
      {"top 0, bottom 100", means(0, 0, 100, 100), dunlin::kHorizontalEdge},
      {"UL 100 alone: non-directional 200", means(100, 0, 0, 0), dunlin::kNonDirectionalEdge},
      {"UL and LR opposite", means(50, 0, 0, -50), dunlin::kDiagonal45Edge},
      {"UR and LL opposite", means(0, 50, -50, 0), dunlin::kDiagonal135Edge},
      {"uniform", means(7, 7, 7, 7), dunlin::kNoEdge},
      // Only these ties can decide the choice: the diagonals carry a factor sqrt(2).
      {"vertical and non-directional tie at 20", means(10, -5, 5, 0), dunlin::kVerticalEdge},
      {"horizontal and non-directional tie at 20", means(10, 5, -5, 0), dunlin::kHorizontalEdge},
      {"strongest exactly 11.0 is an edge", means(0, 5.5, 0, 5.5), dunlin::kVerticalEdge},
      {"strongest 10.999 is none", means(0, 5.4995, 0, 5.4995), dunlin::kNoEdge},
  };
  for (const Case& c : cases) EXPECT_EQ(dunlin::classifyBlockEdge(c.sums, 2), c.code) << c.what;
}

TEST(ClassifyBlockEdge, DividesSumsByTheQuadrantArea) {
  // bs = 4: each quadrant holds 4 pixels; 4 pixels of 3 give a mean of 3.
  EXPECT_EQ(dunlin::classifyBlockEdge(means(0, 4 * 5.5, 0, 4 * 5.5), 4), dunlin::kVerticalEdge);
  EXPECT_EQ(dunlin::classifyBlockEdge(means(0, 4 * 5.4, 0, 4 * 5.4), 4), dunlin::kNoEdge);
}

TEST(EdgeHistogram, MatchesTheBlockByBlockScan) {
  struct Case {
    int rows, cols;
    std::int32_t lo, hi;
  } cases[] = {
      {100, 100, 0, 255},                   // bs 2, 49 x 49 blocks
      {512, 512, 0, 255},                   // bs 14, 36 x 36 blocks
      {301, 517, -70000, 70000},            // beyond 8 bits and negative, bs 10
      {40, 900, 0, 4095},                   // elongated
      {1200, 37, 0, 255},                   // elongated the other way
      {33, 33, 0, 255},                     // bs 2
      {640, 480, -2147483647, 2147483647},  // the full 32-bit range
  };
  for (const Case& c : cases) {
    const GreyImage image = suite_test::textured_image(c.rows, c.cols, c.lo, c.hi, c.rows * 31u + c.cols);
    const dunlin::EdgeHistogram actual = dunlin::computeEdgeHistogram(matrixOf(image));
    const std::vector<double> expected =
        dunlin_test::referenceHistogram(image, dunlin::edgeBlockSize(c.rows, c.cols));
    for (int i = 0; i < 80; ++i) {
      // Counts divided by counts: the values are exact.
      if (std::isnan(expected[i])) {
        EXPECT_TRUE(std::isnan(actual[i])) << c.rows << " x " << c.cols << " value " << i;
      } else {
        EXPECT_EQ(actual[i], expected[i]) << c.rows << " x " << c.cols << " value " << i;
      }
    }
  }
}

TEST(EdgeHistogram, DegenerateImages) {
  // Uniform: no block has an edge, and every sub-image has blocks.
  const dunlin::EdgeHistogram uniform =
      dunlin::computeEdgeHistogram(matrixOf(suite_test::uniform_image(100, 100, 77)));
  for (double v : uniform) EXPECT_EQ(v, 0.0);

  // No block fits (a block must end before the last row and column).
  for (auto size : {std::pair<int, int>{2, 2}, {1, 1}, {0, 0}, {0, 10}, {2, 3000}}) {
    const dunlin::EdgeHistogram h =
        dunlin::computeEdgeHistogram(matrixOf(suite_test::uniform_image(size.first, size.second, 5)));
    for (double v : h) EXPECT_TRUE(std::isnan(v)) << size.first << " x " << size.second;
  }

  // 5 x 400, bs 2: block rows at 0 and 2 fall into the first and second row
  // quarters only; the lower sub-images stay empty.
  const dunlin::EdgeHistogram narrow =
      dunlin::computeEdgeHistogram(matrixOf(suite_test::uniform_image(5, 400, 5)));
  for (int s = 0; s < 16; ++s) {
    for (int k = 0; k < 5; ++k) {
      if (s < 8) {
        EXPECT_EQ(narrow[5 * s + k], 0.0) << "sub-image " << s;
      } else {
        EXPECT_TRUE(std::isnan(narrow[5 * s + k])) << "sub-image " << s;
      }
    }
  }
}

TEST(EdgeHistogram, SharesOfASubImageSumToAtMostOne) {
  const GreyImage image = suite_test::textured_image(256, 320, 0, 255, 7);
  const dunlin::EdgeHistogram h = dunlin::computeEdgeHistogram(matrixOf(image));
  bool some_edge = false;
  for (int s = 0; s < 16; ++s) {
    double total = 0;
    for (int k = 0; k < 5; ++k) {
      EXPECT_GE(h[5 * s + k], 0.0);
      total += h[5 * s + k];
    }
    EXPECT_LE(total, 1.0 + 1e-15) << "sub-image " << s;
    some_edge = some_edge || total > 0;
  }
  EXPECT_TRUE(some_edge);
}

}  // namespace
