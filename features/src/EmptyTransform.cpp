#include "EmptyTransform.h"

#include <iostream>

#include "cmatrix.h"

void EmptyTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  if (verbosity > 3) std::cout << name << " transform." << std::endl;
  out.copy_metadata(in);
  out.copy(in);
  out._is_pix_writeable = false;
}
