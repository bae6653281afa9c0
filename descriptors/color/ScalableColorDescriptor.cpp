/*
 * Gives bounds-checked access to two parallel vectors, values and signs, that are resized
 * together. Storing a coefficient leaves its sign alone, so the caller sets both.
 */
#include "color/ScalableColorDescriptor.h"

#include <new>

#include "suite/host_call.hpp"

namespace Tarn {

void ScalableColorDescriptor::SetNumberOfCoefficients(unsigned n) {
  if (n == GetNumberOfCoefficients()) return;
  suite::with_documented_bad_alloc([&] {
    // Both new vectors are built before either swap, so a failed allocation leaves the old
    // contents and their equal lengths intact.
    std::vector<int> coefficients(n, 0);
    std::vector<int> signs(n, 0);
    m_Coefficients.swap(coefficients);
    m_Signs.swap(signs);
  });
}

int ScalableColorDescriptor::GetCoefficient(unsigned index) const {
  return index < m_Coefficients.size() ? m_Coefficients[index] : -1;
}

void ScalableColorDescriptor::SetCoefficient(unsigned index, int value) {
  if (index < m_Coefficients.size()) m_Coefficients[index] = value;
}

int ScalableColorDescriptor::GetCoefficientSign(unsigned index) const {
  return index < m_Signs.size() ? m_Signs[index] : -1;
}

void ScalableColorDescriptor::SetCoefficientSign(unsigned index, int sign) {
  if (index < m_Signs.size()) m_Signs[index] = sign;
}

}  // namespace Tarn
