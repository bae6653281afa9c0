// Local edge histogram: the image is cut into 4 x 4 sub-images and about
// 1100 square blocks; each block is classified by five 2 x 2 edge filters
// and every sub-image reports the share of its blocks of each edge kind.
#pragma once

#include <array>
#include <cstdint>

#include "ColumnMajorMatrix.h"

namespace dunlin {

constexpr int kSubImages = 16;
constexpr int kEdgeSlots = 5;  // vertical, horizontal, 45 degrees, 135 degrees, non-directional
constexpr int kEdgeHistogramSize = kSubImages * kEdgeSlots;

using EdgeHistogram = std::array<double, kEdgeHistogramSize>;

// Edge codes of a block, as classifyBlockEdge returns them.
enum EdgeCode : int {
  kNoEdge = 0,
  kVerticalEdge = 1,
  kHorizontalEdge = 2,
  kNonDirectionalEdge = 3,
  kDiagonal45Edge = 4,
  kDiagonal135Edge = 5,
};

// Sums of a block's elements over its four quadrants.
struct QuadrantSums {
  double upper_left = 0.0;
  double upper_right = 0.0;
  double lower_left = 0.0;
  double lower_right = 0.0;
};

// Block side for an image of `rows` x `cols`: even, at least 2.
int edgeBlockSize(std::int64_t rows, std::int64_t cols);

// Edge code of a bs x bs block from its quadrant sums.
int classifyBlockEdge(const QuadrantSums& sums, int bs);

// Per sub-image s and slot k, value 5 s + k: the blocks of s with that edge
// kind divided by all blocks of s (NaN when s received no block).
EdgeHistogram computeEdgeHistogram(const ColumnMajorMatrix& image);

}  // namespace dunlin
