#include "InverseObjectFeatures.h"

#include "cmatrix.h"

std::vector<double> InverseObjectFeatures::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  (void)image;
  return result;
}
