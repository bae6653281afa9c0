// Extraction of the edge histogram descriptor from an image record.
#pragma once

#include <memory>
#include <vector>

#include "frame/MomVop.h"
#include "texture_shape/EdgeHistogramDescriptor.h"

namespace Tarn {

// A grey image of whole-number samples, row after row.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<int> pixels;
};

class EdgeHistogramExtractionTool {
 public:
  EdgeHistogramExtractionTool();
  virtual ~EdgeHistogramExtractionTool();

  EdgeHistogramDescriptor* GetDescriptor() { return m_Descriptor.get(); }
  // Hands the filled descriptor to the caller.
  std::unique_ptr<EdgeHistogramDescriptor> TakeDescriptor() { return std::move(m_Descriptor); }

  // Fills the descriptor from the record's Y, U and V planes. 0 on success,
  // -1 without a descriptor or a record with those planes.
  int extract(const MomVop* image);

 private:
  std::unique_ptr<EdgeHistogramDescriptor> m_Descriptor;
};

// Steps of the extraction, for tests.
// Images whose shorter side is below 70 are enlarged bilinearly so that it
// becomes 70; the neighbour beyond the last row or column is the edge pixel.
GreyImage EnlargeForEdgeHistogram(const GreyImage& grey);
// Block side for an image of width x height (even, at least 2).
int EdgeHistogramBlockSize(int width, int height);

}  // namespace Tarn
