// Reference in the tests: features/tests/multiscale_histogram_test.cpp, literal_multiscale (docs/design.md).
#include "statistics/MultiscaleHistograms.h"

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "cmatrix.h"

namespace {

constexpr std::size_t scale_count = 4;
constexpr std::uint32_t bins_per_scale[scale_count] = {3, 5, 7, 9};
constexpr std::uint32_t first_bin[scale_count] = {0, 3, 8, 15};
constexpr std::size_t total_bins = 24;
// Pixels are counted into this many interleaved copies of the counters, so
// that neighbouring pixels of one bin do not wait on each other's increment.
constexpr std::size_t counter_copies = 4;

using Counts = std::array<std::array<std::uint64_t, total_bins>, counter_copies>;

// The bin of grey_histogram: the position (v - lo) * scale truncated toward
// zero; a bin that, read as unsigned, is not below n goes to the last bin.
// The hardware truncation gives 0x80000000 for NaN and for positions beyond
// the 32-bit range, which lands there too.
template <std::uint32_t n>
std::uint32_t bin_of(double position) {
  const auto k = static_cast<std::uint32_t>(_mm_cvttsd_si32(_mm_set_sd(position)));
  return k < n ? k : n - 1;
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
  for (std::size_t s = 0; s < scale_count; ++s) scale[s] = hi - lo > 0 ? bins_per_scale[s] / (hi - lo) : 0;

  Counts counts{};
  const double* p = grey_plane.data();
  const std::size_t n = static_cast<std::size_t>(grey_plane.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double offset = p[i] - lo;
    auto& c = counts[i % counter_copies];
    ++c[bin_of<bins_per_scale[0]>(offset * scale[0])];
    ++c[first_bin[1] + bin_of<bins_per_scale[1]>(offset * scale[1])];
    ++c[first_bin[2] + bin_of<bins_per_scale[2]>(offset * scale[2])];
    ++c[first_bin[3] + bin_of<bins_per_scale[3]>(offset * scale[3])];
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
