// Reference in the tests: descriptors/tests/edge_histogram_test.cpp.
#include "texture_shape/EdgeHistogramExtractionTool.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "suite/host_call.hpp"

namespace Tarn {

namespace {

constexpr int kMinimumSide = 70;  // shorter sides below this are enlarged to it
constexpr double kDesiredBlocks = 1100.0;
constexpr int kMinimumBlockSize = 2;
constexpr int kPartitions = 4;           // sub-images per side
constexpr double kEdgeThreshold = 11.0;  // weaker blocks have no edge

// Block classes of the classification and the edge slot each counts in.
enum BlockType {
  kNoEdge = 0,
  kVertical = 1,
  kHorizontal = 2,
  kNonDirectional = 3,
  kDiagonal45 = 4,
  kDiagonal135 = 5
};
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

// The grey image as stored.
struct StoredPixels {
  const GreyImage& g;
  int width() const { return g.width; }
  int height() const { return g.height; }
  int operator()(int row, int col) const { return g.pixels[static_cast<std::size_t>(row) * g.width + col]; }
};

// The bilinear enlargement by c, read pixel by pixel instead of stored: the
// block scan visits every pixel at most once, so an image enlarged by a large
// factor (a long thin strip) needs no more memory than its sampling tables.
class EnlargedPixels {
 public:
  EnlargedPixels(const GreyImage& g, double c) : g_(g) {
    rows_.resize(static_cast<std::size_t>(enlargedSide(g.height, c)));
    cols_.resize(static_cast<std::size_t>(enlargedSide(g.width, c)));
    sample(rows_, g.height, c);
    sample(cols_, g.width, c);
  }
  int width() const { return static_cast<int>(cols_.size()); }
  int height() const { return static_cast<int>(rows_.size()); }
  int operator()(int row, int col) const {
    const Sample& y = rows_[static_cast<std::size_t>(row)];
    const Sample& x = cols_[static_cast<std::size_t>(col)];
    const double top = at(y.near, x.near) + (at(y.near, x.far) - at(y.near, x.near)) * x.weight;
    const double bottom = at(y.far, x.near) + (at(y.far, x.far) - at(y.far, x.near)) * x.weight;
    return static_cast<int>(std::floor(top + (bottom - top) * y.weight + 0.5));
  }

 private:
  // Source position of one output row or column: the sample at or before it,
  // the next one (the edge sample itself beyond the last) and the weight of that next one.
  struct Sample {
    int near, far;
    double weight;
  };
  static void sample(std::vector<Sample>& samples, int source_size, double c) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double pos = static_cast<double>(i) / c;
      const int near = std::min(static_cast<int>(std::floor(pos)), source_size - 1);
      samples[i] = {near, std::min(near + 1, source_size - 1), pos - near};
    }
  }
  double at(int row, int col) const {
    return static_cast<double>(g_.pixels[static_cast<std::size_t>(row) * g_.width + col]);
  }

  const GreyImage& g_;
  std::vector<Sample> rows_, cols_;
};

// Mean of one bs/2 x bs/2 quadrant, its top-left pixel at (row, col).
template <class Pixels>
double quadrantMean(const Pixels& g, int row, int col, int half, double area) {
  long long sum = 0;
  for (int r = row; r < row + half; ++r)
    for (int c = col; c < col + half; ++c) sum += g(r, c);
  return static_cast<double>(sum) / area;
}

template <class Pixels>
BlockType classifyBlock(const Pixels& g, int y, int x, int bs) {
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
template <class Pixels>
void scanBlocks(const Pixels& g, double* shares) {
  const long long width = g.width(), height = g.height();
  const int bs = EdgeHistogramBlockSize(g.width(), g.height());
  long long blocks[EdgeHistogramDescriptor::kSubImages] = {};
  long long edges[EdgeHistogramDescriptor::kSubImages][EdgeHistogramDescriptor::kEdgeSlots] = {};
  for (long long y = 0; y + bs <= height; y += bs) {
    for (long long x = 0; x + bs <= width; x += bs) {
      const int s = static_cast<int>(kPartitions * (kPartitions * y / height) + kPartitions * x / width);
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

double enlargementFactor(const GreyImage& g) {
  return static_cast<double>(kMinimumSide) / std::min(g.width, g.height);
}

}  // namespace

int EdgeHistogramBlockSize(int width, int height) {
  const double pixels = static_cast<double>(static_cast<long long>(width) * height);
  const int bs = 2 * static_cast<int>(std::floor(std::sqrt(pixels / kDesiredBlocks) * 0.5));
  return std::max(bs, kMinimumBlockSize);
}

GreyImage EnlargeForEdgeHistogram(const GreyImage& g) {
  const EnlargedPixels enlarged(g, enlargementFactor(g));
  GreyImage out;
  out.width = enlarged.width();
  out.height = enlarged.height();
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int i = 0; i < out.height; ++i)
    for (int j = 0; j < out.width; ++j)
      out.pixels[static_cast<std::size_t>(i) * out.width + j] = enlarged(i, j);
  return out;
}

EdgeHistogramExtractionTool::EdgeHistogramExtractionTool() : m_Descriptor(new EdgeHistogramDescriptor) {}

EdgeHistogramExtractionTool::~EdgeHistogramExtractionTool() = default;

int EdgeHistogramExtractionTool::extract(const MomVop* image) {
  if (!m_Descriptor || !image || !image->y_chan || !image->u_chan || !image->v_chan) return -1;
  double shares[EdgeHistogramDescriptor::kBins] = {};
  // An empty image has no blocks at all.
  if (image->width > 0 && image->height > 0) {
    const GreyImage grey = greyOf(*image);
    if (std::min(grey.width, grey.height) < kMinimumSide) {
      const double c = enlargementFactor(grey);
      const int width = enlargedSide(grey.width, c), height = enlargedSide(grey.height, c);
      const int bs = EdgeHistogramBlockSize(width, height);
      // A strip so long that no block fits across it has no block at all:
      // every share is 0 without sampling the enlargement.
      if (bs <= width && bs <= height) scanBlocks(EnlargedPixels(grey, c), shares);
    } else {
      scanBlocks(StoredPixels{grey}, shares);
    }
  }
  m_Descriptor->SetEdgeHistogram(shares);
  return 0;
}

}  // namespace Tarn
