#include "textures/ZernikeCoefficients.h"

#include "textures/zernike/zernike.h"

namespace {

// 0 selects the routine's defaults: order 15, disc radius the smaller side.
constexpr double default_order = 0.0;
constexpr double default_radius = 0.0;

}  // namespace

std::vector<double> ZernikeCoefficients::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  int written = 0;
  computeZernikeMoments(image, default_order, default_radius, result.data(), written);
  return result;
}
