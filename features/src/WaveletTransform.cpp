#include "WaveletTransform.h"

#include <cstdint>

#include "cmatrix.h"
#include "suite/host_call.hpp"
#include "wavelet/Symlet5.h"
#include "wavelet/dwt_step.h"

namespace {

constexpr std::uint64_t pixel_count_limit = std::uint64_t{1} << 32;

std::uint64_t decomposed_extent(std::uint32_t n) { return 2 * dwt_step_length(n, symlet5_taps); }

}  // namespace

void WaveletTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  announce();
  out.copy_metadata(in);
  const std::uint32_t W = in.width, H = in.height;
  // Sizes in 64 bits: 65536 x 65535 pixels decompose into 2^32 + 48640,
  // which the image model refuses rather than wrap.
  const std::uint64_t out_w = decomposed_extent(W), out_h = decomposed_extent(H);
  if (out_w >= pixel_count_limit || out_h >= pixel_count_limit || out_w * out_h >= pixel_count_limit)
    suite::throw_bad_allocation();

  // The image plane is already the grid of samples (x, y) = grey(y, x),
  // row after row, that the decomposition reads: it is decomposed in place
  // of a copy, straight into out's plane.
  out.allocate(static_cast<std::uint32_t>(out_w), static_cast<std::uint32_t>(out_h));
  pixDataMat& grey = out.writable_grey();
  Symlet5().decompose(in.grey_plane.data(), W, H, grey.data());
  // The statistics are counted when a reader asks for them, row after row.
  out._is_pix_writeable = false;
}
