#pragma once

#include "Tasks.h"

// Not yet implemented: 6 zeros.
class TamuraTextures : public FeatureAlgorithm {
 public:
  TamuraTextures() : FeatureAlgorithm("Tamura Textures", 6) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
