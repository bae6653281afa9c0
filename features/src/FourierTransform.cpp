#include "FourierTransform.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cmatrix.h"
#include "suite/fftw_resources.hpp"

// The transform runs in the output plane itself: real-to-halfcomplex
// transforms of the contiguous image rows into it, then, for a narrow strip
// of x frequencies at a time, the complex columns gathered into a small
// cache-resident buffer, transformed along y and written back as magnitudes
// into the columns they came from. Only x frequencies up to W / 2 are
// computed; the others follow from conjugate symmetry,
// |F(x, y)| = |F(W - x, H - y)|.
namespace {

// Estimated plans depend only on the sizes, never on timings, so every run
// computes the same bits; they take microseconds to make.
constexpr unsigned planner_flags = FFTW_ESTIMATE;
// x frequencies per strip: one cache line of each row on either side.
constexpr std::uint32_t strip_width = 8;
// Image rows per real-to-complex batch.
constexpr std::uint32_t block_rows = 8;

struct Strip {
  std::uint32_t rows;    // x frequencies
  std::uint32_t length;  // H
  suite::FftwArray<fftw_complex> columns, spectrum;
  suite::FftwArray<double> magnitudes;
  Strip(std::uint32_t r, std::uint32_t H)
      : rows(r),
        length(H),
        columns(suite::fftw_array<fftw_complex>(std::size_t{r} * H)),
        spectrum(suite::fftw_array<fftw_complex>(std::size_t{r} * H)),
        magnitudes(suite::fftw_array<double>(std::size_t{r} * H)) {}
};

// A forward transform of each of the first count rows of the strip.
suite::FftwPlan strip_plan(Strip& strip, std::uint32_t count) {
  const int n = static_cast<int>(strip.length);
  return suite::FftwPlan(fftw_plan_many_dft(1, &n, static_cast<int>(count), strip.columns.get(), nullptr, 1,
                                            n, strip.spectrum.get(), nullptr, 1, n, FFTW_FORWARD,
                                            planner_flags | FFTW_DESTROY_INPUT));
}

// A few image rows at a time: copied into a small buffer, transformed and
// stored into the plane in halfcomplex order (real parts of frequencies
// 0 .. W / 2, then imaginary parts from (W - 1) / 2 down to 1), which fits
// the plane's row width exactly.
struct RowBlock {
  std::uint32_t rows, width;
  suite::FftwArray<double> real;
  suite::FftwArray<fftw_complex> spectrum;
  RowBlock(std::uint32_t r, std::uint32_t W)
      : rows(r),
        width(W),
        real(suite::fftw_array<double>(std::size_t{r} * W)),
        spectrum(suite::fftw_array<fftw_complex>(std::size_t{r} * (W / 2 + 1))) {}
};

suite::FftwPlan row_block_plan(RowBlock& block, std::uint32_t count) {
  const int n = static_cast<int>(block.width);
  return suite::FftwPlan(fftw_plan_many_dft_r2c(1, &n, static_cast<int>(count), block.real.get(), nullptr, 1,
                                                n, block.spectrum.get(), nullptr, 1, n / 2 + 1,
                                                planner_flags | FFTW_DESTROY_INPUT));
}

void store_halfcomplex(const RowBlock& block, std::uint32_t count, double* plane_rows) {
  const std::uint32_t W = block.width, w = W / 2 + 1;
  for (std::uint32_t k = 0; k < count; ++k) {
    const fftw_complex* z = block.spectrum.get() + std::size_t{k} * w;
    double* row = plane_rows + std::size_t{k} * W;
    for (std::uint32_t u = 0; u < w; ++u) row[u] = z[u][0];
    for (std::uint32_t u = 1; 2 * u < W; ++u) row[W - u] = z[u][1];
  }
}

// The plane's halfcomplex rows hold, for x frequency u, the column
// z(y) = re(y, u) + i im(y, W - u); im is absent for u = 0 and u = W / 2.
void gather_columns(const double* plane, std::uint32_t W, std::uint32_t H, std::uint32_t u0, Strip& strip,
                    std::uint32_t count) {
  for (std::uint32_t y = 0; y < H; ++y) {
    const double* row = plane + std::size_t{y} * W;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t u = u0 + k;
      fftw_complex& z = strip.columns[std::size_t{k} * H + y];
      z[0] = row[u];
      z[1] = u != 0 && 2 * u < W ? row[W - u] : 0.0;
    }
  }
}

void compute_magnitudes(Strip& strip, std::uint32_t count) {
  for (std::size_t i = 0, n = std::size_t{count} * strip.length; i < n; ++i) {
    const double re = strip.spectrum[i][0], im = strip.spectrum[i][1];
    strip.magnitudes[i] = std::sqrt(re * re + im * im);
  }
}

// Rows y < h of columns u and W - u: |F(u, y)| and |F(W - u, y)| = |F(u, H - y)|.
void scatter_magnitudes(const Strip& strip, std::uint32_t count, std::uint32_t u0, double* plane,
                        std::uint32_t W, std::uint32_t H, std::uint32_t h) {
  const std::uint32_t w = W / 2 + 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    double* row = plane + std::size_t{y} * W;
    const std::uint32_t mirrored_y = y == 0 ? 0 : H - y;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t u = u0 + k;
      const double* m = strip.magnitudes.get() + std::size_t{k} * H;
      row[u] = m[y];
      if (u != 0 && W - u >= w) row[W - u] = m[mirrored_y];
    }
  }
}

// The statistics of columns u0 .. u1 - 1 of rows 0 .. h - 1, column by
// column, read through a small block so that the plane is walked by rows.
void push_columns(const double* plane, std::uint32_t W, std::uint32_t h, std::uint32_t u0, std::uint32_t u1,
                  double* block, RunningStats& stats) {
  for (std::uint32_t b0 = u0; b0 < u1; b0 += strip_width) {
    const std::uint32_t count = std::min(strip_width, u1 - b0);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t k = 0; k < count; ++k)
        block[std::size_t{k} * h + y] = plane[std::size_t{y} * W + b0 + k];
    for (std::size_t i = 0, n = std::size_t{count} * h; i < n; ++i) stats.push(block[i]);
  }
}

}  // namespace

void FourierTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  announce();
  const std::uint32_t W = in.width, H = in.height;
  const std::uint32_t h = H / 2 + 1, w = W / 2 + 1;
  out.copy_metadata(in);
  if (std::size_t{W} * H == 0) {
    out.allocate(W, H);
    out.writable_grey();
    out._is_pix_writeable = false;
    return;
  }

  // Every working buffer and plan before the output plane.
  Strip strip(std::min(strip_width, w), H);
  const suite::FftwPlan full_strip = strip_plan(strip, strip.rows);
  const std::uint32_t last_width = w % strip.rows;
  const suite::FftwPlan last_strip = strip_plan(strip, last_width == 0 ? strip.rows : last_width);
  RowBlock block(std::min(block_rows, H), W);
  const suite::FftwPlan full_block = row_block_plan(block, block.rows);
  const std::uint32_t last_rows = H % block.rows;
  const suite::FftwPlan last_block = row_block_plan(block, last_rows == 0 ? block.rows : last_rows);
  out.allocate(W, H);
  double* plane = out.writable_grey().data();
  const double* image = in.grey_plane.data();
  for (std::uint32_t y0 = 0; y0 < H; y0 += block.rows) {
    const std::uint32_t count = std::min(block.rows, H - y0);
    std::copy_n(image + std::size_t{y0} * W, std::size_t{count} * W, block.real.get());
    (count == block.rows ? full_block : last_block).execute();
    store_halfcomplex(block, count, plane + std::size_t{y0} * W);
  }

  // Pushed into a local record: stores to the plane could alias the member,
  // which would keep its fields in memory through the loops. The statistics
  // see the computed half column by column (every x, then y < h), then the
  // mirrored rows.
  RunningStats stats;
  for (std::uint32_t u0 = 0; u0 < w; u0 += strip.rows) {
    const std::uint32_t count = std::min(strip.rows, w - u0);
    gather_columns(plane, W, H, u0, strip, count);
    (count == strip.rows ? full_strip : last_strip).execute();
    compute_magnitudes(strip, count);
    for (std::uint32_t k = 0; k < count; ++k)
      for (std::uint32_t y = 0; y < h; ++y) stats.push(strip.magnitudes[std::size_t{k} * H + y]);
    scatter_magnitudes(strip, count, u0, plane, W, H, h);
  }
  push_columns(plane, W, h, w, W, strip.magnitudes.get(), stats);

  // A real image's transform is conjugate-symmetric: |F(x, y)| = |F(-x, -y)|.
  for (std::uint32_t y = h; y < H; ++y) plane[std::size_t{y} * W] = stats.push(plane[std::size_t{H - y} * W]);
  for (std::uint32_t y = h; y < H; ++y) {
    double* row = plane + std::size_t{y} * W;
    const double* mirror = plane + std::size_t{H - y} * W;
    for (std::uint32_t x = 1; x < W; ++x) row[x] = stats.push(mirror[W - x]);
  }
  out.pixel_stats = stats;
  out._is_pix_writeable = false;
}
