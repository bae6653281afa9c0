#pragma once

#include "Tasks.h"

// Tamura's coarseness (with a three-bin histogram of the best window level),
// contrast and directionality of the image normalised by its maximum.
class TamuraTextures : public FeatureAlgorithm {
 public:
  TamuraTextures() : FeatureAlgorithm("Tamura Textures", 6) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
  bool reads_input_statistics() const override { return true; }
};
