#pragma once

#include "Tasks.h"

// The Otsu object features of the intensity-inverted image, which measure
// dark objects on a bright background.
class InverseObjectFeatures : public FeatureAlgorithm {
 public:
  InverseObjectFeatures() : FeatureAlgorithm("Inverse-Otsu Object Features", 34) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
  bool reads_input_statistics() const override { return true; }
};
