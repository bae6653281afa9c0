// The common frame of the transforms that turn the colour plane into grey
// levels.
#pragma once

#include <algorithm>
#include <functional>

#include "cmatrix.h"

// True when the image has a colour plane of its own size to read.
inline bool has_own_hsv_plane(const ImageMatrix& image) {
  return image.hsv_plane.data() && image.hsv_plane.rows() == static_cast<Eigen::Index>(image.height) &&
         image.hsv_plane.cols() == static_cast<Eigen::Index>(image.width);
}

// out becomes a grey-only image of in's size holding grey_of(p) for every
// colour pixel p, then is sealed; its statistics are counted on demand, row
// after row. An input without
// a colour plane of its own size (a grey image, or the result of another
// transform) gives zeros.
template <class GreyOf>
void colour_to_grey(const ImageMatrix& in, ImageMatrix& out, GreyOf grey_of) {
  out.copy_metadata(in);
  out.plane_mode = PLANES_GREY;
  out.allocate(in.width, in.height);
  pixDataMat& grey = out.writable_grey();
  double* g = grey.data();
  const auto n = static_cast<std::size_t>(grey.size());
  if (has_own_hsv_plane(in)) {
    const HSVPixel* p = in.hsv_plane.data();
    for (std::size_t i = 0; i < n; ++i) g[i] = grey_of(p[i]);
  } else {
    std::fill_n(g, n, 0.0);
  }
  out._is_pix_writeable = false;
}
