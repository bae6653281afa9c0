// Reference in the tests: features/tests/gabor_test.cpp, literal_textures (docs/design.md).
#include "textures/GaborTextures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "cmatrix.h"
#include "statistics/otsu_threshold.h"
#include "textures/GaborBrackets.h"

namespace {

constexpr double spread_factor = 0.56;       // Gaussian width over wavelength
constexpr double aspect_ratio = 0.5;         // gamma
constexpr double orientation = 1.570796325;  // theta, a hair below pi / 2
constexpr double kernel_phase = 0;
constexpr double baseline_frequency = 0.1;
constexpr double baseline_fraction = 0.4;  // of the baseline maximum
constexpr int measured_frequencies = 7;    // f0 = 1, 2, ..., 7
constexpr double two_pi = 6.283185307179586;

constexpr double infinity = std::numeric_limits<double>::infinity();

// The bin of v / m in the 1024-bin histogram over [vmin / m, m / m], as the
// scratch image of the definition holds the normalised values.
struct NormalisedRange {
  double lo, hi, scale;
  NormalisedRange(double m, double vmin) : lo(vmin / m), hi(m / m) {
    scale = hi - lo > 0 ? otsu_bins / (hi - lo) : 0;
  }
};

// The definition's steps on the exact magnitudes, for responses whose
// normalised values need not be ordered like the magnitudes (no positive,
// finite maximum) or whose pixels are beyond the estimate: v / m into the
// scratch image, through its statistics, Otsu's threshold of it, and the
// count above the threshold.
std::uint32_t literal_responding_pixels(GaborBrackets& R, double m, ImageMatrix& scratch, std::uint32_t W,
                                        std::uint32_t H) {
  R.settle_all();
  scratch.allocate(W, H);
  double* p = scratch.writable_grey().data();
  for (std::size_t j = 0; j < R.size(); ++j) p[j] = scratch.pixel_stats.push(R.value(j) / m);
  const double t = scratch.otsu_threshold();
  std::uint32_t n = 0;
  for (std::size_t j = 0; j < R.size(); ++j) n += p[j] > t;
  return n;
}

// Count of one measured frequency: the normalised response above its Otsu
// threshold. The scratch image holds v / m for the pixels in any order; its
// statistics give the range [vmin / m, 1], and the threshold depends on
// nothing but that range and the histogram.
std::uint32_t responding_pixels(GaborBrackets& R, ImageMatrix& scratch, std::uint32_t W, std::uint32_t H) {
  const GaborBrackets::Extremes e = R.exact_extremes();
  // A largest magnitude of 0 leaves every value 0 or NaN, and v / m NaN:
  // none is above any threshold.
  if (e.max == 0) return 0;
  if (!(e.max > 0 && e.max < infinity) || !R.estimable())
    return literal_responding_pixels(R, e.max, scratch, W, H);
  const NormalisedRange range(e.max, e.min);
  const OtsuHistogram h = R.normalised_histogram(e.max, e.min, range.lo, range.scale);
  const double t = otsu_threshold_of(h, static_cast<double>(W) * static_cast<double>(H), range.lo, range.hi);
  return R.count_normalised_above(e.max, e.min, t);
}

}  // namespace

std::vector<double> GaborTextures::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  image.gabor_textures(result.data());
  return result;
}

GaborKernel gabor_kernel(double f0, double spread_factor, double gamma, double theta, double phase) {
  const double ct = std::cos(theta), st = std::sin(theta);
  const double sigma = two_pi / f0 * spread_factor;
  GaborKernel kernel(std::size_t{gabor_kernel_size} * gabor_kernel_size);
  double sum = 0;
  for (int i = 0; i < gabor_kernel_size; ++i) {
    const double y = i - gabor_kernel_centre;
    for (int j = 0; j < gabor_kernel_size; ++j) {
      const double x = j - gabor_kernel_centre;
      const double xr = y * ct - x * st;
      const double yr = y * st + x * ct;
      const double g = std::exp(-(gamma * gamma * (xr * xr) + yr * yr) / (2 * sigma * sigma));
      const double phi = yr * f0 + phase;
      const double re = g * std::cos(phi), im = g * std::sin(phi);
      kernel[i * gabor_kernel_size + j] = {re, im};
      sum += std::sqrt(re * re + im * im);
    }
  }
  for (auto& k : kernel) k = {k.real() / sum, k.imag() / sum};
  return kernel;
}

void gabor_convolve(std::complex<double>* out, const double* pixels, const GaborKernel& kernel,
                    std::uint32_t W, std::uint32_t H) {
  GaborResponse response(pixels, W, H);
  response.set_kernel(kernel);
  response.full_convolution(out);
}

std::vector<double> gabor_magnitude(const ImageMatrix& image, double f0, double spread_factor, double gamma,
                                    double theta) {
  GaborResponse response(image.grey_plane.data(), image.width, image.height);
  response.set_kernel(gabor_kernel(f0, spread_factor, gamma, theta, 0));
  std::vector<double> magnitudes(std::size_t{image.width} * image.height);
  response.exact_magnitudes(magnitudes.data());
  if (response.layout() == GaborLayout::rows) return magnitudes;
  std::vector<double> row_after_row(magnitudes.size());
  response.to_image_order(magnitudes.data(), row_after_row.data());
  return row_after_row;
}

void ImageMatrix::gabor_textures(double* values) const {
  gabor_textures_with(*this, widest_gabor_lanes(), values);
}

void gabor_textures_with(const ImageMatrix& image, GaborLanes lanes, double* values) {
  const std::uint32_t width = image.width, height = image.height;
  // Without pixels there is no maximum to normalise by and no count to
  // divide by: every value is undefined.
  if (width == 0 || height == 0) {
    std::fill_n(values, measured_frequencies, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  GaborResponse engine(image.grey_plane.data(), width, height, lanes);
  GaborBrackets R(engine);

  engine.set_kernel(gabor_kernel(baseline_frequency, spread_factor, aspect_ratio, orientation, kernel_phase));
  R.compute();
  const double baseline_threshold = baseline_fraction * R.exact_extremes().max;
  const std::uint32_t nbase = R.count_above(baseline_threshold);

  ImageMatrix scratch;  // allocated when the definition's own steps are needed
  for (int i = 0; i < measured_frequencies; ++i) {
    const double f0 = i + 1;
    engine.set_kernel(gabor_kernel(f0, spread_factor, aspect_ratio, orientation, kernel_phase));
    R.compute();
    const std::uint32_t n = responding_pixels(R, scratch, width, height);
    values[i] = static_cast<double>(n) / static_cast<double>(nbase);
  }
}
