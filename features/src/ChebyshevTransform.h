#pragma once

#include "Tasks.h"

// Not yet implemented: a sealed image of zeros of the input's size.
class ChebyshevTransform : public ImageTransform {
 public:
  ChebyshevTransform() : ImageTransform("Chebyshev") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
};
