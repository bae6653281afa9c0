#include "ConvolutionAxis.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "suite/host_call.hpp"

namespace dunlin {

namespace {

// Lengths at which FFTW's estimated plans run fastest per element: a
// power of two times one of these. Others that factor into 2, 3, 5 and 7
// (9, 25 or 7 times a power of two) cost 1.5 to 2.5 times more per element
// than these, more than transforming 10 to 30 per cent more elements.
constexpr std::int64_t kFastOddParts[] = {1, 3, 5, 15};

bool isFastLength(std::int64_t n) {
  while (n % 2 == 0) n /= 2;
  for (std::int64_t odd : kFastOddParts)
    if (n == odd) return true;
  return false;
}

}  // namespace

ConvolutionAxis convolutionAxis(int image, int kernel_side) {
  const int kernel = std::min(image, kernel_side);
  if (isFastLength(image)) return {image, kernel, image};
  std::int64_t transform = std::int64_t{image} + kernel - 1;
  while (!isFastLength(transform)) ++transform;
  // FFTW counts elements in ints.
  if (transform > std::numeric_limits<int>::max()) suite::throw_bad_allocation();
  return {image, kernel, static_cast<int>(transform)};
}

}  // namespace dunlin
