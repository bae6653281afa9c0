#pragma once

#include "Tasks.h"

// Duplicates its input: both planes and the statistics (the planes shared
// until either image is written).
class EmptyTransform : public ImageTransform {
 public:
  EmptyTransform() : ImageTransform("Empty") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
  bool reads_input_statistics() const override { return false; }
  bool passes_statistics_on() const override { return true; }
};
