#include "wavelet/Symlet5.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/lanes.h"
#include "suite/host_call.hpp"
#include "wavelet/dwt_step.h"

namespace {

// Decomposition low-pass filter of the Symlet wavelet with 5 vanishing
// moments; the other three filters follow from it.
constexpr Symlet5Filter symlet5_dec_low = {
    0.027333068345077982,  0.029519490925774643, -0.039134249302383094, 0.1993975339773936,
    0.7234076904024206,    0.6339789634582119,   0.01660210576452232,   -0.17532808990845047,
    -0.021101834024758855, 0.019538882735286728,
};

FilterSet symlet5_filters() {
  const Symlet5Filter& L = symlet5_dec_low;
  constexpr std::size_t last = symlet5_taps - 1;
  FilterSet set;
  set.dec_low = L;
  for (std::size_t k = 0; k < symlet5_taps; ++k) {
    const double odd_sign = k % 2 == 0 ? -1.0 : 1.0;  // (-1)^(k + 1)
    set.dec_high[k] = odd_sign * L[last - k];
    set.rec_low[k] = L[last - k];
    set.rec_high[k] = -odd_sign * L[k];
  }
  return set;
}

// The filter coefficients, each repeated in both lanes of a register.
struct BroadcastFilters {
  lanes2 low[symlet5_taps];
  lanes2 high[symlet5_taps];
  explicit BroadcastFilters(const FilterSet& f) {
    for (std::size_t k = 0; k < symlet5_taps; ++k) {
      low[k] = lanes2{f.dec_low[k], f.dec_low[k]};
      high[k] = lanes2{f.dec_high[k], f.dec_high[k]};
    }
  }
};

// The taps k of a sum at centre 2m + 1 whose sample 2m + 1 - k lies inside
// a series of n; the others would add products with 0, which leave a sum
// that started at +0 unchanged.
struct TapRange {
  std::size_t first = 0;
  std::size_t count = 0;
};

TapRange taps_inside(std::size_t centre, std::size_t n) {
  const std::size_t first = centre >= n ? centre - n + 1 : 0;
  const std::size_t last = std::min(symlet5_taps - 1, centre);
  return first > last ? TapRange{} : TapRange{first, last - first + 1};
}

// Row m (centre 2m + 1) of the filtering along y of a W x H block of rows,
// with both decomposition filters: low[x] = sum over the taps k inside of
// dec_low[k] * sample (x, 2m + 1 - k), each sum from 0 in the order of k.
// Neighbouring x are independent sums, two to a register and eight at a
// time, each lane rounding as the scalar code would.
void filter_along_y(const double* rows, std::size_t W, std::size_t H, const FilterSet& filters,
                    const BroadcastFilters& broadcast, std::size_t m, double* low, double* high) {
  const std::size_t centre = 2 * m + 1;
  const TapRange range = taps_inside(centre, H);
  const double* taps[symlet5_taps];
  for (std::size_t j = 0; j < range.count; ++j) taps[j] = rows + (centre - range.first - j) * W;
  const lanes2* lo = broadcast.low + range.first;
  const lanes2* hi = broadcast.high + range.first;
  std::size_t x = 0;
  for (; x + 8 <= W; x += 8) {
    lanes2 l0 = {0, 0}, l1 = {0, 0}, l2 = {0, 0}, l3 = {0, 0};
    lanes2 h0 = {0, 0}, h1 = {0, 0}, h2 = {0, 0}, h3 = {0, 0};
    for (std::size_t j = 0; j < range.count; ++j) {
      const double* t = taps[j] + x;
      const lanes2 s0 = load2(t), s1 = load2(t + 2), s2 = load2(t + 4), s3 = load2(t + 6);
      l0 = l0 + lo[j] * s0;
      l1 = l1 + lo[j] * s1;
      l2 = l2 + lo[j] * s2;
      l3 = l3 + lo[j] * s3;
      h0 = h0 + hi[j] * s0;
      h1 = h1 + hi[j] * s1;
      h2 = h2 + hi[j] * s2;
      h3 = h3 + hi[j] * s3;
    }
    store2(low + x, l0);
    store2(low + x + 2, l1);
    store2(low + x + 4, l2);
    store2(low + x + 6, l3);
    store2(high + x, h0);
    store2(high + x + 2, h1);
    store2(high + x + 4, h2);
    store2(high + x + 6, h3);
  }
  for (; x < W; ++x) {
    double l = 0, h = 0;
    for (std::size_t j = 0; j < range.count; ++j) {
      l = l + filters.dec_low[range.first + j] * taps[j][x];
      h = h + filters.dec_high[range.first + j] * taps[j][x];
    }
    low[x] = l;
    high[x] = h;
  }
}

// The even and odd samples of a series apart, so that the sums of
// neighbouring outputs m and m + 1 (2 samples apart) read neighbouring
// elements.
struct SplitSeries {
  std::vector<double> even, odd;
  explicit SplitSeries(std::size_t n) : even((n + 1) / 2), odd(n / 2) {}
  void split(const double* x, std::size_t n) {
    for (std::size_t i = 0; i < n / 2; ++i) {
      even[i] = x[2 * i];
      odd[i] = x[2 * i + 1];
    }
    if (n % 2) even[n / 2] = x[n - 1];
  }
};

// Both sums of output m of a series of n samples, in one register (lane 0
// low, lane 1 high), taking the taps inside the series in the order of k.
void edge_output(const double* x, std::size_t n, const FilterSet& filters, std::size_t m, double* low,
                 double* high) {
  const std::size_t centre = 2 * m + 1;
  const TapRange range = taps_inside(centre, n);
  lanes2 sums = {0, 0};
  for (std::size_t k = range.first; k < range.first + range.count; ++k) {
    const double v = x[centre - k];
    sums = sums + lanes2{filters.dec_low[k], filters.dec_high[k]} * lanes2{v, v};
  }
  low[m] = sums[0];
  high[m] = sums[1];
}

// Both decomposition filters of one series of n samples: low[m] and high[m]
// for m < (n + 9) / 2. Where every tap is inside the series, sample
// 2m + 1 - k is odd[m - k / 2] for even k and even[m - (k - 1) / 2] for odd
// k, so outputs m and m + 1 take two lanes of one register (four outputs at
// a time) and each lane adds its terms in the order of k. A series shorter
// than the filter takes dwt_step's zero-padded path.
void filter_along_x(const double* x, std::size_t n, const FilterSet& filters,
                    const BroadcastFilters& broadcast, SplitSeries& split, double* low, double* high) {
  if (n < symlet5_taps) {
    if (dwt_step(x, n, filters.dec_low.data(), symlet5_taps, low) != 0 ||
        dwt_step(x, n, filters.dec_high.data(), symlet5_taps, high) != 0)
      suite::throw_bad_allocation();
    return;
  }
  // Every tap inside the series for (L - 1) / 2 <= m < n / 2.
  const std::size_t m_first = (symlet5_taps - 1) / 2, m_end = n / 2, count = dwt_step_length(n, symlet5_taps);
  for (std::size_t m = 0; m < m_first; ++m) edge_output(x, n, filters, m, low, high);
  split.split(x, n);
  const double* even = split.even.data();
  const double* odd = split.odd.data();
  std::size_t m = m_first;
  for (; m + 4 <= m_end; m += 4) {
    lanes2 l0 = {0, 0}, l1 = {0, 0}, h0 = {0, 0}, h1 = {0, 0};
    for (std::size_t j = 0; j < symlet5_taps / 2; ++j) {
      const lanes2 o0 = load2(odd + m - j), o1 = load2(odd + m + 2 - j);  // k = 2j
      l0 = l0 + broadcast.low[2 * j] * o0;
      h0 = h0 + broadcast.high[2 * j] * o0;
      l1 = l1 + broadcast.low[2 * j] * o1;
      h1 = h1 + broadcast.high[2 * j] * o1;
      const lanes2 e0 = load2(even + m - j), e1 = load2(even + m + 2 - j);  // k = 2j + 1
      l0 = l0 + broadcast.low[2 * j + 1] * e0;
      h0 = h0 + broadcast.high[2 * j + 1] * e0;
      l1 = l1 + broadcast.low[2 * j + 1] * e1;
      h1 = h1 + broadcast.high[2 * j + 1] * e1;
    }
    store2(low + m, l0);
    store2(low + m + 2, l1);
    store2(high + m, h0);
    store2(high + m + 2, h1);
  }
  for (; m < count; ++m) edge_output(x, n, filters, m, low, high);
}

[[noreturn]] void refuse_size() { suite::throw_bad_allocation(); }

std::int32_t grid_extent(std::size_t n) {
  if (n > std::size_t(std::numeric_limits<std::int32_t>::max())) refuse_size();
  return static_cast<std::int32_t>(n);
}

std::size_t extent(std::int32_t n) { return n > 0 ? std::size_t(n) : 0; }

}  // namespace

Symlet5::Symlet5() : filters_(symlet5_filters()) {}

void Symlet5::decompose(const double* samples, std::size_t W, std::size_t H, double* result) const {
  const std::size_t f = dwt_step_length(W, symlet5_taps), g = dwt_step_length(H, symlet5_taps);
  const BroadcastFilters broadcast(filters_);
  // Row m of YL and YH (the filtering along y, W samples each) is filtered
  // along x as soon as it is made, straight into the places of the four
  // sub-bands; the whole of YL and YH is never needed at once.
  std::vector<double> yl(W), yh(W);
  SplitSeries split(W);
  for (std::size_t m = 0; m < g; ++m) {
    filter_along_y(samples, W, H, filters_, broadcast, m, yl.data(), yh.data());
    double* upper = result + m * 2 * f;
    double* lower = result + (g + m) * 2 * f;
    // High along y: low | high along x; low along y: approximation | detail.
    filter_along_x(yh.data(), W, filters_, broadcast, split, lower, upper);
    filter_along_x(yl.data(), W, filters_, broadcast, split, lower + f, upper + f);
  }
}

void Symlet5::transform2d(DataGrid2D& grid) const {
  const std::size_t W = extent(grid.x_size), H = extent(grid.y_size);
  const std::size_t f = dwt_step_length(W, symlet5_taps), g = dwt_step_length(H, symlet5_taps);
  DataGrid2D result(grid_extent(2 * f), grid_extent(2 * g), grid.z_size);
  decompose(grid.row(0), W, H, result.row(0));
  grid.swap_samples(result);
  grid.set_level_sizes({{static_cast<std::int64_t>(f), static_cast<std::int64_t>(g)}});
}
