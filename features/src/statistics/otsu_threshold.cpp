// Otsu's threshold of the grey plane over a 1024-bin histogram of its own
// range, shared by the object families and the Gabor textures.
#include <array>
#include <cstdint>

#include "cmatrix.h"

namespace {

constexpr std::uint16_t otsu_bins = 1024;

// The image model's grey_histogram over [lo, hi], counted in integers:
// successive pixels take turns among four sets of counters, so that a run
// of one bin (a two-level image has nothing else) does not wait on its own
// increments. A product in (-1, n_bins) truncates into a bin; everything
// else, NaN included, goes to the last bin.
std::array<double, otsu_bins> histogram_over(const ImageMatrix& image, double lo, double hi) {
  constexpr std::size_t sets = 4;
  const double scale = hi - lo > 0 ? otsu_bins / (hi - lo) : 0;
  const auto bin = [lo, scale](double v) {
    const double k = (v - lo) * scale;
    return ((k > -1) & (k < otsu_bins)) ? static_cast<std::uint32_t>(static_cast<std::int32_t>(k))
                                      : otsu_bins - 1;
  };
  std::array<std::array<std::uint32_t, otsu_bins>, sets> count{};
  const double* p = image.grey_plane.data();
  const auto n = static_cast<std::size_t>(image.grey_plane.size());
  std::size_t i = 0;
  for (; i + sets <= n; i += sets)
    for (std::size_t s = 0; s < sets; ++s) ++count[s][bin(p[i + s])];
  for (; i < n; ++i) ++count[0][bin(p[i])];
  std::array<double, otsu_bins> h;
  for (std::size_t b = 0; b < otsu_bins; ++b)
    h[b] = static_cast<double>(std::uint64_t{count[0][b]} + count[1][b] + count[2][b] + count[3][b]);
  return h;
}

}  // namespace

double ImageMatrix::otsu_threshold() const {
  RunningStats range;
  fetch_stats(range);
  const double lo = range.min, hi = range.max;
  const std::array<double, otsu_bins> h = histogram_over(*this, lo, hi);

  // Cumulative class probability omega(k) and first moment mu(k) of the bins.
  const double N = static_cast<double>(width) * static_cast<double>(height);
  std::array<double, otsu_bins> omega, mu;
  omega[0] = h[0] / N;
  mu[0] = 0;
  for (int i = 1; i < otsu_bins; ++i) {
    const double P = h[i] / N;
    omega[i] = omega[i - 1] + P;
    mu[i] = mu[i - 1] + i * P;
  }
  const double mu_total = mu[otsu_bins - 1];

  // The last bin is never a candidate; ties keep the first k.
  int best_k = 0;
  double best_sigma = 0;
  for (int k = 0; k < otsu_bins - 1; ++k) {
    double sigma = 0;
    if (omega[k] != 0 && omega[k] != 1) {
      const double d = mu_total * omega[k] - mu[k];
      sigma = d * d / (omega[k] * (1 - omega[k]));
    }
    if (sigma > best_sigma) {
      best_sigma = sigma;
      best_k = k;
    }
  }
  return best_k / 1023.0 * (hi - lo) + lo;
}
