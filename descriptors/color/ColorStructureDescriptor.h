// Colour structure histogram: per HMMD bin, an 8-bit amplitude of the share
// of structuring-window positions that contain the bin's colour.
#pragma once

#include <vector>

namespace Tarn {

class ColorStructureDescriptor {
 public:
  ColorStructureDescriptor() = default;
  virtual ~ColorStructureDescriptor() = default;

  int GetSize() const { return static_cast<int>(m_Data.size()); }
  // Exactly `size` bins, all 0.
  void SetSize(int size);
  // -1 for a bin outside 0 ... size - 1.
  int GetElement(int index) const;
  // Ignored for a bin outside 0 ... size - 1.
  void SetElement(int index, int value);

 private:
  std::vector<int> m_Data;
};

}  // namespace Tarn
