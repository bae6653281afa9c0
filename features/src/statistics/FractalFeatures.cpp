#include "FractalFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cmatrix.h"

namespace {

constexpr std::uint32_t lag_range_divisor = 5;  // K = min(W, H) / 5

// The pixels column after column: both sums of a lag then read memory in
// order while adding in exactly the order of the definition (columns outer,
// rows inner, one accumulator).
std::vector<double> columns_in_order(const ImageMatrix& image) {
  const std::uint32_t W = image.width, H = image.height;
  std::vector<double> columns(std::size_t{W} * H);
  for (std::uint32_t r = 0; r < H; ++r)
    for (std::uint32_t c = 0; c < W; ++c) columns[std::size_t{c} * H + r] = image.grey_plane(r, c);
  return columns;
}

// Sum of |pixel(r, c) - pixel(r + k, c)| over all vertical pairs, then of
// |pixel(r, c) - pixel(r, c + k)| over all horizontal pairs.
double absolute_differences_at_lag(const std::vector<double>& columns, std::uint32_t W, std::uint32_t H,
                                   std::uint32_t k) {
  double sum = 0.0;
  for (std::uint32_t c = 0; c < W; ++c) {
    const double* col = columns.data() + std::size_t{c} * H;
    for (std::uint32_t r = 0; r + k < H; ++r) sum += std::fabs(col[r] - col[r + k]);
  }
  if (k < W) {
    // Columns c and c + k are k * H elements apart in column order.
    const double* p = columns.data();
    const std::size_t apart = std::size_t{k} * H;
    for (std::size_t i = 0, n = std::size_t{W - k} * H; i < n; ++i) sum += std::fabs(p[i] - p[i + apart]);
  }
  return sum;
}

}  // namespace

std::vector<double> FractalFeatures::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  const std::uint32_t W = image.width, H = image.height;
  const auto N = static_cast<std::uint32_t>(n_features);
  const std::uint32_t K = std::min(W, H) / lag_range_divisor;
  const std::uint32_t step = std::max<std::uint32_t>(K / N, 1);
  if (K <= 1) return result;

  const std::vector<double> columns = columns_in_order(image);
  std::size_t written = 0;
  for (std::uint32_t k = 1; k < K && written < N; k += step) {
    // Lags beyond the first N would be computed and dropped; they are skipped.
    const double S = absolute_differences_at_lag(columns, W, H, k);
    // Not the number of pairs: the two agree only for square images.
    const std::uint32_t D = (W - k) * W + (H - k) * H;
    result[written++] = S / static_cast<double>(D);
  }
  return result;
}
