// Reference in the tests: features/tests/edge_transform_test.cpp, literal_edges (docs/design.md).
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

// The pixel takes h when v < h, else v.
double edge_value(double v, double h) { return v < h ? h : v; }

// One output row: v, the larger vertical step, where the row has rows above
// and below (Vertical), 0 otherwise; h, the larger horizontal step, where the
// pixel has a left and a right neighbour, 0 otherwise.
template <bool Vertical>
void edge_row(const double* above, const double* row, const double* below, std::uint32_t W, double* out) {
  const auto v_at = [&](std::uint32_t x) { return Vertical ? larger_step(above[x], row[x], below[x]) : 0.0; };
  if (W == 0) return;
  out[0] = edge_value(v_at(0), 0);
  for (std::uint32_t x = 1; x + 1 < W; ++x)
    out[x] = edge_value(v_at(x), larger_step(row[x - 1], row[x], row[x + 1]));
  if (W > 1) out[W - 1] = edge_value(v_at(W - 1), 0);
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
  for (std::uint32_t y = 0; y < H; ++y) {
    const double* row = p + std::size_t{y} * W;
    double* out_row = q + std::size_t{y} * W;
    if (y > 0 && y + 1 < H) {
      edge_row<true>(row - W, row, row + W, W, out_row);
    } else {
      edge_row<false>(nullptr, row, nullptr, W, out_row);
    }
  }
  // The statistics are counted when a reader asks for them, row after row.
  out._is_pix_writeable = false;
}
