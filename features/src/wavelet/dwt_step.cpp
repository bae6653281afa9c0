// Reference in the tests: features/tests/wavelet_test.cpp, literal_dwt (docs/design.md).
#include "wavelet/dwt_step.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// Each sum starts at 0 and adds its terms in the order of k. Terms whose
// sample lies outside the series are products with 0: adding them to a sum
// that started at +0 leaves it unchanged, so they are left out.
double tap_sum(const double* x, std::size_t n, const double* h, std::size_t L, std::size_t m) {
  const std::size_t centre = 2 * m + 1;  // sample index for k = 0
  const std::size_t k_first = centre >= n ? centre - n + 1 : 0;
  const std::size_t k_last = std::min(L - 1, centre);
  double s = 0;
  for (std::size_t k = k_first; k <= k_last; ++k) s += h[k] * x[centre - k];
  return s;
}

// Outputs whose L samples all lie inside the series, with the tap count
// known to the compiler.
template <std::size_t L>
void interior_sums(const double* x, const double* h, std::size_t m_first, std::size_t m_end, double* out) {
  for (std::size_t m = m_first; m < m_end; ++m) {
    const std::size_t centre = 2 * m + 1;
    double s = 0;
    for (std::size_t k = 0; k < L; ++k) s += h[k] * x[centre - k];
    out[m] = s;
  }
}

// The short series padded with L - 1 zeros on each side, so that every
// term of every sum reads inside the scratch.
int short_series(const double* x, std::size_t n, const double* h, std::size_t L, double* out) {
  const std::size_t padded = n + 2 * L - 2;
  std::unique_ptr<double[]> scratch(new (std::nothrow) double[padded]());
  if (!scratch) return -1;
  std::copy_n(x, n, scratch.get() + (L - 1));
  for (std::size_t m = 0, count = dwt_step_length(n, L); m < count; ++m) {
    // Sample 2m + 1 - k of the series sits at 2m + 1 - k + (L - 1).
    const std::size_t centre = 2 * m + 1;
    double s = 0;
    for (std::size_t k = 0; k < L; ++k) s += h[k] * scratch[centre + (L - 1 - k)];
    out[m] = s;
  }
  return 0;
}

}  // namespace

int dwt_step(const double* x, std::size_t n, const double* h, std::size_t L, double* out) {
  if (L == 0) return 0;
  if (n < L) return short_series(x, n, h, L, out);
  const std::size_t count = dwt_step_length(n, L);
  // Interior outputs have L - 1 <= 2m + 1 <= n - 1; with n >= L there is at
  // least one.
  const std::size_t m_first = (L - 1) / 2, m_end = n / 2;
  for (std::size_t m = 0; m < m_first; ++m) out[m] = tap_sum(x, n, h, L, m);
  if (L == 10) {
    interior_sums<10>(x, h, m_first, m_end, out);
  } else {
    for (std::size_t m = m_first; m < m_end; ++m) out[m] = tap_sum(x, n, h, L, m);
  }
  for (std::size_t m = m_end; m < count; ++m) out[m] = tap_sum(x, n, h, L, m);
  return 0;
}
