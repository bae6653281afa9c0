#pragma once

#include "Tasks.h"

// Every pixel's hue (0-240 scale) as its grey level; the result has no
// colour plane.
class HueTransform : public ImageTransform {
 public:
  HueTransform() : ImageTransform("Hue") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
  bool reads_input_statistics() const override { return false; }
};
