#pragma once

#include "Tasks.h"

// Not yet implemented: 7 zeros.
class GaborTextures : public FeatureAlgorithm {
 public:
  GaborTextures() : FeatureAlgorithm("Gabor Textures", 7) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
