#pragma once

#include "Tasks.h"

// Every pixel's fuzzy colour class k (1 ... 19) as the grey level
// floor(k 255 / 19); the result has no colour plane.
class ColorTransform : public ImageTransform {
 public:
  ColorTransform() : ImageTransform("Color") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
  bool reads_input_statistics() const override { return false; }
};
