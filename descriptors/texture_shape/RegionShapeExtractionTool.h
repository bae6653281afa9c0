// Extraction of the region shape descriptor from a mask record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "frame/Frame.h"
#include "frame/MomVop.h"
#include "texture_shape/RegionShapeDescriptor.h"

namespace Tarn {

class RegionShapeExtractionTool {
 public:
  static constexpr int kCoefficients =
      RegionShapeDescriptor::kAngularOrders * RegionShapeDescriptor::kRadialOrders;

  RegionShapeExtractionTool();
  virtual ~RegionShapeExtractionTool();

  // The mask record: a pixel belongs to the region where its alpha sample is
  // non-zero.
  void SetSourceMedia(const MomVop* mask) { m_Mask = mask; }
  RegionShapeDescriptor* GetDescriptor() { return m_Descriptor.get(); }
  std::unique_ptr<RegionShapeDescriptor> TakeDescriptor() { return std::move(m_Descriptor); }

  // 0 on success, -1 without a descriptor or a mask record with an alpha
  // plane. Builds the process-wide basis table on first use.
  int extract();

 private:
  void findCentroid(const std::uint8_t* alpha);
  void findMaximumRadius(const std::uint8_t* alpha);
  void accumulateCoefficients(const std::uint8_t* alpha);
  void quantizeCoefficients();

  std::unique_ptr<RegionShapeDescriptor> m_Descriptor;
  const MomVop* m_Mask = nullptr;
  std::array<double, kCoefficients> m_Real{};
  std::array<double, kCoefficients> m_Imag{};
  double m_CentroidX = 0.0;
  double m_CentroidY = 0.0;
  double m_MaxRadius = 0.0;
  // 64 bits: a full mask of about 2^16 x 2^16 pixels already counts 2^32.
  std::uint64_t m_Count = 0;
};

// 4-bit code of a coefficient magnitude: the k with T[k] < d <= T[k + 1],
// 0 for 0 and for a magnitude that is not a number.
int QuantizeArtMagnitude(double d);

// The 35 codes written for a host mask (rows x cols, non-zero inside): the
// orders (0, 1), (0, 2), then (p, 0), (p, 1), (p, 2) for p = 1 ... 11.
std::array<int, 35> ComputeRegionShape(Frame& frame, const std::int32_t* maskBuffer, int rows, int cols);

}  // namespace Tarn
