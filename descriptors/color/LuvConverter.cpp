// Reference in the tests: descriptors/tests/dominant_color_kernels_test.cpp.
#include "color/LuvConverter.h"

namespace Tarn {

// kEmpty lies above every packed 24-bit colour, so the first lookup in a slot misses and fills
// m_Luv before it is read.
LuvConverter::LuvConverter() : m_Colour(kSlots, kEmpty), m_Luv(kSlots) {
  for (int c = 0; c < 256; ++c) m_Linear[c] = LinearisedChannel(c);
}

LuvColor LuvConverter::convert(int red, int green, int blue) const {
  return LinearRgbToLuv(m_Linear[red], m_Linear[green], m_Linear[blue]);
}

}  // namespace Tarn
