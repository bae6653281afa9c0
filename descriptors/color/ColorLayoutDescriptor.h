// Colour layout: quantised DCT coefficients, in zigzag order, of the 8 x 8
// block averages of an image in YCbCr.
#pragma once

#include <vector>

namespace Tarn {

class ColorLayoutDescriptor {
 public:
  // Zero-filled arrays of the given lengths, stored as given (the setters'
  // list does not apply). A negative length raises suite::bad_allocation.
  ColorLayoutDescriptor(int numberOfYCoeff, int numberOfCCoeff);
  virtual ~ColorLayoutDescriptor() = default;

  int GetNumberOfYCoeff() const { return m_NumberOfYCoeff; }
  int GetNumberOfCCoeff() const { return m_NumberOfCCoeff; }
  // n of 3, 6, 10, 15, 21, 28 or 64 replaces the array (both chrominance
  // arrays for C) by n zeros; the current number leaves it alone; any other n
  // changes nothing and writes "Invalid Number of Y Coeff. [n]" (or C) to
  // standard error.
  void SetNumberOfYCoeff(int n);
  void SetNumberOfCCoeff(int n);

  int* GetYCoeff() { return m_YCoeff.data(); }
  int* GetCbCoeff() { return m_CbCoeff.data(); }
  int* GetCrCoeff() { return m_CrCoeff.data(); }
  const int* GetYCoeff() const { return m_YCoeff.data(); }
  const int* GetCbCoeff() const { return m_CbCoeff.data(); }
  const int* GetCrCoeff() const { return m_CrCoeff.data(); }

 private:
  int m_NumberOfYCoeff;
  int m_NumberOfCCoeff;
  std::vector<int> m_YCoeff;
  std::vector<int> m_CbCoeff;
  std::vector<int> m_CrCoeff;
};

}  // namespace Tarn
