// Reference in the tests: features/tests/fourier_test.cpp, dft_magnitude (docs/design.md).
#include "FourierTransform.h"

#include <fftw3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cmatrix.h"
#include "kernels/OddLengthTransform.h"
#include "suite/fftw_resources.hpp"

// The transform runs in the output plane itself. Image rows are transformed
// two at a time, as the real and imaginary parts of one complex row, and
// stored in halfcomplex order (real parts of x frequencies 0 .. W / 2, then
// imaginary parts from (W - 1) / 2 down to 1), which fits the plane's row
// width exactly. Then, for a narrow strip of x frequencies at a time, the
// complex columns are gathered into a small cache-resident buffer,
// transformed along y and written back as magnitudes into the columns they
// came from. Only x frequencies up to W / 2 are computed; the others follow
// from conjugate symmetry, |F(x, y)| = |F(W - x, H - y)|. Short last
// batches are padded with zeros, so that each size needs two transforms
// only (OddLengthTransform, with FFTW's estimated plans: the same bits on
// every run). Rows and columns are placed in the order their transforms
// work in (Rader's and Good-Thomas' permutations), which spares those two
// passes over the data.
namespace {

// x frequencies per strip: two cache lines of each row on either side, so
// that the walks down the columns are few.
constexpr std::uint32_t strip_width = 16;
// Complex rows (image row pairs) per batch.
constexpr std::uint32_t batch_pairs = 4;

// count complex sequences of length n, one after the other, and their
// forward transforms. A batch whose transforms are only read for their
// magnitudes may leave them multiplied by a phase factor of its choosing.
class Batch {
 public:
  using Read = OddLengthTransform::Read;
  using Placement = OddLengthTransform::Placement;
  Batch(std::uint32_t c, std::uint32_t n, Read read, Placement placement = Placement::natural)
      : count(c),
        length(n),
        input_(suite::fftw_array<fftw_complex>(std::size_t{c} * n)),
        spectrum_(suite::fftw_array<fftw_complex>(std::size_t{c} * n)),
        transform_(c, n, input_.get(), spectrum_.get(), read, placement) {}

  fftw_complex* sequence(std::uint32_t k) { return input_.get() + std::size_t{k} * length; }
  const fftw_complex* transform(std::uint32_t k) const { return spectrum_.get() + std::size_t{k} * length; }
  void execute() { transform_.execute(); }
  // Where x(j) goes in a sequence and X(k) is found in a transform, when not
  // at j and k.
  const std::vector<std::uint32_t>& input_positions() const { return transform_.input_positions(); }
  const std::vector<std::uint32_t>& output_positions() const { return transform_.output_positions(); }

  const std::uint32_t count, length;

 private:
  suite::FftwArray<fftw_complex> input_, spectrum_;
  OddLengthTransform transform_;
};

// The positions of a batch's x(j) or X(k): j itself, or a table entry.
struct Natural {
  std::uint32_t operator()(std::uint32_t j) const { return j; }
};
struct Tabled {
  const std::uint32_t* table;
  std::uint32_t operator()(std::uint32_t j) const { return table[j]; }
};

template <class Position>
void load_row_pair(const double* re, const double* im, std::uint32_t W, Position at, fftw_complex* z) {
  for (std::uint32_t x = 0; x < W; ++x) {
    fftw_complex& c = z[at(x)];
    c[0] = re ? re[x] : 0.0;
    c[1] = im ? im[x] : 0.0;
  }
}

// Rows y0 .. y0 + rows - 1 (rows <= 2 * batch.count) into the batch, two to
// a complex row; what is left over is zero.
void load_row_pairs(const double* image, std::uint32_t W, std::uint32_t y0, std::uint32_t rows,
                    Batch& batch) {
  const std::vector<std::uint32_t>& positions = batch.input_positions();
  for (std::uint32_t k = 0; k < batch.count; ++k) {
    fftw_complex* z = batch.sequence(k);
    const std::uint32_t re_row = 2 * k, im_row = 2 * k + 1;
    const double* re = re_row < rows ? image + std::size_t{y0 + re_row} * W : nullptr;
    const double* im = im_row < rows ? image + std::size_t{y0 + im_row} * W : nullptr;
    if (positions.empty()) {
      load_row_pair(re, im, W, Natural{}, z);
    } else {
      load_row_pair(re, im, W, Tabled{positions.data()}, z);
    }
  }
}

template <class Position>
void store_row_pair(const fftw_complex* Z, std::uint32_t W, Position at, double* a, double* b) {
  a[0] = Z[at(0)][0];
  if (b) b[0] = Z[at(0)][1];
  for (std::uint32_t u = 1; 2 * u <= W; ++u) {
    const fftw_complex &p = Z[at(u)], &q = Z[at(W - u)];
    a[u] = 0.5 * (p[0] + q[0]);
    if (b) b[u] = 0.5 * (p[1] + q[1]);
    if (2 * u == W) break;
    a[W - u] = 0.5 * (p[1] - q[1]);
    if (b) b[W - u] = 0.5 * (q[0] - p[0]);
  }
}

// Z = A + iB for real rows a, b: A(u) = (Z(u) + conj Z(W - u)) / 2 and
// B(u) = (Z(u) - conj Z(W - u)) / 2i, stored in halfcomplex order.
void store_row_pairs(const Batch& batch, std::uint32_t rows, double* plane_rows, std::uint32_t W) {
  const std::vector<std::uint32_t>& positions = batch.output_positions();
  for (std::uint32_t k = 0; 2 * k < rows; ++k) {
    const fftw_complex* Z = batch.transform(k);
    double* a = plane_rows + std::size_t{2 * k} * W;
    double* b = 2 * k + 1 < rows ? a + W : nullptr;
    if (positions.empty()) {
      store_row_pair(Z, W, Natural{}, a, b);
    } else {
      store_row_pair(Z, W, Tabled{positions.data()}, a, b);
    }
  }
}

// The plane's halfcomplex rows hold, for x frequency u, the column
// z(y) = re(y, u) + i im(y, W - u); im is absent for u = 0 and u = W / 2.
// Columns past W / 2 are zero.
void gather_columns(const double* plane, std::uint32_t W, std::uint32_t H, std::uint32_t u0, Batch& strip) {
  const std::uint32_t w = W / 2 + 1;
  const std::vector<std::uint32_t>& positions = strip.input_positions();
  for (std::uint32_t y = 0; y < H; ++y) {
    const double* row = plane + std::size_t{y} * W;
    const std::uint32_t at = positions.empty() ? y : positions[y];
    for (std::uint32_t k = 0; k < strip.count; ++k) {
      const std::uint32_t u = u0 + k;
      fftw_complex& z = strip.sequence(k)[at];
      z[0] = u < w ? row[u] : 0.0;
      z[1] = u != 0 && 2 * u < W ? row[W - u] : 0.0;
    }
  }
}

// sqrt(re^2 + im^2), several at a time where the vector unit allows: square
// roots round correctly in every width, so the bits are the scalar ones.
void compute_magnitudes(const Batch& strip, std::uint32_t count, double* magnitudes) {
  static const bool wide = OddLengthTransform::has_wide_vectors();
  OddLengthTransform::magnitudes(strip.transform(0), std::size_t{count} * strip.length, magnitudes, wide);
}

// Rows y < h of columns u and W - u: |F(u, y)| and |F(W - u, y)| = |F(u, H - y)|.
void scatter_magnitudes(const double* magnitudes, const std::uint32_t* positions, std::uint32_t count,
                        std::uint32_t u0, double* plane, std::uint32_t W, std::uint32_t H, std::uint32_t h) {
  const std::uint32_t w = W / 2 + 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    double* row = plane + std::size_t{y} * W;
    const std::uint32_t mirrored_y = y == 0 ? 0 : H - y;
    const std::uint32_t at = positions ? positions[y] : y,
                        mirrored_at = positions ? positions[mirrored_y] : mirrored_y;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t u = u0 + k;
      const double* m = magnitudes + std::size_t{k} * H;
      row[u] = m[at];
      if (u != 0 && W - u >= w) row[W - u] = m[mirrored_at];
    }
  }
}

// Columns u < W / 2 + 1 of the plane's halfcomplex rows through the strip,
// back as magnitudes. The transforms' frequency y is at positions[y] if any.
void transform_columns(double* plane, std::uint32_t W, std::uint32_t H, Batch& strip, double* magnitudes) {
  const std::uint32_t h = H / 2 + 1, w = W / 2 + 1;
  const std::vector<std::uint32_t>& positions = strip.output_positions();
  gather_columns(plane, W, H, 0, strip);
  for (std::uint32_t u0 = 0; u0 < w; u0 += strip.count) {
    const std::uint32_t count = std::min(strip.count, w - u0);
    strip.execute();
    compute_magnitudes(strip, count, magnitudes);
    if (u0 + strip.count < w) gather_columns(plane, W, H, u0 + strip.count, strip);
    scatter_magnitudes(magnitudes, positions.empty() ? nullptr : positions.data(), count, u0, plane, W, H, h);
  }
}

// The statistics of a spectrum see the values in the order in which they
// were first computed: rows y <= H / 2 column by column, then the mirrored
// rows' first column, then the other mirrored values row after row. They are
// a chain of dependent divisions, as costly as the transform at 512 x 512,
// and many families never read them, so they are counted when first asked
// for. The chain leaves time enough to walk down the columns directly.
// Counted into a local record, which the compiler can keep in registers.
void count_spectrum_stats(const double* plane, std::uint32_t W, std::uint32_t H, RunningStats& counted) {
  const std::uint32_t h = H / 2 + 1;
  RunningStats stats;
  for (std::uint32_t x = 0; x < W; ++x)
    for (std::uint32_t y = 0; y < h; ++y) stats.push(plane[std::size_t{y} * W + x]);
  for (std::uint32_t y = h; y < H; ++y) stats.push(plane[std::size_t{y} * W]);
  for (std::uint32_t y = h; y < H; ++y)
    for (std::uint32_t x = 1; x < W; ++x) stats.push(plane[std::size_t{y} * W + x]);
  counted = stats;
}

// out, with in's metadata, receives the magnitudes of the image, which may be
// out's own grey plane: each batch of rows is read before it is written.
void magnitude_spectrum(const double* image, ImageMatrix& out) {
  const std::uint32_t W = out.width, H = out.height;
  const std::uint32_t h = H / 2 + 1, w = W / 2 + 1;
  if (std::size_t{W} * H == 0) {
    out.allocate(W, H);
    out.writable_grey();
    out._is_pix_writeable = false;
    return;
  }

  // Every working buffer and plan before the output plane.
  Batch row_pairs(std::min(batch_pairs, (H + 1) / 2), W, Batch::Read::spectrum, Batch::Placement::permuted);
  Batch strip(std::min(strip_width, w), H, Batch::Read::magnitudes, Batch::Placement::permuted);
  auto magnitudes = suite::fftw_array<double>(std::size_t{strip.count} * H);
  out.allocate(W, H);
  double* plane = out.writable_grey().data();
  if (!image) image = plane;
  const std::uint32_t batch_rows = 2 * row_pairs.count;
  for (std::uint32_t y0 = 0; y0 < H; y0 += batch_rows) {
    const std::uint32_t rows = std::min(batch_rows, H - y0);
    load_row_pairs(image, W, y0, rows, row_pairs);
    row_pairs.execute();
    store_row_pairs(row_pairs, rows, plane + std::size_t{y0} * W, W);
  }

  transform_columns(plane, W, H, strip, magnitudes.get());

  // A real image's transform is conjugate-symmetric: |F(x, y)| = |F(-x, -y)|.
  for (std::uint32_t y = h; y < H; ++y) {
    double* row = plane + std::size_t{y} * W;
    const double* mirror = plane + std::size_t{H - y} * W;
    row[0] = mirror[0];
    for (std::uint32_t x = 1; x < W; ++x) row[x] = mirror[W - x];
  }
  out.count_stats_later(count_spectrum_stats);
  out._is_pix_writeable = false;
}

}  // namespace

void FourierTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  announce();
  out.copy_metadata(in);
  magnitude_spectrum(in.grey_plane.data(), out);
}

void FourierTransform::execute_consuming(ImageMatrix& in, ImageMatrix& out) const {
  announce();
  out.copy_metadata(in);
  out.take_grey_plane(in);
  magnitude_spectrum(nullptr, out);
}
