// Reference in the tests: features/tests/statistics_test.cpp, LargeImagesMatchTheSortedDefinition.
#include "GiniCoefficient.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cmatrix.h"

namespace {

// Ascending order of positive doubles by a least-significant-digit radix
// sort of their bit patterns, which order positive doubles (+inf included)
// exactly as their values do. Digits on which all keys agree (the low
// mantissa bits of integer-valued images, say) cost one counting pass.
void sort_positive(std::vector<double>& values) {
  constexpr unsigned digit_bits = 11;
  constexpr std::size_t buckets = std::size_t{1} << digit_bits;
  constexpr std::size_t small = 256;  // below this a comparison sort is quicker
  if (values.size() < small) {
    std::sort(values.begin(), values.end());
    return;
  }
  std::vector<std::uint64_t> keys(values.size()), scratch(values.size());
  std::memcpy(keys.data(), values.data(), values.size() * sizeof(double));
  std::vector<std::size_t> count(buckets);
  for (unsigned shift = 0; shift < 64; shift += digit_bits) {
    std::fill(count.begin(), count.end(), 0);
    for (std::uint64_t key : keys) ++count[(key >> shift) & (buckets - 1)];
    if (count[(keys[0] >> shift) & (buckets - 1)] == keys.size()) continue;
    std::size_t position = 0;
    for (std::size_t& c : count) position += std::exchange(c, position);
    for (std::uint64_t key : keys) scratch[count[(key >> shift) & (buckets - 1)]++] = key;
    keys.swap(scratch);
  }
  std::memcpy(values.data(), keys.data(), values.size() * sizeof(double));
}

}  // namespace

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
  sort_positive(positive);

  double T = 0.0;
  const auto n_signed = static_cast<std::int64_t>(n);
  for (std::int64_t k = 1; k <= n_signed; ++k)
    T += static_cast<double>(2 * k - n_signed - 1) * positive[static_cast<std::size_t>(k - 1)];

  if (n >= 2 && mean > 0) result[0] = T / (static_cast<double>(n) * mean * static_cast<double>(n - 1));
  return result;
}
