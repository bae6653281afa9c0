#pragma once

#include "Tasks.h"

// Every pixel becomes its largest absolute step to a direct neighbour, taken
// along the column and along the row only where both neighbours in that
// direction exist; the corners are 0.
class EdgeTransform : public ImageTransform {
 public:
  EdgeTransform() : ImageTransform("Edge") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
  bool reads_input_statistics() const override { return false; }
};
