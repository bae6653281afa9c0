// Bit-for-bit comparisons of _VarrowLib's planes and statistics, on top of
// the shared ones of suite_test/bit_exact.h, for the tests that hold fast
// code against a literal transcription.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cmatrix.h"
#include "suite_test/bit_exact.h"

using suite_test::expect_identical;
using suite_test::expect_same_values;
using suite_test::same_bits;
using suite_test::same_double;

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
