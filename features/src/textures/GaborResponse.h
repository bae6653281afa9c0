// The responses of one image to 38 x 38 Gabor kernels, by direct spatial
// sums in the fixed order of the full convolution, and a cheap separable
// estimate of the central magnitudes with a guaranteed error bound, so that
// the Gabor textures need the exact sums only where a decision depends on
// them.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "textures/GaborBuffer.h"
#include "textures/GaborWindows.h"
#include "textures/gabor_lanes.h"

constexpr int gabor_kernel_size = 38;
constexpr int gabor_kernel_centre = 19;  // row i holds the offset y = i - 19, column j the offset x = j - 19

// Row by row, 38 x 38 complex values.
using GaborKernel = std::vector<std::complex<double>>;

// Which way the vector lanes run through the image: along its rows, or down
// its columns (the sums then read a transposed copy). Both give the same
// values; down columns serves tall, narrow images, whose rows would leave
// most lanes idle.
enum class GaborLayout { rows, columns };
GaborLayout natural_gabor_layout(std::uint32_t W, std::uint32_t H);

struct GaborPlane;

class GaborResponse {
 public:
  // pixels: W x H, row after row.
  GaborResponse(const double* pixels, std::uint32_t W, std::uint32_t H,
                GaborLanes lanes = widest_gabor_lanes());
  GaborResponse(const double* pixels, std::uint32_t W, std::uint32_t H, GaborLanes lanes, GaborLayout layout);

  // Per-pixel arrays below are in the layout's order: pixel (y, x) at
  // y * W + x along rows, at x * H + y down columns.
  std::uint32_t width() const { return W_; }
  std::uint32_t height() const { return H_; }
  GaborLanes lanes() const { return lanes_; }
  GaborLayout layout() const { return layout_; }
  std::size_t index_of(std::uint32_t y, std::uint32_t x) const;
  // Rearranges W x H values from the layout's order into row after row.
  void to_image_order(const double* in_layout_order, double* row_after_row) const;

  // Called before any sums are taken; may be called again for another kernel.
  void set_kernel(const GaborKernel& kernel);

  // The full (H + 37) x (W + 37) convolution, row after row, out(r + a, c + b)
  // summed over the kernel rows a, then columns b, real and imaginary parts apart.
  void full_convolution(std::complex<double>* out) const;

  // Exact central magnitudes |out(y + 19, x + 19)| of every pixel.
  void exact_magnitudes(double* magnitudes) const;
  // Exact central magnitudes of the listed pixels (ascending indices),
  // magnitudes[k] that of pixels[k].
  void exact_magnitudes_at(const std::vector<std::uint32_t>& pixels, double* magnitudes) const;

  // False when the bound below does not hold (pixels that are not finite, or
  // so large that squares could overflow): the exact sums are then needed
  // everywhere.
  bool estimable() const { return estimable_; }
  // True when every pixel is zero: every sum and magnitude is then exactly 0.
  bool all_zero() const { return estimable_ && peak_ == 0; }
  // Estimated central magnitudes of every pixel.
  void estimated_magnitudes(double* estimates) const;
  // The same as brackets: max(0, estimate - e) and estimate + e, with e
  // the error bound of the estimate; returns the largest lower and the
  // smallest upper end.
  struct BracketEnds {
    double max_lower, min_upper;
  };
  BracketEnds estimated_brackets(double* lower, double* upper) const;
  // Runs of pixels along a plane row whose 38 x 38 windows (pixels outside
  // the image counting as 0) are uniform along the row: each of the 38 rows
  // of a window holds one value across it. Neighbouring such windows then
  // hold the same values throughout, so every pixel of a run has the same
  // sums, term for term, and the same exact magnitude. A run is constant
  // when its windows hold one value throughout (window_value of any of its
  // pixels): constant runs with the same value have the same magnitude too.
  struct UniformRun {
    std::uint32_t first, count;  // pixels first .. first + count - 1
    bool constant;
  };
  const std::vector<UniformRun>& uniform_runs() const {
    prepare_estimate();
    return uniform_runs_;
  }
  // Positions along plane rows with equal windows in every row.
  const GaborWindows& alike_windows() const { return windows_; }
  double window_value(std::size_t pixel) const;
  // A half-width e such that the exact magnitude of the pixel lies in
  // [estimate - e, estimate + e], both ends as rounded in double.
  double error_bound(std::size_t pixel, double estimate) const {
    const double e = bound_constant(window_peak(pixel)) + estimate * relative_slack;
    return e + (estimate - e < underflow_zone ? underflow_floor : 0.0);
  }
  // The largest |pixel| in the windows of the peak_span plane pixels from
  // the pixel's multiple of peak_span along its row: at least that of its
  // own window, which bounds every term of its sums.
  static constexpr std::size_t peak_span = 8;
  double window_peak(std::size_t pixel) const {
    prepare_estimate();
    return window_peak_[pixel / fast_ * peak_spans_ + pixel % fast_ / peak_span];
  }

 private:
  static constexpr double bound_slack = 1 + 1e-12;
  static constexpr double relative_slack = 2e-15;
  // Magnitudes that may lie below this (squares near the subnormal range)
  // take an absolute allowance for squares that underflow; above it their
  // error is relative, below 2^-53 of the magnitude.
  static constexpr double underflow_zone = 1e-150;
  static constexpr double underflow_floor = 1e-160;
  // Absolute allowance, in each of the real and imaginary parts, for
  // products and sums that underflow (at most about 3000 of them, each off
  // by at most 2^-1075).
  static constexpr double component_floor = 1e-300;

  GaborPlane plane() const;
  void build_separable_estimate();
  // The uniform runs and the window peaks serve the estimate alone, and are
  // found when it is first wanted.
  void prepare_estimate() const;
  void find_window_peaks() const;
  // The part of the error bound that a pixel's estimate does not change,
  // for the largest |pixel| of its window.
  double bound_constant(double peak) const {
    return (peak * relative_bound_ + 2 * component_floor) * bound_slack;
  }
  // Either the estimates or their brackets (the others null).
  BracketEnds estimate(double* estimates, double* lower, double* upper) const;
  void find_uniform_runs() const;
  bool any_uniform_stretch(std::size_t row_length) const;

  std::uint32_t W_, H_;
  GaborLanes lanes_;
  GaborLayout layout_;
  // The plane the sums read: the image along rows, its transpose down
  // columns; lanes run along plane rows of fast_ values, slow_ of them.
  std::uint32_t fast_, slow_;
  std::size_t stride_;
  // slow_ rows of stride_ values: 37 zeros, the row's fast_ values, zeros;
  // rows beyond the plane read as zero_row_.
  GaborBuffer plane_;
  std::vector<double> zero_row_;
  double peak_ = 0;  // largest |pixel|
  bool estimable_ = true;
  std::vector<double> kernel_re_, kernel_im_;
  // kernel(a, b) ~ column(a) * row_weight(b) for a in [a_first, a_last] and
  // b in [b_first, b_last], 0 elsewhere.
  std::vector<double> column_re_, column_im_, row_weight_;
  std::size_t a_first_ = 0, a_last_ = 0, b_first_ = 0, b_last_ = 0;
  bool weight_even_ = false,
       column_even_ = false;  // about the centre (column: real part even, imaginary odd)
  // The bound on both parts' errors per unit of the largest |pixel|.
  double relative_bound_ = 0;
  mutable bool estimate_prepared_ = false;
  mutable GaborBuffer window_peak_;  // when estimable: plane row after row, peak_spans_ a row
  mutable std::size_t peak_spans_ = 0;
  mutable std::vector<UniformRun> uniform_runs_;
  GaborWindows windows_;
};
