#pragma once

#include "Tasks.h"

// Not yet implemented: 34 zeros.
class ObjectFeatures : public FeatureAlgorithm {
 public:
  ObjectFeatures() : FeatureAlgorithm("Otsu Object Features", 34) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
