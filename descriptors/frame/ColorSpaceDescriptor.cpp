/*
 * Stores a type code, a flag and a 3 x 3 matrix; the codes are kept as given, and only the element
 * accessors check their arguments.
 */
#include "frame/ColorSpaceDescriptor.h"

namespace Tarn {

namespace {
constexpr unsigned kMatrixSize = 3;
}

int ColorSpaceDescriptor::GetColorSpaceType() const { return m_ColorSpaceType; }

int ColorSpaceDescriptor::SetColorSpaceType(int type) {
  m_ColorSpaceType = type;
  return 0;
}

int ColorSpaceDescriptor::GetColorReferenceFlag() const { return m_ColorReferenceFlag; }

int ColorSpaceDescriptor::SetColorReferenceFlag(int flag) {
  m_ColorReferenceFlag = flag;
  return 0;
}

// Nine floats, row by row: element (row, column) is at 3 * row + column. Writes through the
// pointer change the descriptor itself.
float* ColorSpaceDescriptor::GetColorTransformMatrix() { return &m_ColorTransformMatrix[0][0]; }

float ColorSpaceDescriptor::GetMatrixElement(unsigned row, unsigned column) const {
  // The indices are unsigned, so a negative argument arrives as a huge value and is refused here
  // too.
  if (row >= kMatrixSize || column >= kMatrixSize) return -1.0f;
  return m_ColorTransformMatrix[row][column];
}

int ColorSpaceDescriptor::SetMatrixElement(unsigned row, unsigned column, float value) {
  if (row >= kMatrixSize || column >= kMatrixSize) return -1;
  m_ColorTransformMatrix[row][column] = value;
  return 0;
}

}  // namespace Tarn
