#include "TamuraTextures.h"

#include "cmatrix.h"

std::vector<double> TamuraTextures::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  image.tamura_textures(result.data());
  return result;
}

void ImageMatrix::tamura_textures(double*) const {}

void ImageMatrix::convolve(const Eigen::MatrixXd&) {}
