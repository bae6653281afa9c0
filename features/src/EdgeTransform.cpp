#include "EdgeTransform.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cmatrix.h"

namespace {

// The larger of the steps from centre to its two neighbours; the second
// when they are equal (or unordered).
double larger_step(double before, double centre, double after) {
  const double a = std::fabs(centre - before), b = std::fabs(centre - after);
  return a > b ? a : b;
}

}  // namespace

void EdgeTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  announce();
  const std::uint32_t W = in.width, H = in.height;
  out.copy_metadata(in);
  out.allocate(W, H);
  pixDataMat& grey = out.writable_grey();
  const double* p = in.grey_plane.data();
  double* q = grey.data();
  // A local copy: through the image the statistics would be reloaded after
  // every pixel store, which could alias them.
  RunningStats stats = out.pixel_stats;
  for (std::uint32_t y = 0; y < H; ++y) {
    const double* row = p + std::size_t{y} * W;
    double* out_row = q + std::size_t{y} * W;
    const bool vertical = y > 0 && y + 1 < H;
    const double* above = vertical ? row - W : row;
    const double* below = vertical ? row + W : row;
    for (std::uint32_t x = 0; x < W; ++x) {
      const double v = vertical ? larger_step(above[x], row[x], below[x]) : 0;
      const double h = x > 0 && x + 1 < W ? larger_step(row[x - 1], row[x], row[x + 1]) : 0;
      out_row[x] = stats.push(v < h ? h : v);
    }
  }
  out.pixel_stats = stats;
  out._is_pix_writeable = false;
}
