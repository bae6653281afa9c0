// Extraction of the homogeneous texture descriptor from a grey record.
#pragma once

#include <memory>

#include "frame/MomVop.h"
#include "texture_shape/HomogeneousTextureDescriptor.h"

namespace Tarn {

class HomogeneousTextureExtractionTool {
 public:
  static constexpr int kMinimumSide = 128;
  static constexpr const char* kSizeRefusal = "Image size should be bigger than 128 x 128.";

  HomogeneousTextureExtractionTool();
  virtual ~HomogeneousTextureExtractionTool();

  HomogeneousTextureDescriptor* GetDescriptor() { return m_Descriptor.get(); }
  // Hands the filled descriptor to the caller.
  std::unique_ptr<HomogeneousTextureDescriptor> TakeDescriptor() { return std::move(m_Descriptor); }

  // Fills the descriptor from the top-left 128 x 128 block of the record's Y
  // plane. -1, leaving the descriptor as it was, without a descriptor or Y
  // plane, or for an image below 128 x 128 (with a message on standard error).
  int extract(const MomVop* gray, bool fullLayer);

  // Whether extract refuses a record of this size; then the message is on
  // standard error.
  static bool RefusesSize(int width, int height);

 private:
  std::unique_ptr<HomogeneousTextureDescriptor> m_Descriptor;
};

}  // namespace Tarn
