// Magnitudes of the Zernike moments up to order 15 about the intensity
// centroid: 72 rotation-invariant values.
#pragma once

#include <vector>

#include "Tasks.h"

class ZernikeCoefficients : public FeatureAlgorithm {
 public:
  ZernikeCoefficients() : FeatureAlgorithm("Zernike Coefficients", 72) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
