// Extraction of the dominant colour descriptor: generalised Lloyd
// clustering of the pixels in L*u*v*, splitting one cluster at a time up to
// 8, then merging close ones.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "color/DominantColorAssignment.h"
#include "color/DominantColorDescriptor.h"
#include "frame/ColorSpaceConversion.h"
#include "frame/Frame.h"
#include "frame/MomVop.h"

namespace Tarn {

class DominantColorExtractionTool {
 public:
  static constexpr int kMaxClusters = 8;
  static constexpr int kDefaultBins = 32;

  DominantColorExtractionTool(bool normalize, bool spatial);
  virtual ~DominantColorExtractionTool();

  // The record read by extract(): Y, U and V; every pixel takes part.
  void SetSourceMedia(const MomVop* media) { m_Media = media; }
  // Quantisation of red, green and blue when normalising: a bin number
  // outside 1 ... 255 stands for 32.
  void SetBinNumbers(int bin1, int bin2, int bin3);
  DominantColorDescriptor* GetDescriptor() { return m_Descriptor.get(); }
  std::unique_ptr<DominantColorDescriptor> TakeDescriptor() { return std::move(m_Descriptor); }
  // The vector kernel of the assignment step, the fastest one by default;
  // every supported kernel gives the same descriptor.
  void SetAssignmentKernel(DominantColorAssignment::Kernel kernel) { m_Kernel = kernel; }

  // 0 on success, -1 without a descriptor or a record with Y, U and V planes.
  // An image without pixels has no dominant colour.
  int extract(bool normalize, bool variance, bool spatial);

 private:
  using Triple = float[3];
  using ClusterSums = double[kMaxClusters][3];

  void convertPixels();
  double assign();
  void update();
  void split();
  bool merge();
  // Per cluster and component, the sum of squared deviations of its pixels
  // from the centroid; then the variances they give.
  void sumSquaredDeviations(ClusterSums& sums) const;
  void storeVariances(const ClusterSums& sums);
  void computeVariances();
  void cluster(bool variance);
  int spatialCoherency() const;
  void storeDescriptor(bool variance);

  std::unique_ptr<DominantColorDescriptor> m_Descriptor;
  const MomVop* m_Media = nullptr;
  bool m_Normalize;
  bool m_Spatial;
  int m_BinNumber[3] = {kDefaultBins, kDefaultBins, kDefaultBins};
  int m_SpatialCoherency = 0;

  int m_NumberOfClusters = 0;
  float m_Weight[kMaxClusters] = {};
  Triple m_Centroid[kMaxClusters] = {};
  Triple m_Variance[kMaxClusters] = {};

  // L*, u*, v* of the pixels in raster order, one array per component.
  std::vector<float> m_L, m_U, m_V;
  std::vector<std::uint8_t> m_Assignment;  // cluster of each pixel
  DominantColorAssignment::Kernel m_Kernel = DominantColorAssignment::Fastest();
  DominantColorAssignment::ClusterSums m_AssignedSums = {};  // of the last assignment
};

// Spatial coherency code of a coherency value: 1 below 0.7, else 2 ... 31.
int QuantizeSpatialCoherency(double coherency);

// The extracted descriptor of the frame's image record. Each bin number
// applies when normalising and lies in 1 ... 255, else 32 is used.
std::unique_ptr<DominantColorDescriptor> ComputeDominantColors(const Frame& frame, bool normalize,
                                                               bool variance, bool spatial, int bin1,
                                                               int bin2, int bin3);

}  // namespace Tarn
