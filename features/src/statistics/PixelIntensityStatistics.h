#pragma once

#include "Tasks.h"

// The mean, median, standard deviation, minimum and maximum of the grey plane.
class PixelIntensityStatistics : public FeatureAlgorithm {
 public:
  PixelIntensityStatistics() : FeatureAlgorithm("Pixel Intensity Statistics", 5) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
  bool reads_input_statistics() const override { return true; }
};
