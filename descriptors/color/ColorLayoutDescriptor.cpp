/*
 * Keeps each coefficient count equal to the length of its array, the two chrominance arrays
 * sharing one count. A change of count discards the old coefficients and may move the array, so
 * pointers from the getters must be fetched again afterwards.
 */
#include "color/ColorLayoutDescriptor.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "suite/host_call.hpp"

namespace Tarn {

namespace {

constexpr int kAllowedCoefficientNumbers[] = {3, 6, 10, 15, 21, 28, 64};

bool isAllowedNumber(int n) {
  return std::find(std::begin(kAllowedCoefficientNumbers), std::end(kAllowedCoefficientNumbers), n) !=
         std::end(kAllowedCoefficientNumbers);
}

std::vector<int> zeros(int n) {
  // Checked first because the cast below would turn a negative length into a huge one.
  if (n < 0) suite::throw_bad_allocation();
  return suite::with_documented_bad_alloc([n] { return std::vector<int>(static_cast<std::size_t>(n), 0); });
}

}  // namespace

ColorLayoutDescriptor::ColorLayoutDescriptor(int numberOfYCoeff, int numberOfCCoeff)
    : m_NumberOfYCoeff(numberOfYCoeff),
      m_NumberOfCCoeff(numberOfCCoeff),
      m_YCoeff(zeros(numberOfYCoeff)),
      m_CbCoeff(zeros(numberOfCCoeff)),
      m_CrCoeff(zeros(numberOfCCoeff)) {}

void ColorLayoutDescriptor::SetNumberOfYCoeff(int n) {
  if (n == m_NumberOfYCoeff) return;
  if (!isAllowedNumber(n)) {
    std::fprintf(stderr, "Invalid Number of Y Coeff. [%d]\n", n);
    return;
  }
  m_YCoeff = zeros(n);
  m_NumberOfYCoeff = n;
}

void ColorLayoutDescriptor::SetNumberOfCCoeff(int n) {
  if (n == m_NumberOfCCoeff) return;
  if (!isAllowedNumber(n)) {
    std::fprintf(stderr, "Invalid Number of C Coeff. [%d]\n", n);
    return;
  }
  // Both arrays exist before either is swapped in, so a failed allocation leaves count and
  // coefficients as they were.
  std::vector<int> cb = zeros(n);
  std::vector<int> cr = zeros(n);
  m_CbCoeff.swap(cb);
  m_CrCoeff.swap(cr);
  m_NumberOfCCoeff = n;
}

}  // namespace Tarn
