#pragma once

#include "Tasks.h"

// Not yet implemented: a sealed image of zeros of the input's size.
class EdgeTransform : public ImageTransform {
 public:
  EdgeTransform() : ImageTransform("Edge") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
};
