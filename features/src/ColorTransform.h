#pragma once

#include "Tasks.h"

// Not yet implemented: a sealed image of zeros of the input's size.
class ColorTransform : public ImageTransform {
 public:
  ColorTransform() : ImageTransform("Color") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
};
