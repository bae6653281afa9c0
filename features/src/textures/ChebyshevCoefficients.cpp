#include "ChebyshevCoefficients.h"

#include "cmatrix.h"

std::vector<double> ChebyshevCoefficients::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  image.chebyshev_histogram(result.data());
  return result;
}

void ImageMatrix::chebyshev_histogram(double*) const {}
