// Reference in the tests: descriptors/tests/dominant_color_kernels_test.cpp, literalDescriptor.
#include "color/DominantColorExtractionTool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "color/LuvConverter.h"
#include "suite/host_call.hpp"

namespace Tarn {

namespace {

constexpr int kMaxClusters = DominantColorExtractionTool::kMaxClusters;
constexpr int kComponents = 3;
constexpr double kInitialDistortion = 3.4028234663852886e38;  // the largest float
constexpr double kSplitBelowChange = 0.02;
constexpr double kStopAtChange = 0.01;
constexpr double kMergeThreshold = 255.0;
constexpr double kSplitStep = 0.10000000149011612;  // 0.1 in single precision
constexpr double kEmptyWeight = 1e-7;
constexpr double kPercentScale = 99.99999;
constexpr double kNormalizedPercentScale = 31.99999;
constexpr double kVarianceFlagAbove = 50.0;
constexpr int kColorLevels = 256;
constexpr double kNeighbourShare = 0.125;  // one of eight neighbours
constexpr double kCoherencyFloor = 0.7;
constexpr double kCoherencyRange = 0.30000000000000004;
constexpr int kCoherencyLevels = 29;
constexpr int kCoherencyCodeBase = 2;

// Distance within which a pixel counts as the colour of a cluster, sqrt(255)
// in single precision.
float coherencyRadius() { return std::sqrt(255.0f); }

bool hasColorPlanes(const MomVop& media) { return media.y_chan && media.u_chan && media.v_chan; }

double squaredDistance(const float* a, const float* b) {
  const double dl = static_cast<float>(a[0] - b[0]);
  const double du = static_cast<float>(a[1] - b[1]);
  const double dv = static_cast<float>(a[2] - b[2]);
  return dl * dl + du * du + dv * dv;
}

int effectiveBins(int bins) {
  return bins > 0 && bins < kColorLevels ? bins : DominantColorExtractionTool::kDefaultBins;
}

// Variances leave the tool as integers; a cluster without pixels has a
// variance that is not a number, and its entry is dropped anyway.
int varianceCode(float variance, bool normalize) {
  if (normalize) return variance > kVarianceFlagAbove ? 1 : 0;
  if (!(std::fabs(variance) < static_cast<float>(std::numeric_limits<int>::max()))) return 0;
  return static_cast<int>(variance);
}

}  // namespace

int QuantizeSpatialCoherency(double coherency) {
  if (coherency < kCoherencyFloor) return 1;
  return static_cast<int>(
             std::floor(kCoherencyLevels * (coherency - kCoherencyFloor) / kCoherencyRange + 0.5)) +
         kCoherencyCodeBase;
}

DominantColorExtractionTool::DominantColorExtractionTool(bool normalize, bool spatial)
    : m_Descriptor(
          suite::with_documented_bad_alloc([] { return std::make_unique<DominantColorDescriptor>(); })),
      m_Normalize(normalize),
      m_Spatial(spatial) {}

DominantColorExtractionTool::~DominantColorExtractionTool() = default;

void DominantColorExtractionTool::SetBinNumbers(int bin1, int bin2, int bin3) {
  m_BinNumber[0] = effectiveBins(bin1);
  m_BinNumber[1] = effectiveBins(bin2);
  m_BinNumber[2] = effectiveBins(bin3);
}

void DominantColorExtractionTool::convertPixels() {
  const std::size_t n = static_cast<std::size_t>(m_Media->width) * static_cast<std::size_t>(m_Media->height);
  suite::with_documented_bad_alloc([&] {
    m_L.resize(n);
    m_U.resize(n);
    m_V.resize(n);
    m_Assignment.assign(n, 0);
  });
  LuvConverter luvOf = suite::with_documented_bad_alloc([] { return LuvConverter(); });
  const std::uint8_t* red = m_Media->v_chan->data();
  const std::uint8_t* green = m_Media->y_chan->data();
  const std::uint8_t* blue = m_Media->u_chan->data();
  for (std::size_t i = 0; i < n; ++i) {
    const LuvColor& luv = luvOf(red[i], green[i], blue[i]);
    m_L[i] = luv.l;
    m_U[i] = luv.u;
    m_V[i] = luv.v;
  }
}

// Nearest centroid of every pixel, the lower cluster on equal distances; a
// distance that is not a number (a centroid merged from empty clusters)
// never counts as the nearest. Returns the mean of the nearest distances and
// keeps the sums of each cluster's pixels for the update that follows.
double DominantColorExtractionTool::assign() {
  const std::size_t n = m_L.size();
  const DominantColorAssignment::Pixels pixels{m_L.data(), m_U.data(), m_V.data(), n};
  const DominantColorAssignment::Result result =
      DominantColorAssignment::Assign(m_Kernel, pixels, m_Centroid, m_NumberOfClusters, m_Assignment.data());
  m_AssignedSums = result.sums;
  return n == 0 ? 0.0 : result.totalDistance / static_cast<double>(n);
}

// Centroids as single-precision means of their pixels, summed in raster
// order by the assignment just made; an empty cluster sits at (0, 0, 0).
void DominantColorExtractionTool::update() {
  for (int k = 0; k < m_NumberOfClusters; ++k) {
    m_Weight[k] = m_AssignedSums.weight[k];
    for (int c = 0; c < kComponents; ++c) m_Centroid[k][c] = m_AssignedSums.component[c][k];
  }
  for (int k = 0; k < m_NumberOfClusters; ++k) {
    if (!(m_Weight[k] > kEmptyWeight)) continue;
    for (float& c : m_Centroid[k]) c = c / m_Weight[k];
  }
}

// Splits the cluster of largest distortion (cluster 0 when none has any)
// along the spread of its components.
void DominantColorExtractionTool::split() {
  ClusterSums sums = {};
  sumSquaredDeviations(sums);
  storeVariances(sums);
  int b = 0;
  double largest = 0.0;
  for (int k = 0; k < m_NumberOfClusters; ++k) {
    const double distortion = sums[k][0] + sums[k][1] + sums[k][2];
    if (distortion > largest) {
      largest = distortion;
      b = k;
    }
  }
  const int added = m_NumberOfClusters;
  for (int c = 0; c < kComponents; ++c) {
    const double step = kSplitStep * std::sqrt(static_cast<double>(m_Variance[b][c]));
    const double centre = m_Centroid[b][c];
    m_Centroid[added][c] = static_cast<float>(centre + step);
    m_Centroid[b][c] = static_cast<float>(centre - step);
  }
  m_Weight[added] = 0.0f;
  for (float& v : m_Variance[added]) v = 0.0f;
  ++m_NumberOfClusters;
}

// Merges the closest pair of centroids while it lies within the threshold
// (first pair in scan order on equal distances; a distance that is not a
// number never counts as the closest). True when a pair was merged.
bool DominantColorExtractionTool::merge() {
  bool merged = false;
  while (m_NumberOfClusters > 1) {
    double closest = std::numeric_limits<double>::infinity();
    int from = -1, into = -1;
    for (int i = 1; i < m_NumberOfClusters; ++i) {
      for (int j = 0; j < i; ++j) {
        const double d = squaredDistance(m_Centroid[i], m_Centroid[j]);
        if (d < closest) {
          closest = d;
          from = i;
          into = j;
        }
      }
    }
    if (from < 0 || closest > kMergeThreshold) return merged;
    merged = true;
    const float wi = m_Weight[from];
    const float wj = m_Weight[into];
    for (int c = 0; c < kComponents; ++c) {
      m_Centroid[into][c] = (m_Centroid[from][c] * wi + m_Centroid[into][c] * wj) / (wi + wj);
    }
    m_Weight[into] = wj + wi;
    for (int k = from; k + 1 < m_NumberOfClusters; ++k) {
      m_Weight[k] = m_Weight[k + 1];
      for (int c = 0; c < kComponents; ++c) {
        m_Centroid[k][c] = m_Centroid[k + 1][c];
        m_Variance[k][c] = m_Variance[k + 1][c];
      }
    }
    --m_NumberOfClusters;
    if (!(closest < kMergeThreshold)) return merged;
  }
  return merged;
}

void DominantColorExtractionTool::sumSquaredDeviations(ClusterSums& sums) const {
  const DominantColorAssignment::Pixels pixels{m_L.data(), m_U.data(), m_V.data(), m_L.size()};
  const DominantColorAssignment::Deviations deviations = DominantColorAssignment::SquaredDeviations(
      m_Kernel, pixels, m_Centroid, m_NumberOfClusters, m_Assignment.data());
  for (int k = 0; k < kMaxClusters; ++k) {
    for (int c = 0; c < kComponents; ++c) sums[k][c] = deviations.component[c][k];
  }
}

void DominantColorExtractionTool::storeVariances(const ClusterSums& sums) {
  for (int k = 0; k < m_NumberOfClusters; ++k) {
    for (int c = 0; c < kComponents; ++c) m_Variance[k][c] = static_cast<float>(sums[k][c] / m_Weight[k]);
  }
}

void DominantColorExtractionTool::computeVariances() {
  ClusterSums sums = {};
  sumSquaredDeviations(sums);
  storeVariances(sums);
}

// Lloyd iterations with a split whenever the mean distortion improves by
// less than 2 %, until it improves by 1 % or less with 8 clusters; then the
// merge, one more round and the variances.
void DominantColorExtractionTool::cluster(bool variance) {
  m_NumberOfClusters = 1;
  for (float& c : m_Centroid[0]) c = 0.0f;
  assign();
  double previous = kInitialDistortion;
  double change;
  int iteration = 0;
  do {
    update();
    const double distortion = assign();
    change = previous > 0.0 ? (previous - distortion) / previous : 0.0;
    previous = distortion;
    if (iteration == 0 || (change < kSplitBelowChange && m_NumberOfClusters < kMaxClusters)) {
      split();
      assign();
      change = 1.0;
    }
    ++iteration;
  } while (change > kStopAtChange);
  // The loop ends on an assignment to the current centroids: unless the
  // merge moved them, assigning again would give the same result.
  if (merge()) assign();
  update();
  // Only the variances read the assignment to the final centroids.
  if (variance) {
    assign();
    computeVariances();
  }
}

// Share of the neighbours of each cluster's pixels that lie within the
// coherency radius of the same centroid, weighted by the cluster's size. A
// pixel belongs to the first cluster whose centroid is near it (later
// clusters find it visited), so one pass over the near-centroid bits of all
// clusters gives every cluster's counts.
int DominantColorExtractionTool::spatialCoherency() const {
  const std::size_t n = m_L.size();
  const long long width = m_Media->width;
  const long long count = static_cast<long long>(n);
  const long long offsets[] = {-width - 1, -width, -width + 1, -1, 1, width - 1, width, width + 1};
  std::vector<std::uint8_t> near =
      suite::with_documented_bad_alloc([n] { return std::vector<std::uint8_t>(n); });
  const DominantColorAssignment::Pixels pixels{m_L.data(), m_U.data(), m_V.data(), n};
  DominantColorAssignment::NearCentroids(m_Kernel, pixels, m_Centroid, m_NumberOfClusters, coherencyRadius(),
                                         near.data());
  long long members[kMaxClusters] = {}, similarNeighbours[kMaxClusters] = {};
  for (long long i = 0; i < count; ++i) {
    const unsigned bits = near[static_cast<std::size_t>(i)];
    if (bits == 0) continue;
    const int k = __builtin_ctz(bits);
    ++members[k];
    for (long long offset : offsets) {
      const long long j = i + offset;
      if (j >= 0 && j < count && (near[static_cast<std::size_t>(j)] >> k & 1u)) ++similarNeighbours[k];
    }
  }
  double coherency = 0.0;
  for (int k = 0; k < m_NumberOfClusters; ++k) {
    if (members[k] > 0) {
      coherency += members[k] * (static_cast<double>(similarNeighbours[k]) / members[k] * kNeighbourShare) /
                   static_cast<double>(count);
    }
  }
  return QuantizeSpatialCoherency(coherency);
}

void DominantColorExtractionTool::storeDescriptor(bool variance) {
  const int K = m_NumberOfClusters;
  int percentages[kMaxClusters] = {};
  int colors[kMaxClusters * kComponents] = {};
  int variances[kMaxClusters * kComponents] = {};
  const float pixels = static_cast<float>(m_L.size());
  for (int k = 0; k < K; ++k) {
    const float weight = m_Weight[k] / pixels;
    percentages[k] = static_cast<int>(weight * (m_Normalize ? kNormalizedPercentScale : kPercentScale));
    if (percentages[k] <= 0) continue;
    const RgbColor rgb = LuvToRgb(m_Centroid[k][0], m_Centroid[k][1], m_Centroid[k][2]);
    const int values[kComponents] = {rgb.r, rgb.g, rgb.b};
    for (int c = 0; c < kComponents; ++c) {
      colors[kComponents * k + c] = m_Normalize ? m_BinNumber[c] * values[c] / kColorLevels : values[c];
      if (variance) variances[kComponents * k + c] = varianceCode(m_Variance[k][c], m_Normalize);
    }
  }
  m_Descriptor->SetColorSpacePresent(false);
  m_Descriptor->SetColorQuantizationPresent(false);
  m_Descriptor->SetDominantColorsNumber(K);
  m_Descriptor->SetDominantColors(percentages, colors, variances);
  m_Descriptor->SetSpatialCoherency(m_SpatialCoherency);
}

int DominantColorExtractionTool::extract(bool normalize, bool variance, bool spatial) {
  if (!m_Descriptor || !m_Media || !hasColorPlanes(*m_Media)) return -1;
  m_Normalize = normalize;
  m_Spatial = spatial;
  m_Descriptor->SetVariancePresent(variance);
  convertPixels();
  m_NumberOfClusters = 0;
  if (!m_L.empty()) cluster(variance);
  m_SpatialCoherency = spatial ? spatialCoherency() : 0;
  storeDescriptor(variance);
  return 0;
}

std::unique_ptr<DominantColorDescriptor> ComputeDominantColors(const Frame& frame, bool normalize,
                                                               bool variance, bool spatial, int bin1,
                                                               int bin2, int bin3) {
  DominantColorExtractionTool tool(normalize, spatial);
  if (normalize) tool.SetBinNumbers(bin1, bin2, bin3);
  tool.SetSourceMedia(frame.image.get());
  tool.extract(normalize, variance, spatial);
  return tool.TakeDescriptor();
}

}  // namespace Tarn
