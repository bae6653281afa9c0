#pragma once

#include "Tasks.h"

// Not yet implemented: 24 zeros.
class MultiscaleHistograms : public FeatureAlgorithm {
 public:
  MultiscaleHistograms() : FeatureAlgorithm("Multiscale Histograms", 24) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
