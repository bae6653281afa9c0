#pragma once

#include "Tasks.h"

// Edge area, direction histogram and its homogeneity, and first-order
// statistics of the Prewitt gradient magnitude and direction.
class EdgeFeatures : public FeatureAlgorithm {
 public:
  EdgeFeatures() : FeatureAlgorithm("Edge Features", 28) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
