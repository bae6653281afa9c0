#pragma once

#include "Tasks.h"

// The Gini coefficient of the positive grey values.
class GiniCoefficient : public FeatureAlgorithm {
 public:
  GiniCoefficient() : FeatureAlgorithm("Gini Coefficient", 1) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
