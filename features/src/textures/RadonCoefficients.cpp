/*
 * Passes the vector from start_calculation to radon_features, whose empty body leaves its values
 * as they were.
 */
#include "RadonCoefficients.h"

#include "cmatrix.h"

std::vector<double> RadonCoefficients::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  image.radon_features(result.data());
  return result;
}

void ImageMatrix::radon_features(double*) const {}
