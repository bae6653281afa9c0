#include "MultiscaleHistograms.h"

#include "cmatrix.h"

std::vector<double> MultiscaleHistograms::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  image.multiscale_histogram(result.data());
  return result;
}

void ImageMatrix::multiscale_histogram(double*) const {}
