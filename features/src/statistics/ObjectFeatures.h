#pragma once

#include "Tasks.h"

// The 8-connected objects above Otsu's threshold: their number, the Euler
// number, the foreground centroid, and the spread of the object areas and
// of the distances of the object centroids from the foreground centroid.
class ObjectFeatures : public FeatureAlgorithm {
 public:
  ObjectFeatures() : FeatureAlgorithm("Otsu Object Features", 34) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
  bool reads_input_statistics() const override { return true; }
};
