#include "FourierTransform.h"

#include <fftw3.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cmatrix.h"
#include "suite/fftw_resources.hpp"
#include "transpose.h"

namespace {

constexpr unsigned measuring_planner = FFTW_ESTIMATE;

}  // namespace

void FourierTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  announce();
  const std::uint32_t W = in.width, H = in.height;
  const std::uint32_t h = H / 2 + 1;
  out.copy_metadata(in);
  out.allocate(W, H);
  pixDataMat& grey = out.writable_grey();

  if (std::size_t{W} * H != 0) {
    // x-major: element x * H + y holds pixel (x, y), so the first FFT
    // dimension runs along the image's columns.
    auto real = suite::fftw_array<double>(std::size_t{W} * H);
    auto spectrum = suite::fftw_array<fftw_complex>(std::size_t{W} * h);
    // The measuring planner overwrites both arrays: plan first, fill after.
    const suite::FftwPlan plan(fftw_plan_dft_r2c_2d(static_cast<int>(W), static_cast<int>(H), real.get(), spectrum.get(),
                                       measuring_planner));
    transpose(in.grey_plane.data(), W, real.get(), H, H, W);
    plan.execute();

    // The statistics see the magnitudes in this order: the computed half
    // column by column (x-major, as FFTW returns it), then the mirrored rows.
    // The input array is free now and holds the x-major magnitudes until
    // they are moved into the row-major plane.
    double* magnitude = real.get();
    for (std::size_t i = 0, n = std::size_t{W} * h; i < n; ++i) {
      const double re = spectrum[i][0], im = spectrum[i][1];
      magnitude[i] = out.pixel_stats.push(std::sqrt(re * re + im * im));
    }
    transpose(magnitude, h, grey.data(), W, W, h);
    // A real image's transform is conjugate-symmetric: |F(x, y)| = |F(-x, -y)|.
    for (std::uint32_t y = h; y < H; ++y) grey(y, 0) = out.pixel_stats.push(grey(H - y, 0));
    for (std::uint32_t y = h; y < H; ++y)
      for (std::uint32_t x = 1; x < W; ++x) grey(y, x) = out.pixel_stats.push(grey(H - y, W - x));
  }
  out._is_pix_writeable = false;
}
