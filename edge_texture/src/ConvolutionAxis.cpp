#include "ConvolutionAxis.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "suite/host_call.hpp"

namespace dunlin {

namespace {

// FFTW's codelets cover these prime factors; lengths with larger ones take
// its much slower general algorithms.
constexpr std::int64_t kSmallPrimes[] = {2, 3, 5, 7};
// A power of two times one of these runs fastest per element.
constexpr std::int64_t kFastOddParts[] = {1, 3, 5, 15};
// A length of small primes alone is taken over a longer fast one when it is
// shorter by more than 1 / kShorterBy: 686 rather than 768 and 560 rather
// than 640, but 1536 rather than 1500 (measured on the whole texture).
constexpr std::int64_t kShorterBy = 20;
// Relative costs per element of one pass, for choosing the layout: the
// estimated plans of a power of two times 1 or 5, times 3 or 15, and of
// other lengths (measured at 512 to 2048: 640 2.4 ns, 768 3.2 ns, 560 and
// 686 3.8 ns), and the element-wise work that goes with every pass
// (gathering, products, transposes, magnitudes), which the whole texture
// at 601 x 473 and 559 x 597 puts at about one unit.
constexpr double kPowerOfTwoPassCost = 1.0;
constexpr double kTimesThreePassCost = 1.4;
constexpr double kOtherPassCost = 1.65;
constexpr double kElementCost = 1.0;

bool hasOnlySmallPrimes(std::int64_t n) {
  for (std::int64_t p : kSmallPrimes)
    while (n % p == 0) n /= p;
  return n == 1;
}

bool isFastLength(std::int64_t n) {
  while (n % 2 == 0) n /= 2;
  for (std::int64_t odd : kFastOddParts)
    if (n == odd) return true;
  return false;
}

// The linear convolution's length: the image and the kernel's reach on
// either side.
std::int64_t shortestTransform(int image, int kernel) { return std::int64_t{image} + 2 * (kernel / 2); }

template <class Accept>
std::int64_t firstLengthFrom(std::int64_t n, Accept accept) {
  while (!accept(n)) ++n;
  return n;
}

ConvolutionAxis axisOfLength(int image, int kernel, std::int64_t transform) {
  // FFTW counts elements in ints.
  if (transform > std::numeric_limits<int>::max()) suite::throw_bad_allocation();
  return {image, kernel, static_cast<int>(transform)};
}

// The lengths worth trying for an axis: its own when it factors well,
// otherwise the one convolutionAxis chooses and the first fast one.
struct AxisCandidates {
  ConvolutionAxis axes[2];
  int count;
};

AxisCandidates axisCandidates(int image, int kernel_side) {
  const ConvolutionAxis chosen = convolutionAxis(image, kernel_side);
  if (!chosen.folds()) return {{chosen, chosen}, 1};
  const std::int64_t fast = firstLengthFrom(shortestTransform(image, chosen.kernel), isFastLength);
  if (fast == chosen.transform) return {{chosen, chosen}, 1};
  return {{chosen, axisOfLength(image, chosen.kernel, fast)}, 2};
}

double passCost(const ConvolutionAxis& axis) {
  std::int64_t odd = axis.transform;
  while (odd % 2 == 0) odd /= 2;
  const double plans = odd == 1 || odd == 5    ? kPowerOfTwoPassCost
                       : odd == 3 || odd == 15 ? kTimesThreePassCost
                                               : kOtherPassCost;
  return plans + kElementCost;
}

// Per filter: the columns are transformed forward (the responses, two
// columns at once) and backward, the image's rows backward.
double layoutCost(const ConvolutionAxis& rows, const ConvolutionAxis& cols) {
  const double columns = static_cast<double>(cols.transform);
  return 1.5 * columns * rows.transform * passCost(rows) + columns * rows.image * passCost(cols);
}

}  // namespace

ConvolutionAxis convolutionAxis(int image, int kernel_side) {
  const int kernel = std::min(image, kernel_side);
  if (hasOnlySmallPrimes(image)) return {image, kernel, image};
  const std::int64_t shortest = shortestTransform(image, kernel);
  const std::int64_t small_primes = firstLengthFrom(shortest, hasOnlySmallPrimes);
  const std::int64_t fast = firstLengthFrom(shortest, isFastLength);
  const std::int64_t transform = kShorterBy * small_primes < (kShorterBy - 1) * fast ? small_primes : fast;
  return axisOfLength(image, kernel, transform);
}

ConvolutionLayout convolutionLayout(int image_rows, int image_cols, int kernel_side) {
  const AxisCandidates image_rows_axes = axisCandidates(image_rows, kernel_side);
  const AxisCandidates image_cols_axes = axisCandidates(image_cols, kernel_side);
  ConvolutionLayout best{image_rows_axes.axes[0], image_cols_axes.axes[0], false};
  double best_cost = layoutCost(best.rows, best.cols);
  for (const bool transposed : {false, true}) {
    const AxisCandidates& rows = transposed ? image_cols_axes : image_rows_axes;
    const AxisCandidates& cols = transposed ? image_rows_axes : image_cols_axes;
    for (int i = 0; i < rows.count; ++i) {
      for (int j = 0; j < cols.count; ++j) {
        const double cost = layoutCost(rows.axes[i], cols.axes[j]);
        // Ties keep the image's own orientation and the shorter lengths.
        if (cost < best_cost) {
          best = {rows.axes[i], cols.axes[j], transposed};
          best_cost = cost;
        }
      }
    }
  }
  return best;
}

}  // namespace dunlin
