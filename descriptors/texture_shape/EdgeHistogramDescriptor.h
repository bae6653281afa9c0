// Edge histogram: for each of 4 x 4 sub-images the share of blocks of each
// edge type, as 3-bit codes. Bin 5 s + t: sub-image s (row-major), edge slot
// t (0 vertical, 1 horizontal, 2 45 degrees, 3 135 degrees, 4 non-directional).
#pragma once

#include <memory>

namespace Tarn {

class EdgeHistogramDescriptor {
 public:
  static constexpr int kSubImages = 16;
  static constexpr int kEdgeSlots = 5;
  static constexpr int kBins = kSubImages * kEdgeSlots;

  EdgeHistogramDescriptor();
  virtual ~EdgeHistogramDescriptor();

  // Codes 0 ... 7, bin 0 first.
  const signed char* GetEdgeHistogramElement() const { return m_Codes.get(); }
  // The table value of each code.
  const double* GetEdgeHistogramD() const { return m_Reconstructed.get(); }

  // Quantises the 80 shares (0 ... 1) into codes and their table values. A
  // NaN share (a sub-image without blocks) gives code 0.
  void SetEdgeHistogram(const double* shares);

 private:
  std::unique_ptr<double[]> m_Reconstructed;
  std::unique_ptr<signed char[]> m_Codes;
};

}  // namespace Tarn
