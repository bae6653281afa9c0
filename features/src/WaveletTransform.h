#pragma once

#include "Tasks.h"

// One level of the two-dimensional Symlet-5 decomposition of the grey
// plane: the four sub-bands side by side in an image of
// 2 * ((W + 9) / 2) x 2 * ((H + 9) / 2) pixels, the approximation in the
// bottom-right quadrant and the diagonal detail in the top-left one.
class WaveletTransform : public ImageTransform {
 public:
  WaveletTransform() : ImageTransform("Wavelet") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
  bool reads_input_statistics() const override { return false; }
};
