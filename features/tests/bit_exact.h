// Bit-for-bit comparisons of planes, statistics and feature vectors, for
// the tests that hold fast code against a literal transcription.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cmatrix.h"

inline std::uint64_t bits_of(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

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

// Every value, with its index in the message of the first few mismatches.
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

inline void expect_same_stats(const RunningStats& actual, const RunningStats& expected,
                              const std::string& what) {
  EXPECT_EQ(actual.count, expected.count) << what;
  EXPECT_TRUE(same_bits(actual.mean, expected.mean)) << what << " mean";
  EXPECT_TRUE(same_bits(actual.m2, expected.m2)) << what << " m2";
  EXPECT_TRUE(same_bits(actual.min, expected.min)) << what << " min";
  EXPECT_TRUE(same_bits(actual.max, expected.max)) << what << " max";
}

// The grey plane of a sealed transform result against an expected plane of
// the same shape, row after row, and its statistics, left to be counted when
// first asked for, against the values pushed in that order.
inline void expect_plane(const ImageMatrix& out, std::uint32_t rows, std::uint32_t cols,
                         const std::vector<double>& expected, const std::string& what) {
  ASSERT_EQ(expected.size(), std::size_t{rows} * cols) << what;
  ASSERT_EQ(out.height, rows) << what;
  ASSERT_EQ(out.width, cols) << what;
  ASSERT_EQ(out.grey_plane.size(), static_cast<Eigen::Index>(expected.size())) << what;
  const std::vector<double> actual(out.grey_plane.data(), out.grey_plane.data() + expected.size());
  expect_same_values(actual, expected, what);
  RunningStats stats;
  for (double v : expected) stats.push(v);
  EXPECT_EQ(out.pixel_stats.count, 0u) << what << ": counted before a reader asked";
  expect_same_stats(out.current_stats(), stats, what);
  EXPECT_FALSE(out._is_pix_writeable) << what;
}
