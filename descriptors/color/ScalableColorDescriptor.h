// Scalable colour: Haar coefficients of a 256-bin HSV histogram, offset and
// clipped per coefficient, in the fixed coefficient order.
#pragma once

#include <vector>

namespace Tarn {

class ScalableColorDescriptor {
 public:
  static constexpr unsigned kMaxCoefficients = 256;

  ScalableColorDescriptor() = default;
  virtual ~ScalableColorDescriptor() = default;

  unsigned GetNumberOfCoefficients() const { return static_cast<unsigned>(m_Coefficients.size()); }
  // A different n replaces coefficients and signs by n zeros; the same n
  // keeps them. Raises suite::bad_allocation when n zeros do not fit.
  void SetNumberOfCoefficients(unsigned n);

  // -1 at or beyond the number of coefficients.
  int GetCoefficient(unsigned index) const;
  // Ignored at or beyond the number of coefficients.
  void SetCoefficient(unsigned index, int value);
  // 1 for a coefficient >= 0, else 0; -1 at or beyond the number of coefficients.
  int GetCoefficientSign(unsigned index) const;
  void SetCoefficientSign(unsigned index, int sign);

  int GetNumberOfBitplanesDiscarded() const { return m_NumberOfBitplanesDiscarded; }
  void SetNumberOfBitplanesDiscarded(int n) { m_NumberOfBitplanesDiscarded = n; }

 private:
  std::vector<int> m_Coefficients;
  std::vector<int> m_Signs;
  int m_NumberOfBitplanesDiscarded = 0;
};

}  // namespace Tarn
