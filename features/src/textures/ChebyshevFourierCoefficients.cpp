#include "ChebyshevFourierCoefficients.h"

#include "cmatrix.h"

std::vector<double> ChebyshevFourierCoefficients::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  (void)image;
  return result;
}
