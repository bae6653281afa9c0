#include "statistics/MultiscaleHistograms.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "cmatrix.h"

namespace {

constexpr std::size_t scale_count = 4;
constexpr std::uint32_t bins_per_scale[scale_count] = {3, 5, 7, 9};
constexpr std::size_t total_bins = 24;
// Pixels are counted into this many interleaved copies of the counters, so
// that neighbouring pixels of one bin do not wait on each other's increment.
constexpr std::size_t counter_copies = 4;

using Counts = std::array<std::array<std::uint64_t, total_bins>, counter_copies>;

// The bin of grey_histogram: the position (v - lo) * scale truncated toward
// zero; one outside [0, n) afterwards, NaN included, goes to the last bin.
// trunc(k) lies in [0, n) exactly when -1 < k < n.
std::uint32_t bin_of(double position, std::uint32_t n) {
  const bool inside = position > -1 && position < n;
  return inside ? static_cast<std::uint32_t>(static_cast<std::int32_t>(position)) : n - 1;
}

}  // namespace

std::vector<double> MultiscaleHistograms::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  image.multiscale_histogram(result.data());
  return result;
}

// The four histograms grey_histogram gives over the range of the plane's
// statistics, in one pass: each pixel's offset from the minimum is taken
// once and multiplied by each histogram's scale, as grey_histogram does.
// Counts are whole numbers, so the order in which they grow does not matter.
void ImageMatrix::multiscale_histogram(double* values) const {
  RunningStats stats;
  fetch_stats(stats);
  const double lo = stats.min, hi = stats.max;
  std::array<double, scale_count> scale{};
  std::array<std::uint32_t, scale_count> first_bin{};
  for (std::size_t s = 0, first = 0; s < scale_count; first += bins_per_scale[s], ++s) {
    scale[s] = hi - lo > 0 ? bins_per_scale[s] / (hi - lo) : 0;
    first_bin[s] = static_cast<std::uint32_t>(first);
  }

  Counts counts{};
  const double* p = grey_plane.data();
  const std::size_t n = static_cast<std::size_t>(grey_plane.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double offset = p[i] - lo;
    auto& c = counts[i % counter_copies];
    for (std::size_t s = 0; s < scale_count; ++s)
      ++c[first_bin[s] + bin_of(offset * scale[s], bins_per_scale[s])];
  }

  double largest = 0;
  for (std::size_t b = 0; b < total_bins; ++b) {
    std::uint64_t total = 0;
    for (const auto& copy : counts) total += copy[b];
    values[b] = static_cast<double>(total);
    if (values[b] > largest) largest = values[b];
  }
  for (std::size_t b = 0; b < total_bins; ++b) values[b] = values[b] / largest;
}
