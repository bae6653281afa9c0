#include "GaborTextures.h"

#include "cmatrix.h"

std::vector<double> GaborTextures::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  image.gabor_textures(result.data());
  return result;
}

void ImageMatrix::gabor_textures(double*) const {}
