#pragma once

#include "Tasks.h"

// Histograms of the grey plane with 3, 5, 7 and 9 bins over the image's own
// value range, concatenated (24 values) and divided by the largest count.
class MultiscaleHistograms : public FeatureAlgorithm {
 public:
  MultiscaleHistograms() : FeatureAlgorithm("Multiscale Histograms", 24) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
  bool reads_input_statistics() const override { return true; }
};
