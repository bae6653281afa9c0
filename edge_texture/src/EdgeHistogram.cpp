// Reference in the tests: edge_texture/tests/reference_descriptors.h, referenceHistogram (docs/design.md).
#include "EdgeHistogram.h"

#include <cmath>
#include <limits>
#include <vector>

namespace dunlin {

namespace {

constexpr double kDesiredBlocks = 1100.0;
constexpr double kEdgeThreshold = 11.0;
constexpr int kPartitions = 4;  // sub-images per side
// Output slot of each edge code within its sub-image; code 0 is not counted.
constexpr int kSlotOfCode[] = {-1, 0, 1, 4, 2, 3};

struct SubImageCounts {
  std::int32_t blocks = 0;
  std::array<std::int32_t, kEdgeSlots> edges = {};
};

// Offsets 0, bs, 2 bs, ... of the blocks that end before the last row (or
// column): y + bs < extent.
std::int64_t usedBlocks(std::int64_t extent, int bs) { return extent > bs ? (extent - bs - 1) / bs + 1 : 0; }

// The pixel values are integers of at most 2^31 and a quadrant holds fewer
// than 2^20 of them, so every partial sum is an integer below 2^53 and exact:
// the sums below do not depend on the order in which they are taken.
double sumRun(const double* v, int n) {
  double s0 = 0.0, s1 = 0.0;
  int i = 0;
  for (; i + 1 < n; i += 2) {
    s0 += v[i];
    s1 += v[i + 1];
  }
  if (i < n) s0 += v[i];
  return s0 + s1;
}

// Quadrant sums of every used block in the block column whose left edge is
// column x, in one pass down each of its columns.
void sumBlockColumn(const ColumnMajorMatrix& image, std::int64_t x, int bs, std::vector<QuadrantSums>& sums) {
  const int h = bs / 2;
  for (QuadrantSums& q : sums) q = QuadrantSums();
  for (int dc = 0; dc < bs; ++dc) {
    const double* column = image.column(x + dc);
    const bool left = dc < h;
    for (std::size_t j = 0; j < sums.size(); ++j) {
      const double* top = column + static_cast<std::int64_t>(j) * bs;
      const double upper = sumRun(top, h);
      const double lower = sumRun(top + h, h);
      QuadrantSums& q = sums[j];
      if (left) {
        q.upper_left += upper;
        q.lower_left += lower;
      } else {
        q.upper_right += upper;
        q.lower_right += lower;
      }
    }
  }
}

}  // namespace

int edgeBlockSize(std::int64_t rows, std::int64_t cols) {
  // The pixel count as an unsigned 32-bit product (it wraps beyond 2^32 - 1).
  const std::uint32_t pixels = static_cast<std::uint32_t>(rows) * static_cast<std::uint32_t>(cols);
  const int t = static_cast<int>(std::sqrt(pixels / kDesiredBlocks) * 0.5);
  const int bs = 2 * t;
  return bs < 2 ? 2 : bs;
}

int classifyBlockEdge(const QuadrantSums& sums, int bs) {
  const double quadrant_area = static_cast<double>(bs) * static_cast<double>(bs) * 0.25;
  const double ul = sums.upper_left / quadrant_area;
  const double ur = sums.upper_right / quadrant_area;
  const double ll = sums.lower_left / quadrant_area;
  const double lr = sums.lower_right / quadrant_area;

  // Candidates in the order in which they may take over; ties stay with
  // the earlier one.
  const struct {
    int code;
    double strength;
  } candidates[] = {
      {kVerticalEdge, std::fabs((ul + ll) - (ur + lr))},
      {kHorizontalEdge, std::fabs((ul + ur) - (ll + lr))},
      {kDiagonal45Edge, std::sqrt(2.0) * std::fabs(ul - lr)},
      {kDiagonal135Edge, std::sqrt(2.0) * std::fabs(ur - ll)},
      {kNonDirectionalEdge, 2.0 * std::fabs(ul - ur - ll + lr)},
  };
  int code = candidates[0].code;
  double strongest = candidates[0].strength;
  for (const auto& c : candidates) {
    if (c.strength > strongest) {
      code = c.code;
      strongest = c.strength;
    }
  }
  return strongest < kEdgeThreshold ? kNoEdge : code;
}

EdgeHistogram computeEdgeHistogram(const ColumnMajorMatrix& image) {
  const std::int64_t rows = image.rows();
  const std::int64_t cols = image.cols();
  const int bs = edgeBlockSize(rows, cols);
  const std::int64_t block_rows = usedBlocks(rows, bs);
  const std::int64_t block_cols = usedBlocks(cols, bs);

  std::array<SubImageCounts, kSubImages> counts = {};
  std::vector<QuadrantSums> sums(static_cast<std::size_t>(block_rows));
  for (std::int64_t i = 0; i < block_cols; ++i) {
    const std::int64_t x = i * bs;
    sumBlockColumn(image, x, bs, sums);
    for (std::int64_t j = 0; j < block_rows; ++j) {
      const std::int64_t y = j * bs;
      const std::int64_t s = kPartitions * (kPartitions * y / rows) + kPartitions * x / cols;
      SubImageCounts& sub = counts[static_cast<std::size_t>(s)];
      ++sub.blocks;
      const int slot = kSlotOfCode[classifyBlockEdge(sums[static_cast<std::size_t>(j)], bs)];
      if (slot >= 0) ++sub.edges[static_cast<std::size_t>(slot)];
    }
  }

  EdgeHistogram histogram;
  for (int s = 0; s < kSubImages; ++s) {
    const SubImageCounts& sub = counts[static_cast<std::size_t>(s)];
    for (int k = 0; k < kEdgeSlots; ++k) {
      histogram[static_cast<std::size_t>(kEdgeSlots * s + k)] =
          sub.blocks == 0
              ? std::numeric_limits<double>::quiet_NaN()
              : static_cast<double>(sub.edges[static_cast<std::size_t>(k)]) / static_cast<double>(sub.blocks);
    }
  }
  return histogram;
}

}  // namespace dunlin
