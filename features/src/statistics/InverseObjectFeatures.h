#pragma once

#include "Tasks.h"

// Not yet implemented: 34 zeros.
class InverseObjectFeatures : public FeatureAlgorithm {
 public:
  InverseObjectFeatures() : FeatureAlgorithm("Inverse-Otsu Object Features", 34) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
