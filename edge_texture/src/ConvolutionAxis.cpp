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

template <class Accept>
std::int64_t firstLengthFrom(std::int64_t n, Accept accept) {
  while (!accept(n)) ++n;
  return n;
}

}  // namespace

ConvolutionAxis convolutionAxis(int image, int kernel_side) {
  const int kernel = std::min(image, kernel_side);
  if (hasOnlySmallPrimes(image)) return {image, kernel, image};
  const std::int64_t shortest = std::int64_t{image} + kernel - 1;
  const std::int64_t small_primes = firstLengthFrom(shortest, hasOnlySmallPrimes);
  const std::int64_t fast = firstLengthFrom(shortest, isFastLength);
  const std::int64_t transform = kShorterBy * small_primes < (kShorterBy - 1) * fast ? small_primes : fast;
  // FFTW counts elements in ints.
  if (transform > std::numeric_limits<int>::max()) suite::throw_bad_allocation();
  return {image, kernel, static_cast<int>(transform)};
}

}  // namespace dunlin
