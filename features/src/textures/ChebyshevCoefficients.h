#pragma once

#include "Tasks.h"

// Not yet implemented: 32 zeros.
class ChebyshevCoefficients : public FeatureAlgorithm {
 public:
  ChebyshevCoefficients() : FeatureAlgorithm("Chebyshev Coefficients", 32) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
