#pragma once

#include "Tasks.h"

// Not yet implemented: 32 zeros.
class ChebyshevFourierCoefficients : public FeatureAlgorithm {
 public:
  ChebyshevFourierCoefficients() : FeatureAlgorithm("Chebyshev-Fourier Coefficients", 32) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
