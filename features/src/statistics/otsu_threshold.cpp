// Otsu's threshold of the grey plane over a 1024-bin histogram of its own
// range, shared by the object families and the Gabor textures.
#include <array>

#include "cmatrix.h"

namespace {

constexpr std::uint16_t otsu_bins = 1024;

}  // namespace

double ImageMatrix::otsu_threshold() const {
  RunningStats range;
  fetch_stats(range);
  const double lo = range.min, hi = range.max;
  std::array<double, otsu_bins> h;
  grey_histogram(h.data(), otsu_bins, false, RunningStats());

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
