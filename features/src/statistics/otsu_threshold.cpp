// Reference in the tests: features/tests/object_features_test.cpp, literal_otsu_threshold (docs/design.md).
// Otsu's threshold of the grey plane over a 1024-bin histogram of its own
// range, shared by the object families and the Gabor textures.
#include "statistics/otsu_threshold.h"

#include <array>
#include <cstdint>

#include "cmatrix.h"

namespace {

// The image model's grey_histogram over [lo, hi], counted in integers:
// successive pixels take turns among four sets of counters, so that a run
// of one bin (a two-level image has nothing else) does not wait on its own
// increments.
OtsuHistogram histogram_over(const ImageMatrix& image, double lo, double hi) {
  constexpr std::size_t sets = 4;
  const double scale = hi - lo > 0 ? otsu_bins / (hi - lo) : 0;
  const auto bin = [lo, scale](double v) { return otsu_bin_of((v - lo) * scale); };
  std::array<std::array<std::uint32_t, otsu_bins>, sets> count{};
  const double* p = image.grey_plane.data();
  const auto n = static_cast<std::size_t>(image.grey_plane.size());
  std::size_t i = 0;
  for (; i + sets <= n; i += sets)
    for (std::size_t s = 0; s < sets; ++s) ++count[s][bin(p[i + s])];
  for (; i < n; ++i) ++count[0][bin(p[i])];
  OtsuHistogram h;
  for (std::size_t b = 0; b < otsu_bins; ++b)
    h[b] = std::uint64_t{count[0][b]} + count[1][b] + count[2][b] + count[3][b];
  return h;
}

}  // namespace

double ImageMatrix::otsu_threshold() const {
  RunningStats range;
  fetch_stats(range);
  const double n_values = static_cast<double>(width) * static_cast<double>(height);
  return otsu_threshold_of(histogram_over(*this, range.min, range.max), n_values, range.min, range.max);
}

double otsu_threshold_of(const OtsuHistogram& h, double n_values, double lo, double hi) {
  // Cumulative class probability omega(k) and first moment mu(k) of the bins.
  std::array<double, otsu_bins> omega, mu;
  omega[0] = static_cast<double>(h[0]) / n_values;
  mu[0] = 0;
  for (int i = 1; i < otsu_bins; ++i) {
    const double P = static_cast<double>(h[i]) / n_values;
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
