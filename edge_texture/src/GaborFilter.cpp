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

namespace {

// Kernel (s, k) added into `array` of rows x cols elements, its row y and
// column x stored at row x and column y when `transposed`.
void addGaborKernel(fftw_complex* array, int rows, int cols, int s, int k, bool transposed) {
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
      const int row = transposed ? x : y, col = transposed ? y : x;
      fftw_complex& element = array[wrapped(row + kKernelHalfSize, rows) * static_cast<std::size_t>(cols) +
                                    wrapped(col + kKernelHalfSize, cols)];
      element[0] += G * std::cos(phase);
      element[1] += G * std::sin(phase);
    }
  }
}

}  // namespace

void makeGaborKernel(fftw_complex* array, int rows, int cols, int s, int k) {
  addGaborKernel(array, rows, cols, s, k, false);
}

void makeTransposedGaborKernel(fftw_complex* array, int rows, int cols, int s, int k) {
  addGaborKernel(array, rows, cols, s, k, true);
}

// Wrapping modulo the image size puts the kernel into the first
// min(rows, 81) rows and min(cols, 81) columns; wrapping it modulo that
// region's own size therefore places every value where the image-sized
// array would have it.
GaborFilterResponses::GaborFilterResponses(const ConvolutionAxis& rows, const ConvolutionAxis& cols,
                                           bool transposed, int column_distance, fftw_complex* gathered,
                                           fftw_complex* columns)
    : rows_(rows),
      cols_(cols),
      transposed_(transposed),
      column_distance_(column_distance),
      gathered_(gathered),
      row_placements_(placements(rows)),
      col_placements_(placements(cols)),
      kernel_(allocateComplexArray(static_cast<std::size_t>(rows.kernel) *
                                   static_cast<std::size_t>(cols.kernel))),
      kernel_rows_(allocateComplexArray(static_cast<std::size_t>(rows.kernel) *
                                        static_cast<std::size_t>(cols.transform))),
      transformed_rows_(allocateComplexArray(static_cast<std::size_t>(rows.kernel) *
                                             static_cast<std::size_t>(cols.transform))),
      row_pass_(planTransformBlock(cols.transform, rows.kernel, cols.transform, kernel_rows_.get(),
                                   transformed_rows_.get(), FFTW_FORWARD)),
      column_pass_(planTransformBlock(rows.transform, kColumnBlock, column_distance, gathered, columns,
                                      FFTW_FORWARD)) {}

// Element i of the wrapped kernel holds the offsets i - 40 modulo its
// size; the one of them nearest the centre, taken modulo the transform
// length, keeps the laid-out kernel Hermitian about element 0.
std::vector<GaborFilterResponses::Placement> GaborFilterResponses::placements(const ConvolutionAxis& axis) {
  std::vector<Placement> out(static_cast<std::size_t>(axis.kernel));
  for (int i = 0; i < axis.kernel; ++i) {
    int offset = ((i - kKernelHalfSize) % axis.kernel + axis.kernel) % axis.kernel;
    if (offset > axis.reach()) offset -= axis.kernel;
    const int first = (offset + axis.transform) % axis.transform;
    const bool split = axis.folds() && axis.kernel % 2 == 0 && offset == axis.reach();
    out[static_cast<std::size_t>(i)] = {first, split ? axis.transform - offset : first, split};
  }
  return out;
}

void GaborFilterResponses::selectFilter(int s, int k) {
  const std::size_t kernel_cols = static_cast<std::size_t>(cols_.kernel);
  const std::size_t transform_cols = static_cast<std::size_t>(cols_.transform);
  zero(kernel_.get(), static_cast<std::size_t>(rows_.kernel) * kernel_cols);
  if (transposed_)
    makeTransposedGaborKernel(kernel_.get(), rows_.kernel, cols_.kernel, s, k);
  else
    makeGaborKernel(kernel_.get(), rows_.kernel, cols_.kernel, s, k);
  for (std::size_t r = 0; r < static_cast<std::size_t>(rows_.kernel); ++r) {
    fftw_complex* row = kernel_rows_.get() + r * transform_cols;
    zero(row, transform_cols);
    for (std::size_t c = 0; c < kernel_cols; ++c) {
      const fftw_complex& value = kernel_[r * kernel_cols + c];
      const Placement& to = col_placements_[c];
      const double weight = to.split ? 0.5 : 1.0;
      row[to.first][0] = row[to.second][0] = weight * value[0];
      row[to.first][1] = row[to.second][1] = weight * value[1];
    }
  }
  row_pass_.execute();
  // The column pass leaves its input as it is: the rows away from the
  // kernel's stay zero for every block of this filter.
  zero(gathered_, kColumnBlock * static_cast<std::size_t>(column_distance_));
}

void GaborFilterResponses::computeColumns(int first) {
  const std::size_t distance = static_cast<std::size_t>(column_distance_);
  const int width = cols_.transform;
  const std::size_t count = static_cast<std::size_t>(std::min(kColumnBlock, width / 2 + 1 - first));
  for (std::size_t j = count; j < kColumnBlock; ++j) zero(gathered_ + j * distance, distance);
  for (std::size_t r = 0; r < static_cast<std::size_t>(rows_.kernel); ++r) {
    const fftw_complex* row = transformed_rows_.get() + r * static_cast<std::size_t>(width);
    const Placement& to = row_placements_[r];
    const double weight = to.split ? 0.5 : 1.0;
    for (std::size_t j = 0; j < count; ++j) {
      const int v = first + static_cast<int>(j);
      const bool mirrored = v >= 1 && 2 * v < width;
      const double re = mirrored ? row[v][0] - row[width - v][1] : row[v][0];
      const double im = mirrored ? row[v][1] + row[width - v][0] : row[v][1];
      fftw_complex* column = gathered_ + j * distance;
      column[to.first][0] = column[to.second][0] = weight * re;
      column[to.first][1] = column[to.second][1] = weight * im;
    }
  }
  column_pass_.execute();
}

}  // namespace dunlin
