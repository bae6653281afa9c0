#pragma once

#include "Tasks.h"

// Not yet implemented: a sealed image of zeros of the input's size.
class WaveletTransform : public ImageTransform {
 public:
  WaveletTransform() : ImageTransform("Wavelet") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
};
