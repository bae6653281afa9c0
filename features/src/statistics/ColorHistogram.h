#pragma once

#include "Tasks.h"

// Not yet implemented: 20 zeros.
class ColorHistogram : public FeatureAlgorithm {
 public:
  ColorHistogram() : FeatureAlgorithm("Color Histogram", 20) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
