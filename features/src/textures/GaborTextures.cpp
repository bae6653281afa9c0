#include "textures/GaborTextures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "cmatrix.h"

namespace {

constexpr double spread_factor = 0.56;       // Gaussian width over wavelength
constexpr double aspect_ratio = 0.5;         // gamma
constexpr double orientation = 1.570796325;  // theta, a hair below pi / 2
constexpr double kernel_phase = 0;
constexpr double baseline_frequency = 0.1;
constexpr double baseline_fraction = 0.4;  // of the baseline maximum
constexpr int measured_frequencies = 7;    // f0 = 1, 2, ..., 7
constexpr double two_pi = 6.283185307179586;
constexpr std::uint16_t otsu_bins = 1024;  // as otsu_threshold histograms its plane

constexpr double infinity = std::numeric_limits<double>::infinity();

// The magnitudes of one frequency, each pixel either exact (what the spatial
// sums give) or an estimate within a guaranteed bound. Every decision made
// from them is the one the exact values make: a pixel whose estimate leaves
// the decision open is replaced by its exact value first.
class BracketedResponse {
 public:
  BracketedResponse(const GaborResponse& engine, std::size_t n) : engine_(engine), value_(n), exact_(n) {}

  void compute() {
    if (engine_.all_zero()) {
      std::fill(value_.begin(), value_.end(), 0.0);
      std::fill(exact_.begin(), exact_.end(), 1);
    } else if (!engine_.estimable()) {
      make_all_exact();
    } else {
      engine_.estimated_magnitudes(value_.data());
      std::fill(exact_.begin(), exact_.end(), 0);
      settle_constant_windows();
    }
  }

  void make_all_exact() {
    engine_.exact_magnitudes(value_.data());
    std::fill(exact_.begin(), exact_.end(), 1);
  }

  // pixels: ascending indices.
  void make_exact(const std::vector<std::uint32_t>& pixels) {
    if (!pixels.empty()) engine_.exact_magnitudes_at(pixels, value_.data(), exact_);
  }

  std::size_t size() const { return value_.size(); }
  bool exact(std::size_t j) const { return exact_[j] != 0; }
  double value(std::size_t j) const { return value_[j]; }
  // Magnitudes are never negative.
  double lower(std::size_t j) const {
    return exact(j) ? value_[j] : std::max(0.0, value_[j] - engine_.error_bound(value_[j]));
  }
  double upper(std::size_t j) const {
    return exact(j) ? value_[j] : value_[j] + engine_.error_bound(value_[j]);
  }

  // Makes exact every pixel for which open(j) holds among those not exact yet.
  template <class Open>
  void settle(Open open) {
    std::vector<std::uint32_t> pending;
    for (std::size_t j = 0; j < size(); ++j)
      if (!exact(j) && open(j)) pending.push_back(static_cast<std::uint32_t>(j));
    make_exact(pending);
  }

 private:
  // Uniform stretches of the image (zero surroundings above all) give many
  // equal magnitudes, each needing its exact value for the extremes: one
  // exact sum per window value serves them all.
  void settle_constant_windows() {
    const std::vector<std::uint8_t>& constant = engine_.constant_windows();
    std::map<double, double> magnitude_of_window;
    for (std::size_t j = 0; j < size(); ++j) {
      if (!constant[j]) continue;
      const double c = engine_.window_value(j);
      auto known = magnitude_of_window.find(c);
      if (known == magnitude_of_window.end()) {
        if (!exact(j)) make_exact({static_cast<std::uint32_t>(j)});
        known = magnitude_of_window.emplace(c, value_[j]).first;
      }
      value_[j] = known->second;
      exact_[j] = 1;
    }
  }

  const GaborResponse& engine_;
  std::vector<double> value_;
  std::vector<std::uint8_t> exact_;
};

// The largest magnitude (NaN ignored; -infinity when there is none): only
// pixels whose upper bound reaches the largest lower bound can hold it, and
// when an exact value is that bound, only those that pass it.
double exact_maximum(BracketedResponse& R) {
  double exact_floor = -infinity, estimated_floor = -infinity;
  for (std::size_t j = 0; j < R.size(); ++j) {
    if (R.exact(j)) {
      exact_floor = std::max(exact_floor, R.value(j));
    } else {
      estimated_floor = std::max(estimated_floor, R.lower(j));
    }
  }
  if (exact_floor >= estimated_floor) {
    R.settle([&](std::size_t j) { return R.upper(j) > exact_floor; });
  } else {
    R.settle([&](std::size_t j) { return R.upper(j) >= estimated_floor; });
  }
  double m = -infinity;
  for (std::size_t j = 0; j < R.size(); ++j)
    if (R.exact(j) && R.value(j) > m) m = R.value(j);
  return m;
}

double exact_minimum(BracketedResponse& R) {
  double exact_ceiling = infinity, estimated_ceiling = infinity;
  for (std::size_t j = 0; j < R.size(); ++j) {
    if (R.exact(j)) {
      exact_ceiling = std::min(exact_ceiling, R.value(j));
    } else {
      estimated_ceiling = std::min(estimated_ceiling, R.upper(j));
    }
  }
  if (exact_ceiling <= estimated_ceiling) {
    R.settle([&](std::size_t j) { return R.lower(j) < exact_ceiling; });
  } else {
    R.settle([&](std::size_t j) { return R.lower(j) <= estimated_ceiling; });
  }
  double m = infinity;
  for (std::size_t j = 0; j < R.size(); ++j)
    if (R.exact(j) && R.value(j) < m) m = R.value(j);
  return m;
}

// The number of magnitudes v with v > t.
std::uint32_t count_above(BracketedResponse& R, double t) {
  R.settle([&](std::size_t j) { return R.lower(j) <= t && R.upper(j) > t; });
  std::uint32_t n = 0;
  for (std::size_t j = 0; j < R.size(); ++j) n += R.exact(j) ? R.value(j) > t : R.lower(j) > t;
  return n;
}

// v / m, with m the exact maximum, and the 1024-bin histogram position of
// v / m over [vmin / m, m / m], both exactly as the scratch image sees them.
// Each is a chain of correctly rounded, monotone operations, so a value
// between two magnitudes maps between their results.
struct Normalised {
  double m, lo, scale;
  Normalised(double maximum, double minimum) : m(maximum), lo(minimum / maximum) {
    const double hi = maximum / maximum;
    scale = hi - lo > 0 ? otsu_bins / (hi - lo) : 0;
  }
  double operator()(double v) const { return v / m; }
  std::uint32_t bin(double v) const {
    const double k = std::trunc((v / m - lo) * scale);
    return k >= 0 && k < otsu_bins ? static_cast<std::uint32_t>(k) : otsu_bins - 1;
  }
};

// Writes v / m into the scratch image, through its statistics, and returns
// Otsu's threshold of it. Where a magnitude is not exact, the value written
// is the normalised lower end of its bracket (clamped to [vmin, m]) after
// making sure that the bracket lies within one histogram bin: the
// histogram, the minimum vmin / m and the maximum 1 are then those of the
// exact values, and they are all that the threshold depends on.
double normalised_threshold(BracketedResponse& R, const Normalised& f, double vmin, ImageMatrix& scratch) {
  const auto low = [&](std::size_t j) { return std::max(R.lower(j), vmin); };
  const auto high = [&](std::size_t j) { return std::min(R.upper(j), f.m); };
  R.settle([&](std::size_t j) { return f.bin(low(j)) != f.bin(high(j)); });
  pixDataMat& plane = scratch.writable_grey();
  double* p = plane.data();
  for (std::size_t j = 0; j < R.size(); ++j)
    p[j] = scratch.pixel_stats.push(f(R.exact(j) ? R.value(j) : low(j)));
  return scratch.otsu_threshold();
}

// The number of normalised magnitudes v / m with v / m > t.
std::uint32_t count_normalised_above(BracketedResponse& R, const Normalised& f, double t) {
  R.settle([&](std::size_t j) { return !(f(R.lower(j)) > t) && f(R.upper(j)) > t; });
  std::uint32_t n = 0;
  for (std::size_t j = 0; j < R.size(); ++j) n += R.exact(j) ? f(R.value(j)) > t : f(R.lower(j)) > t;
  return n;
}

// Count of one measured frequency: the normalised response above its Otsu threshold.
std::uint32_t responding_pixels(BracketedResponse& R, ImageMatrix& scratch) {
  const double m = exact_maximum(R);
  // Without a positive, finite maximum the normalised values are not
  // ordered like the magnitudes; they are then formed from exact values.
  if (!(m > 0 && m < infinity)) R.make_all_exact();
  const double vmin = exact_minimum(R);
  const Normalised f(m, vmin);
  const double t = normalised_threshold(R, f, vmin, scratch);
  return count_normalised_above(R, f, t);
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
  return magnitudes;
}

void ImageMatrix::gabor_textures(double* values) const {
  // Without pixels there is no maximum to normalise by and no count to
  // divide by: every value is undefined.
  if (width == 0 || height == 0) {
    std::fill_n(values, measured_frequencies, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  GaborResponse engine(grey_plane.data(), width, height);
  BracketedResponse R(engine, std::size_t{width} * height);

  engine.set_kernel(gabor_kernel(baseline_frequency, spread_factor, aspect_ratio, orientation, kernel_phase));
  R.compute();
  const double baseline_threshold = baseline_fraction * exact_maximum(R);
  const std::uint32_t nbase = count_above(R, baseline_threshold);

  ImageMatrix scratch;
  scratch.allocate(width, height);
  for (int i = 0; i < measured_frequencies; ++i) {
    const double f0 = i + 1;
    engine.set_kernel(gabor_kernel(f0, spread_factor, aspect_ratio, orientation, kernel_phase));
    R.compute();
    const std::uint32_t n = responding_pixels(R, scratch);
    values[i] = static_cast<double>(n) / static_cast<double>(nbase);
  }
}
