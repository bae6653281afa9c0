// Extraction of the colour structure descriptor from an image record.
#pragma once

#include <memory>

#include "color/ColorStructureDescriptor.h"
#include "frame/MomVop.h"

namespace Tarn {

class ColorStructureExtractionTool {
 public:
  ColorStructureExtractionTool();
  virtual ~ColorStructureExtractionTool();

  // The record read by extract(): Y, U, V and, when present, alpha as a mask.
  void SetSourceMedia(const MomVop* media) { m_Media = media; }
  ColorStructureDescriptor* GetDescriptor() { return m_Descriptor.get(); }
  // Hands the filled descriptor to the caller.
  std::unique_ptr<ColorStructureDescriptor> TakeDescriptor() { return std::move(m_Descriptor); }

  // Fills the descriptor with `descriptorSize` bins (32, 64, 128 or 256;
  // another size raises suite::invalid_input). 0 on success, -1 without a
  // descriptor or a record with Y, U and V planes.
  int extract(int descriptorSize);

 private:
  std::unique_ptr<ColorStructureDescriptor> m_Descriptor;
  const MomVop* m_Media = nullptr;
};

// Window sub-sampling: the window spans E = 8 K rows and columns and reads
// every K-th of them.
struct StructureWindow {
  int K;
  int E;
};
StructureWindow StructureWindowOf(int width, int height);

// The pixels an extraction reads, every K-th row and column, as a grid of
// 256-level bins with 256 for masked-out pixels. For every bin, adds to
// histogram the number of 8 x 8 window positions (step 1) of the grid that
// hold the bin at least once.
void AccumulateStructureWindows(const int* samples, int width, int height, int* histogram);

// 8-bit amplitude of the share of windows holding a bin.
int QuantizeStructureAmplitude(double share);

}  // namespace Tarn
