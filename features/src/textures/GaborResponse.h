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

constexpr int gabor_kernel_size = 38;
constexpr int gabor_kernel_centre = 19;  // row i holds the offset y = i - 19, column j the offset x = j - 19

// Row by row, 38 x 38 complex values.
using GaborKernel = std::vector<std::complex<double>>;

// Vector widths of the sum loops. Every width gives the same values; the
// widest one the processor has is the default.
enum class GaborLanes { two = 2, four = 4, eight = 8 };
std::vector<GaborLanes> supported_gabor_lanes();
GaborLanes widest_gabor_lanes();

class GaborResponse {
 public:
  // pixels: W x H, row after row.
  GaborResponse(const double* pixels, std::uint32_t W, std::uint32_t H,
                GaborLanes lanes = widest_gabor_lanes());

  // Called before any sums are taken; may be called again for another kernel.
  void set_kernel(const GaborKernel& kernel);

  // The full (H + 37) x (W + 37) convolution, out(r + a, c + b) summed over
  // the kernel rows a, then columns b, real and imaginary parts apart.
  void full_convolution(std::complex<double>* out) const;

  // Exact central magnitudes |out(y + 19, x + 19)| of every pixel.
  void exact_magnitudes(double* magnitudes) const;
  // Exact central magnitudes of at least the listed pixels (indices y * W + x,
  // ascending). Neighbours computed in the same vector are written as well;
  // each written pixel is flagged in `exact`.
  void exact_magnitudes_at(const std::vector<std::uint32_t>& pixels, double* magnitudes,
                           std::vector<std::uint8_t>& exact) const;

  // False when the bound below does not hold (pixels that are not finite, or
  // so large that squares could overflow): the exact sums are then needed
  // everywhere.
  bool estimable() const { return estimable_; }
  // True when every pixel is zero: every sum and magnitude is then exactly 0.
  bool all_zero() const { return estimable_ && peak_ == 0; }
  // Estimated central magnitudes of every pixel.
  void estimated_magnitudes(double* estimates) const;
  // 1 for the pixels whose 38 x 38 window (pixels outside the image
  // counting as 0) holds one value throughout, window_value(pixel). All
  // terms of their sums are then the same products in the same order, so
  // pixels with the same window value have the same exact magnitude.
  const std::vector<std::uint8_t>& constant_windows() const { return constant_window_; }
  double window_value(std::size_t pixel) const;
  // A half-width e such that the exact magnitude lies in
  // [estimate - e, estimate + e], both ends as rounded in double.
  double error_bound(double estimate) const {
    return component_bound_ * bound_slack + estimate * relative_slack + underflow_floor;
  }

 private:
  static constexpr double bound_slack = 1 + 1e-12;
  static constexpr double relative_slack = 2e-15;
  static constexpr double underflow_floor = 1e-160;

  void build_separable_estimate();
  void find_constant_windows();

  std::uint32_t W_, H_;
  GaborLanes lanes_;
  std::size_t stride_;
  std::vector<double> padded_;  // the image with 37 zero rows and columns on every side
  double peak_ = 0;             // largest |pixel|
  bool estimable_ = true;
  std::vector<double> kernel_re_, kernel_im_;
  std::vector<double> column_re_, column_im_, row_weight_;  // kernel ~ column(a) * row_weight(b)
  double component_bound_ = 0;
  std::vector<std::uint8_t> constant_window_;
};
