#pragma once

#include "Tasks.h"

// The mean absolute difference between pixels k apart, for up to 20 lags k.
class FractalFeatures : public FeatureAlgorithm {
 public:
  FractalFeatures() : FeatureAlgorithm("Fractal Features", 20) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
