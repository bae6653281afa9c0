/*
 * Fits the FeatureAlgorithm interface by giving the base its name and value count.
 */
#pragma once

#include "Tasks.h"

// Not yet implemented: 12 zeros.
class RadonCoefficients : public FeatureAlgorithm {
 public:
  RadonCoefficients() : FeatureAlgorithm("Radon Coefficients", 12) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
