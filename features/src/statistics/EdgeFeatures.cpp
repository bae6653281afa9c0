#include "EdgeFeatures.h"

#include "cmatrix.h"

std::vector<double> EdgeFeatures::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  (void)image;
  return result;
}
