#include "GaborFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dunlin {

namespace {

constexpr double kLowerFrequency = 0.05;           // Ul, cycles per pixel
constexpr double kUpperFrequency = 0.5;            // Uh
constexpr int kScales = kGaborScales;              // S
constexpr int kOrientations = kGaborOrientations;  // K
constexpr int kKernelHalfSize = 40;
constexpr double kPi = 3.14159265358979323846;

static_assert(kGaborKernelSide == 2 * kKernelHalfSize + 1, "kernel side");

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

void zero(fftw_complex* array, std::size_t n) { std::memset(array, 0, n * sizeof(fftw_complex)); }

}  // namespace

void makeGaborKernel(fftw_complex* array, int rows, int cols, int s, int k) {
  const GaborConstants g = gaborConstants();
  const double theta = kPi * k / kOrientations;
  const double cos_theta = std::cos(theta), sin_theta = std::sin(theta);
  const double m = std::pow(g.a, -s);
  const double gain = m / (2.0 * kPi * g.sigma_x * g.sigma_y);
  // x outer, y inner: the order in which wrapped values that share an
  // element are added.
  for (int x = -kKernelHalfSize; x <= kKernelHalfSize; ++x) {
    for (int y = -kKernelHalfSize; y <= kKernelHalfSize; ++y) {
      const double X = m * (x * cos_theta + y * sin_theta);
      const double Y = m * (-x * sin_theta + y * cos_theta);
      const double G =
          gain * std::exp(-0.5 * (X * X / (g.sigma_x * g.sigma_x) + Y * Y / (g.sigma_y * g.sigma_y)));
      const double phase = 2.0 * kPi * kUpperFrequency * X;
      fftw_complex& element = array[wrapped(y + kKernelHalfSize, rows) * static_cast<std::size_t>(cols) +
                                    wrapped(x + kKernelHalfSize, cols)];
      element[0] += G * std::cos(phase);
      element[1] += G * std::sin(phase);
    }
  }
}

// Wrapping modulo the image size puts the kernel into the first
// min(rows, 81) rows and min(cols, 81) columns; wrapping it modulo that
// region's own size therefore places every value where the image-sized
// array would have it.
GaborFilterResponses::GaborFilterResponses(int rows, int cols, fftw_complex* response)
    : rows_(rows),
      cols_(cols),
      kernel_rows_(std::min(rows, kGaborKernelSide)),
      kernel_cols_(std::min(cols, kGaborKernelSide)),
      response_(response) {
  if (kernel_cols_ == cols_) {
    full_transform_.emplace(planTransform2d(rows_, cols_, response_, response_, FFTW_FORWARD));
    return;
  }
  kernel_ = allocateComplexArray(static_cast<std::size_t>(kernel_rows_) * kernel_cols_);
  columns_ = allocateComplexArray(static_cast<std::size_t>(kernel_cols_) * rows_);
  column_pass_.emplace(planConsecutiveTransforms(rows_, kernel_cols_, columns_.get(), FFTW_FORWARD));
  row_pass_.emplace(planConsecutiveTransforms(cols_, rows_, response_, FFTW_FORWARD));
}

void GaborFilterResponses::compute(int s, int k) {
  if (!full_transform_) {
    computeByKernelColumns(s, k);
    return;
  }
  zero(response_, static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_));
  makeGaborKernel(response_, rows_, cols_, s, k);
  full_transform_->execute();
}

void GaborFilterResponses::computeByKernelColumns(int s, int k) {
  const std::size_t kernel_cols = static_cast<std::size_t>(kernel_cols_);
  const std::size_t rows = static_cast<std::size_t>(rows_);
  const std::size_t cols = static_cast<std::size_t>(cols_);

  zero(kernel_.get(), static_cast<std::size_t>(kernel_rows_) * kernel_cols);
  makeGaborKernel(kernel_.get(), kernel_rows_, kernel_cols_, s, k);

  // Column j of the kernel array: the kernel's column j, then zeros.
  zero(columns_.get(), kernel_cols * rows);
  for (int r = 0; r < kernel_rows_; ++r) {
    for (std::size_t j = 0; j < kernel_cols; ++j) {
      columns_[j * rows + r][0] = kernel_[r * kernel_cols + j][0];
      columns_[j * rows + r][1] = kernel_[r * kernel_cols + j][1];
    }
  }
  column_pass_->execute();

  // Each row: its column-transformed values, then zeros; then along rows.
  for (std::size_t r = 0; r < rows; ++r) {
    fftw_complex* row = response_ + r * cols;
    for (std::size_t j = 0; j < kernel_cols; ++j) {
      row[j][0] = columns_[j * rows + r][0];
      row[j][1] = columns_[j * rows + r][1];
    }
    zero(row + kernel_cols, cols - kernel_cols);
  }
  row_pass_->execute();
}

}  // namespace dunlin
