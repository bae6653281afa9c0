#pragma once

#include "Tasks.h"

// Magnitude of the two-dimensional DFT, same size, zero frequency at (0, 0),
// neither normalised nor re-centred.
class FourierTransform : public ImageTransform {
 public:
  FourierTransform() : ImageTransform("Fourier") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
  bool reads_input_statistics() const override { return false; }
  // Computes in the input's grey plane, which it takes over.
  void execute_consuming(ImageMatrix& in, ImageMatrix& out) const override;
};
