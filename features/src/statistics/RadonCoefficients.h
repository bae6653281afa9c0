#pragma once

#include "Tasks.h"

// Projections of the grey image along 0, 45, 90 and 135 degrees (every
// pixel split into four sub-pixels), each summarised by a 3-bin histogram
// of its values: 12 counts, in the angle order 0, 135, 45, 90.
class RadonCoefficients : public FeatureAlgorithm {
 public:
  RadonCoefficients() : FeatureAlgorithm("Radon Coefficients", 12) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
