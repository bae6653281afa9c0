/*
 * Copies 62 values whatever the layer flag, so the source must hold that many.
 */
#include "texture_shape/HomogeneousTextureDescriptor.h"

#include <algorithm>

namespace Tarn {

void HomogeneousTextureDescriptor::SetHomogeneousTextureFeature(const int* values) {
  std::copy(values, values + kValues, m_Feature);
}

}  // namespace Tarn
