#include "HueTransform.h"

#include "cmatrix.h"

void HueTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  announce();
  out.copy_metadata(in);
  out.allocate(in.width, in.height);
  out._is_pix_writeable = false;
}
