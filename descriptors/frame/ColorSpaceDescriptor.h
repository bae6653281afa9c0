// The colour space of a dominant colour descriptor: a type code, a
// reference flag and a 3 x 3 transform matrix.
#pragma once

namespace Tarn {

class ColorSpaceDescriptor {
 public:
  ColorSpaceDescriptor() = default;
  virtual ~ColorSpaceDescriptor() = default;

  virtual int GetColorSpaceType() const;
  virtual int SetColorSpaceType(int type);
  virtual int GetColorReferenceFlag() const;
  virtual int SetColorReferenceFlag(int flag);
  virtual float* GetColorTransformMatrix();
  // -1.0 when row or column is beyond 2.
  virtual float GetMatrixElement(unsigned row, unsigned column) const;
  // -1, storing nothing, when row or column is beyond 2; else 0.
  virtual int SetMatrixElement(unsigned row, unsigned column, float value);

 private:
  int m_ColorSpaceType = 0;
  int m_ColorReferenceFlag = 0;
  float m_ColorTransformMatrix[3][3] = {};
};

}  // namespace Tarn
