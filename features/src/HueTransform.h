#pragma once

#include "Tasks.h"

// Not yet implemented: a sealed image of zeros of the input's size.
class HueTransform : public ImageTransform {
 public:
  HueTransform() : ImageTransform("Hue") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
};
