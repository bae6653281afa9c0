/*
 * Computes the histogram in two steps: calculate provides the result buffer, and
 * chebyshev_histogram transforms the image into a temporary matrix and bins its coefficients
 * there.
 */
#include "textures/ChebyshevCoefficients.h"

#include <algorithm>
#include <cstdint>

#include "ChebyshevTransform.h"
#include "cmatrix.h"

namespace {

constexpr std::uint32_t largest_order = 20;
constexpr std::uint16_t bin_count = 32;
constexpr bool use_bit_range = false;  // the bins span the coefficients' own minimum and maximum

}  // namespace

std::vector<double> ChebyshevCoefficients::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  image.chebyshev_histogram(result.data());
  return result;
}

void ImageMatrix::chebyshev_histogram(double* values) const {
  // The shorter side caps the order: 15 x 40 pixels give 15, 300 x 200 give 20.
  const std::uint32_t N = std::min(std::min(width, height), largest_order);
  ImageMatrix coefficients;
  chebyshev_transform(coefficients, *this, N);
  coefficients.grey_histogram(values, bin_count, use_bit_range, RunningStats());
}
