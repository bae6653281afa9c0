// The 32-bin histogram of an image's two-dimensional Chebyshev coefficients
// up to order 20 (the smaller side, for smaller images).
#pragma once

#include <vector>

#include "Tasks.h"

class ChebyshevCoefficients : public FeatureAlgorithm {
 public:
  ChebyshevCoefficients() : FeatureAlgorithm("Chebyshev Coefficients", 32) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
