#include "texture_shape/EdgeHistogramExtractionTool.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "suite/host_call.hpp"

namespace Tarn {

namespace {

constexpr int kMinimumSide = 70;         // shorter sides below this are enlarged to it
constexpr double kDesiredBlocks = 1100.0;
constexpr int kMinimumBlockSize = 2;
constexpr int kPartitions = 4;           // sub-images per side
constexpr double kEdgeThreshold = 11.0;  // weaker blocks have no edge

// Block classes of the classification and the edge slot each counts in.
enum BlockType { kNoEdge = 0, kVertical = 1, kHorizontal = 2, kNonDirectional = 3, kDiagonal45 = 4, kDiagonal135 = 5 };
constexpr int kSlotOfType[] = {-1, 0, 1, 4, 2, 3};

GreyImage greyOf(const MomVop& image) {
  GreyImage grey;
  grey.width = image.width;
  grey.height = image.height;
  const std::size_t n = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  grey.pixels.resize(n);
  const std::uint8_t* red = image.v_chan->data();
  const std::uint8_t* green = image.y_chan->data();
  const std::uint8_t* blue = image.u_chan->data();
  for (std::size_t i = 0; i < n; ++i) {
    grey.pixels[i] = static_cast<int>(static_cast<float>(red[i] + green[i] + blue[i]) / 3.0);
  }
  return grey;
}

int enlargedSide(int side, double c) {
  const double enlarged = std::floor(side * c + 0.5);
  if (enlarged > INT_MAX) suite::throw_bad_allocation();
  return static_cast<int>(enlarged);
}

// Mean of one bs/2 x bs/2 quadrant, its top-left pixel at (row, col).
double quadrantMean(const GreyImage& g, int row, int col, int half, double area) {
  long long sum = 0;
  for (int r = row; r < row + half; ++r) {
    const int* line = g.pixels.data() + static_cast<std::size_t>(r) * g.width + col;
    for (int c = 0; c < half; ++c) sum += line[c];
  }
  return static_cast<double>(sum) / area;
}

BlockType classifyBlock(const GreyImage& g, int y, int x, int bs) {
  const int k = bs / 2;
  const double area = static_cast<double>(bs) * static_cast<double>(bs) * 0.25;
  const double UL = quadrantMean(g, y, x, k, area);
  const double UR = quadrantMean(g, y, x + k, k, area);
  const double LL = quadrantMean(g, y + k, x, k, area);
  const double LR = quadrantMean(g, y + k, x + k, k, area);

  const double V = std::fabs(UL + LL - UR - LR);
  const double Hz = std::fabs(UL + UR - LL - LR);
  const double D45 = std::sqrt(2.0) * std::fabs(UL - LR);
  const double D135 = std::sqrt(2.0) * std::fabs(UR - LL);
  const double N = 2.0 * std::fabs(UL - UR - LL + LR);

  const double m1 = std::max(Hz, V);
  const double m2 = std::max(D45, m1);
  const double m3 = std::max(D135, m2);
  const double top = std::max(N, m3);
  if (top < kEdgeThreshold) return kNoEdge;
  if (N > m3) return kNonDirectional;
  if (D135 > m2) return kDiagonal135;
  if (D45 > m1) return kDiagonal45;
  if (Hz > V) return kHorizontal;
  return kVertical;
}

// Shares of each edge slot among the blocks of each sub-image. Only blocks
// lying wholly inside the image count; a sub-image that receives none has
// shares 0.
void scanBlocks(const GreyImage& g, int bs, double* shares) {
  long long blocks[EdgeHistogramDescriptor::kSubImages] = {};
  long long edges[EdgeHistogramDescriptor::kSubImages][EdgeHistogramDescriptor::kEdgeSlots] = {};
  for (long long y = 0; y + bs <= g.height; y += bs) {
    for (long long x = 0; x + bs <= g.width; x += bs) {
      const int s = static_cast<int>(kPartitions * (kPartitions * y / g.height) + kPartitions * x / g.width);
      ++blocks[s];
      const BlockType type = classifyBlock(g, static_cast<int>(y), static_cast<int>(x), bs);
      if (type != kNoEdge) ++edges[s][kSlotOfType[type]];
    }
  }
  for (int s = 0; s < EdgeHistogramDescriptor::kSubImages; ++s) {
    for (int t = 0; t < EdgeHistogramDescriptor::kEdgeSlots; ++t) {
      shares[EdgeHistogramDescriptor::kEdgeSlots * s + t] =
          blocks[s] > 0 ? static_cast<double>(edges[s][t]) / static_cast<double>(blocks[s]) : 0.0;
    }
  }
}

}  // namespace

int EdgeHistogramBlockSize(int width, int height) {
  const double pixels = static_cast<double>(static_cast<long long>(width) * height);
  const int bs = 2 * static_cast<int>(std::floor(std::sqrt(pixels / kDesiredBlocks) * 0.5));
  return std::max(bs, kMinimumBlockSize);
}

GreyImage EnlargeForEdgeHistogram(const GreyImage& g) {
  const double c = static_cast<double>(kMinimumSide) / std::min(g.width, g.height);
  GreyImage out;
  out.width = enlargedSide(g.width, c);
  out.height = enlargedSide(g.height, c);
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  auto at = [&](int row, int col) {
    return static_cast<double>(g.pixels[static_cast<std::size_t>(row) * g.width + col]);
  };
  for (int i = 0; i < out.height; ++i) {
    const double y = i / c;
    const int d = std::min(static_cast<int>(std::floor(y)), g.height - 1);
    const int below = std::min(d + 1, g.height - 1);
    const double fy = y - d;
    for (int j = 0; j < out.width; ++j) {
      const double x = j / c;
      const int e = std::min(static_cast<int>(std::floor(x)), g.width - 1);
      const int right = std::min(e + 1, g.width - 1);
      const double fx = x - e;
      const double top = at(d, e) + (at(d, right) - at(d, e)) * fx;
      const double bottom = at(below, e) + (at(below, right) - at(below, e)) * fx;
      out.pixels[static_cast<std::size_t>(i) * out.width + j] =
          static_cast<int>(std::floor(top + (bottom - top) * fy + 0.5));
    }
  }
  return out;
}

EdgeHistogramExtractionTool::EdgeHistogramExtractionTool() : m_Descriptor(new EdgeHistogramDescriptor) {}

EdgeHistogramExtractionTool::~EdgeHistogramExtractionTool() = default;

int EdgeHistogramExtractionTool::extract(const MomVop* image) {
  if (!m_Descriptor || !image || !image->y_chan || !image->u_chan || !image->v_chan) return -1;
  double shares[EdgeHistogramDescriptor::kBins] = {};
  // An empty image has no blocks at all.
  if (image->width > 0 && image->height > 0) {
    GreyImage grey = greyOf(*image);
    if (std::min(grey.width, grey.height) < kMinimumSide) grey = EnlargeForEdgeHistogram(grey);
    scanBlocks(grey, EdgeHistogramBlockSize(grey.width, grey.height), shares);
  }
  m_Descriptor->SetEdgeHistogram(shares);
  return 0;
}

}  // namespace Tarn
