#pragma once

#include "Tasks.h"

// Duplicates its input: both planes and the statistics.
class EmptyTransform : public ImageTransform {
 public:
  EmptyTransform() : ImageTransform("Empty") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
};
