#pragma once

#include "Tasks.h"

// The fraction of pixels in each of the 19 fuzzy colour classes (positions
// 1 ... 19; position 0 belongs to no class).
class ColorHistogram : public FeatureAlgorithm {
 public:
  ColorHistogram() : FeatureAlgorithm("Color Histogram", 20) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
