#pragma once

#include "Tasks.h"

// The first four moments of the pixel values along four combs of parallel
// lines (diagonals, anti-diagonals, columns, rows), each moment summarised
// over the lines of a comb by a three-bin histogram: 48 values.
class CombFirstFourMoments : public FeatureAlgorithm {
 public:
  CombFirstFourMoments() : FeatureAlgorithm("Comb Moments", 48) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};
