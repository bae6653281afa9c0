#pragma once

#include "Tasks.h"

// Not yet implemented: 48 zeros.
class CombFirstFourMoments : public FeatureAlgorithm {
 public:
  CombFirstFourMoments() : FeatureAlgorithm("Comb Moments", 48) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
