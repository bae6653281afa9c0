// RgbToLuv for the many pixels of one extraction: each channel's
// linearisation is looked up in a table of its 256 values, and photographs
// repeat their colours, so the last conversion of each slot of a small
// direct-mapped table is reused for the same colour. The results are those
// of RgbToLuv bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/ColorSpaceConversion.h"

namespace Tarn {

class LuvConverter {
 public:
  LuvConverter();

  // red, green and blue in 0 ... 255.
  const LuvColor& operator()(int red, int green, int blue) {
    const std::uint32_t colour = static_cast<std::uint32_t>(red) << 16 |
                                 static_cast<std::uint32_t>(green) << 8 | static_cast<std::uint32_t>(blue);
    const std::size_t slot = (colour * 2654435761u) >> (32 - kSlotBits);
    if (m_Colour[slot] != colour) {
      m_Colour[slot] = colour;
      m_Luv[slot] = convert(red, green, blue);
    }
    return m_Luv[slot];
  }

 private:
  static constexpr int kSlotBits = 14;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;  // no 24-bit colour

  LuvColor convert(int red, int green, int blue) const;

  double m_Linear[256];
  std::vector<std::uint32_t> m_Colour;
  std::vector<LuvColor> m_Luv;
};

}  // namespace Tarn
