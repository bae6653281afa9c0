// Reference in the tests: features/tests/statistics_test.cpp, fractal_value (docs/design.md).
#include "FractalFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "cmatrix.h"
#include "kernels/transpose.h"

namespace {

constexpr std::uint32_t lag_range_divisor = 5;  // K = min(W, H) / 5

// The pixels column after column, so that both sums of a lag read memory in
// the order in which they add.
std::vector<double> columns_in_order(const ImageMatrix& image) {
  const std::uint32_t W = image.width, H = image.height;
  std::vector<double> columns(std::size_t{W} * H);
  transpose(image.grey_plane.data(), W, columns.data(), H, H, W);
  return columns;
}

constexpr std::size_t lags_side_by_side = 4;

// Four running sums in registers, one per lag.
struct FourSums {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
};

// For four lags k0 <= k1 <= k2 <= k3: the sum of |pixel(r, c) - pixel(r + k, c)|
// over all vertical pairs, then of |pixel(r, c) - pixel(r, c + k)| over all
// horizontal pairs, columns outer and rows inner. Each lag has its own
// accumulator and receives its terms in exactly that order, so the sums are
// those of one lag at a time; taking four lags side by side only lets their
// additions overlap instead of waiting on one chain.
FourSums absolute_differences_at_lags(const std::vector<double>& columns, std::uint32_t W, std::uint32_t H,
                                      const std::array<std::uint32_t, lags_side_by_side>& k) {
  FourSums S;
  const std::size_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3];
  const std::uint32_t every_lag_fits = H - std::min<std::uint32_t>(H, k[3]);
  for (std::uint32_t c = 0; c < W; ++c) {
    const double* col = columns.data() + std::size_t{c} * H;
    std::uint32_t r = 0;
    for (; r < every_lag_fits; ++r) {
      const double v = col[r];
      S.s0 += std::fabs(v - col[r + k0]);
      S.s1 += std::fabs(v - col[r + k1]);
      S.s2 += std::fabs(v - col[r + k2]);
      S.s3 += std::fabs(v - col[r + k3]);
    }
    for (; r < H; ++r) {
      const double v = col[r];
      if (r + k0 < H) S.s0 += std::fabs(v - col[r + k0]);
      if (r + k1 < H) S.s1 += std::fabs(v - col[r + k1]);
      if (r + k2 < H) S.s2 += std::fabs(v - col[r + k2]);
      if (r + k3 < H) S.s3 += std::fabs(v - col[r + k3]);
    }
  }
  // Columns c and c + k are k * H elements apart in column order.
  const double* p = columns.data();
  const std::size_t n0 = W > k0 ? std::size_t{W - k[0]} * H : 0, n1 = W > k1 ? std::size_t{W - k[1]} * H : 0,
                    n2 = W > k2 ? std::size_t{W - k[2]} * H : 0, n3 = W > k3 ? std::size_t{W - k[3]} * H : 0;
  const std::size_t a0 = k0 * H, a1 = k1 * H, a2 = k2 * H, a3 = k3 * H;
  std::size_t i = 0;
  for (; i < n3; ++i) {
    const double v = p[i];
    S.s0 += std::fabs(v - p[i + a0]);
    S.s1 += std::fabs(v - p[i + a1]);
    S.s2 += std::fabs(v - p[i + a2]);
    S.s3 += std::fabs(v - p[i + a3]);
  }
  for (; i < n0; ++i) {
    const double v = p[i];
    if (i < n1) S.s1 += std::fabs(v - p[i + a1]);
    if (i < n2) S.s2 += std::fabs(v - p[i + a2]);
    S.s0 += std::fabs(v - p[i + a0]);
  }
  return S;
}

}  // namespace

std::vector<double> FractalFeatures::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  const std::uint32_t W = image.width, H = image.height;
  const auto N = static_cast<std::uint32_t>(n_features);
  const std::uint32_t K = std::min(W, H) / lag_range_divisor;
  const std::uint32_t step = std::max<std::uint32_t>(K / N, 1);
  if (K <= 1) return result;

  // Lags beyond the first N would be computed and dropped; they are skipped.
  std::vector<std::uint32_t> lags;
  for (std::uint32_t k = 1; k < K && lags.size() < N; k += step) lags.push_back(k);

  const std::vector<double> columns = columns_in_order(image);
  for (std::size_t first = 0; first < lags.size(); first += lags_side_by_side) {
    // A group short of four repeats its last lag; the repeats are discarded.
    const std::size_t n = std::min(lags_side_by_side, lags.size() - first);
    std::array<std::uint32_t, lags_side_by_side> k;
    for (std::size_t j = 0; j < lags_side_by_side; ++j) k[j] = lags[first + std::min(j, n - 1)];
    const FourSums S = absolute_differences_at_lags(columns, W, H, k);
    const double sums[] = {S.s0, S.s1, S.s2, S.s3};
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint32_t lag = k[j];
      // Not the number of pairs: the two agree only for square images.
      const std::uint32_t D = (W - lag) * W + (H - lag) * H;
      result[first + j] = sums[j] / static_cast<double>(D);
    }
  }
  return result;
}
