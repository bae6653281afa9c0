// The one noise generator of the tests and benchmarks: deterministic, the
// same numbers on every platform and compiler, so that a failure found on
// one machine is the same image on every other.
#pragma once

#include <cstdint>
#include <vector>

namespace suite_test {

// A 32-bit linear congruential generator (Numerical Recipes' constants).
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}

  // The next state, all 32 bits (its low bits are the least random).
  std::uint32_t next_state() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }
  // The next 24 high bits.
  std::uint32_t next() { return next_state() >> 8; }
  // 0 ... n - 1.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  // [0, 1), in steps of 2^-24.
  double uniform() { return next() / 16777216.0; }

 private:
  std::uint32_t state_;
};

// n values 0 ... range - 1.
inline std::vector<std::int32_t> noise_values(std::size_t n, std::uint32_t seed, std::int32_t range) {
  Noise noise(seed);
  std::vector<std::int32_t> v(n);
  for (auto& x : v) x = noise.below(range);
  return v;
}

// The noise of pixel (r, c) alone, in [0, 1000003): a well-mixed hash where a
// test asks for pixels in any order.
inline double hashed_noise(std::uint32_t r, std::uint32_t c, std::uint32_t seed) {
  std::uint32_t s = (r * 7919u + c) * 2654435761u + seed;
  s ^= s >> 15;
  s *= 2246822519u;
  s ^= s >> 13;
  return static_cast<double>(s % 1000003u);
}

}  // namespace suite_test
