// Extraction of the scalable colour descriptor from an image record.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "color/ScalableColorDescriptor.h"
#include "frame/Frame.h"
#include "frame/MomVop.h"

namespace Tarn {

class ScalableColorExtractionTool {
 public:
  // A descriptor of numberOfCoefficients coefficients, at most 256 (more are
  // cut to 256: the transform has no others). A negative number raises
  // suite::bad_allocation.
  explicit ScalableColorExtractionTool(int numberOfCoefficients);
  virtual ~ScalableColorExtractionTool();

  // The record read by extract(): Y, U, V and alpha as the mask; without an
  // alpha plane every pixel takes part.
  void SetSourceMedia(const MomVop* media) { m_Media = media; }
  ScalableColorDescriptor* GetDescriptor() { return m_Descriptor.get(); }
  std::unique_ptr<ScalableColorDescriptor> TakeDescriptor() { return std::move(m_Descriptor); }

  // 0 on success, -1 without a descriptor or a record with Y, U and V planes.
  int extract();

 private:
  std::unique_ptr<ScalableColorDescriptor> m_Descriptor;
  const MomVop* m_Media = nullptr;
};

// 256 bins, bin hq + 16 sq + 64 vq.
using ScalableColorHistogram = std::array<int, 256>;
// Pixel counts of the bins, in 64 bits: one bin may hold every pixel.
using ScalableColorCounts = std::array<long long, 256>;

// Each bin scaled to 0 ... 2047 of the pixel count and quantised to 0 ... 15.
// An empty histogram (no pixel took part) gives every bin 0.
ScalableColorHistogram QuantizedScalableHistogram(const ScalableColorCounts& counts, long long pixels);

// 4-bit non-linear code of a bin scaled to 0 ... 2047.
int QuantizeScalableBin(int normalised);

// In-place integer Haar transform of the histogram laid out as a 16 x 16
// matrix, cell (h, c) at index h + 16 c.
void ScalableHaarTransform(ScalableColorHistogram& bins);

// The coefficient codes of the whole image of a frame (every pixel takes
// part): the frame's mask is filled and lent to the image during the
// extraction.
std::vector<int> ComputeScalableColor(Frame& frame, int numberOfCoefficients);

}  // namespace Tarn
