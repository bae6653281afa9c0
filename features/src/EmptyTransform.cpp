#include "EmptyTransform.h"

#include <iostream>

#include "cmatrix.h"

void EmptyTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  if (verbosity > 3) std::cout << name << " transform." << std::endl;
  out.copy_metadata(in);
  // out is sealed below, so only a later writer of in could tell a shared
  // plane from a copy, and that writer copies first.
  out.share_planes(in);
  out._is_pix_writeable = false;
}
