#include "GiniCoefficient.h"

#include <algorithm>
#include <cstdint>

#include "cmatrix.h"

std::vector<double> GiniCoefficient::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  // Zero and negative pixels take no part, neither in the sum nor in the count.
  std::vector<double> positive;
  positive.reserve(static_cast<std::size_t>(image.grey_plane.size()));
  double sum = 0.0;
  const double* p = image.grey_plane.data();
  for (Eigen::Index i = 0, count = image.grey_plane.size(); i < count; ++i) {
    if (p[i] > 0) {
      positive.push_back(p[i]);
      sum += p[i];
    }
  }
  const std::size_t n = positive.size();
  double mean = 0.0;
  if (n > 0) mean = sum / static_cast<double>(n);
  std::sort(positive.begin(), positive.end());

  double T = 0.0;
  const auto n_signed = static_cast<std::int64_t>(n);
  for (std::int64_t k = 1; k <= n_signed; ++k)
    T += static_cast<double>(2 * k - n_signed - 1) * positive[static_cast<std::size_t>(k - 1)];

  if (n >= 2 && mean > 0) result[0] = T / (static_cast<double>(n) * mean * static_cast<double>(n - 1));
  return result;
}
