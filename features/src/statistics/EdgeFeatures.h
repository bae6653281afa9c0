#pragma once

#include "Tasks.h"

// Not yet implemented: 28 zeros.
class EdgeFeatures : public FeatureAlgorithm {
 public:
  EdgeFeatures() : FeatureAlgorithm("Edge Features", 28) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
