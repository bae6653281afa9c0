// Bit-for-bit comparisons, for the tests that hold fast code against a
// literal transcription.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace suite_test {

inline std::uint64_t bits_of(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// Every bit of the two objects (plain data: arrays, records of numbers).
template <class T>
bool same_bytes(const T& a, const T& b) {
  static_assert(std::is_trivially_copyable_v<T>, "compared by their bytes");
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Equal to the last bit: +0 and -0 differ, and so do NaNs of other bits.
inline ::testing::AssertionResult same_bits(double actual, double expected) {
  if (bits_of(actual) == bits_of(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " vs " << expected << " (bits " << std::hex
                                       << bits_of(actual) << " vs " << bits_of(expected) << ")";
}

// Equal to the last bit (so +0 and -0 differ); any NaN equals any NaN.
inline ::testing::AssertionResult same_double(double actual, double expected) {
  if (std::isnan(actual) && std::isnan(expected)) return ::testing::AssertionSuccess();
  if (bits_of(actual) == bits_of(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual << " vs " << expected << " (difference " << actual - expected << ")";
}

// Every value to the last bit, any NaN equal to any NaN.
inline void expect_identical(const std::vector<double>& actual, const std::vector<double>& expected,
                             const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_TRUE(same_double(actual[i], expected[i])) << what << ", value " << i;
}

// Every value's bits, with its index in the message of the first few mismatches.
inline void expect_same_values(const std::vector<double>& actual, const std::vector<double>& expected,
                               const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  int reported = 0;
  for (std::size_t i = 0; i < actual.size() && reported < 10; ++i) {
    const auto same = same_bits(actual[i], expected[i]);
    if (!same) {
      ADD_FAILURE() << what << ", value " << i << ": " << same.message();
      ++reported;
    }
  }
}

}  // namespace suite_test
