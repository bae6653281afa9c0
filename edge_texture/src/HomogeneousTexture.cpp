#include "HomogeneousTexture.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "FftwPlan.h"
#include "suite/host_call.hpp"

namespace dunlin {

namespace {

constexpr double kLowerFrequency = 0.05;  // Ul, cycles per pixel
constexpr double kUpperFrequency = 0.5;   // Uh
constexpr int kScales = kGaborScales;     // S
constexpr int kOrientations = kGaborOrientations;  // K
constexpr int kKernelHalfSize = 40;       // kernel side 81
constexpr double kPi = 3.14159265358979323846;
// The estimating planner picks plans several times slower than measured
// ones at the sizes of photographs. FFTW keeps what it measured for the
// life of the process, so planning a size again costs well under a
// millisecond; only the first call at a new size pays for the measurement.
constexpr unsigned kPlannerFlags = FFTW_MEASURE;

struct GaborConstants {
  double a;        // ratio of neighbouring scales' centre frequencies
  double sigma_x;  // spatial widths of the finest filter
  double sigma_y;
};

GaborConstants gaborConstants() {
  const double ln2 = std::log(2.0);
  const double a = std::pow(kUpperFrequency / kLowerFrequency, 1.0 / (kScales - 1));
  const double sigma_u = (a - 1.0) * kUpperFrequency / ((a + 1.0) * std::sqrt(2.0 * ln2));
  const double z = -2.0 * ln2 * sigma_u * sigma_u / kUpperFrequency;
  const double sigma_v = std::tan(kPi / (2.0 * kOrientations)) * (kUpperFrequency + z) /
                         std::sqrt(2.0 * ln2 - z * z / (sigma_u * sigma_u));
  return {a, 1.0 / (2.0 * kPi * sigma_u), 1.0 / (2.0 * kPi * sigma_v)};
}

std::size_t wrapped(int i, int n) { return static_cast<std::size_t>(i % n); }

// The transform, the products and the magnitudes of one filter reuse one
// array; `spectrum` holds the image's transform throughout.
struct Workspace {
  Workspace(int rows, int cols)
      : spectrum(allocateComplexArray(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))),
        filter(allocateComplexArray(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))),
        // Planned before any data is written: measuring overwrites the arrays.
        image_forward(rows, cols, spectrum.get(), spectrum.get(), FFTW_FORWARD, kPlannerFlags),
        filter_forward(rows, cols, filter.get(), filter.get(), FFTW_FORWARD, kPlannerFlags),
        backward(rows, cols, filter.get(), filter.get(), FFTW_BACKWARD, kPlannerFlags) {}

  ComplexArray spectrum;
  ComplexArray filter;
  FftwPlan image_forward;
  FftwPlan filter_forward;
  FftwPlan backward;
};

// spectrum(r, c) = (image(r, c), 0), row after row; taken a few image
// columns at a time so that both arrays are walked in cache-line steps.
void fillSpectrumInput(const ColumnMajorMatrix& image, fftw_complex* spectrum) {
  constexpr std::int64_t kColumnTile = 8;
  const std::int64_t rows = image.rows();
  const std::int64_t cols = image.cols();
  for (std::int64_t c0 = 0; c0 < cols; c0 += kColumnTile) {
    const std::int64_t c1 = c0 + kColumnTile < cols ? c0 + kColumnTile : cols;
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t c = c0; c < c1; ++c) {
        spectrum[r * cols + c][0] = image(r, c);
        spectrum[r * cols + c][1] = 0.0;
      }
    }
  }
}

// P = H F, element by element; H is overwritten.
void multiplyBySpectrum(fftw_complex* response, const fftw_complex* spectrum, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double hr = response[i][0], hi = response[i][1];
    const double fr = spectrum[i][0], fi = spectrum[i][1];
    response[i][0] = hr * fr - hi * fi;
    response[i][1] = hr * fi + hi * fr;
  }
}

struct MeanAndDeviation {
  double mean;
  double deviation;
};

// A = |filtered| / N, then its mean and population standard deviation in
// two passes. The magnitudes are written over the array's first n doubles:
// magnitude i lands on double i, which no later element is read from.
MeanAndDeviation magnitudeStatistics(fftw_complex* filtered, std::size_t n) {
  const double count = static_cast<double>(n);
  double* magnitude = &filtered[0][0];
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double re = filtered[i][0], im = filtered[i][1];
    magnitude[i] = std::sqrt(re * re + im * im) / count;
    sum += magnitude[i];
  }
  const double mean = sum / count;
  double squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = magnitude[i] - mean;
    squares += d * d;
  }
  return {mean, std::sqrt(squares / count)};
}

}  // namespace

void makeGaborKernel(fftw_complex* array, int rows, int cols, int s, int k) {
  const GaborConstants g = gaborConstants();
  const double theta = kPi * k / kOrientations;
  const double cos_theta = std::cos(theta), sin_theta = std::sin(theta);
  const double m = std::pow(g.a, -s);
  const double gain = m / (2.0 * kPi * g.sigma_x * g.sigma_y);
  for (int y = -kKernelHalfSize; y <= kKernelHalfSize; ++y) {
    for (int x = -kKernelHalfSize; x <= kKernelHalfSize; ++x) {
      const double X = m * (x * cos_theta + y * sin_theta);
      const double Y = m * (-x * sin_theta + y * cos_theta);
      const double G =
          gain * std::exp(-0.5 * (X * X / (g.sigma_x * g.sigma_x) + Y * Y / (g.sigma_y * g.sigma_y)));
      const double phase = 2.0 * kPi * kUpperFrequency * X;
      fftw_complex& element =
          array[wrapped(y + kKernelHalfSize, rows) * static_cast<std::size_t>(cols) +
                wrapped(x + kKernelHalfSize, cols)];
      element[0] += G * std::cos(phase);
      element[1] += G * std::sin(phase);
    }
  }
}

HomogeneousTexture computeHomogeneousTexture(const ColumnMajorMatrix& image) {
  HomogeneousTexture texture;
  if (image.size() == 0) {
    texture.fill(std::numeric_limits<double>::quiet_NaN());
    return texture;
  }
  // Sizes come from 32-bit ints; the frame has checked their product.
  const int rows = static_cast<int>(image.rows());
  const int cols = static_cast<int>(image.cols());
  const std::size_t n = static_cast<std::size_t>(image.size());

  Workspace work(rows, cols);
  fillSpectrumInput(image, work.spectrum.get());
  work.image_forward.execute();

  for (int s = 0; s < kScales; ++s) {
    for (int k = 0; k < kOrientations; ++k) {
      std::memset(work.filter.get(), 0, n * sizeof(fftw_complex));
      makeGaborKernel(work.filter.get(), rows, cols, s, k);
      work.filter_forward.execute();
      multiplyBySpectrum(work.filter.get(), work.spectrum.get(), n);
      work.backward.execute();
      const MeanAndDeviation stats = magnitudeStatistics(work.filter.get(), n);
      texture[static_cast<std::size_t>(kOrientations * s + k)] = stats.mean;
      texture[static_cast<std::size_t>(kGaborFilters + kOrientations * s + k)] = stats.deviation;
    }
  }
  return texture;
}

}  // namespace dunlin
