/*
 * Stores the bins in a vector whose length is the only record of the size, so the accessors' range
 * checks follow every SetSize().
 */
#include "color/ColorStructureDescriptor.h"

#include <algorithm>
#include <cstddef>

namespace Tarn {

void ColorStructureDescriptor::SetSize(int size) {
  if (static_cast<int>(m_Data.size()) != size) {
    // A negative size gives an empty histogram; cast directly, it would become a huge length.
    m_Data.assign(static_cast<std::size_t>(std::max(size, 0)), 0);
  } else {
    std::fill(m_Data.begin(), m_Data.end(), 0);
  }
}

int ColorStructureDescriptor::GetElement(int index) const {
  if (index < 0 || index >= GetSize()) return -1;
  return m_Data[static_cast<std::size_t>(index)];
}

void ColorStructureDescriptor::SetElement(int index, int value) {
  if (index < 0 || index >= GetSize()) return;
  m_Data[static_cast<std::size_t>(index)] = value;
}

}  // namespace Tarn
