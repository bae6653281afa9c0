/*
 * Stores codes row after row by p; index pairs that contains rejects read as 0 and are ignored on
 * writing.
 */
#include "texture_shape/RegionShapeDescriptor.h"

namespace Tarn {

std::uint8_t RegionShapeDescriptor::GetElement(int p, int n) const {
  return contains(p, n) ? m_ArtDE[p * kRadialOrders + n] : 0;
}

void RegionShapeDescriptor::SetElement(int p, int n, std::uint8_t code) {
  if (contains(p, n)) m_ArtDE[p * kRadialOrders + n] = code;
}

}  // namespace Tarn
