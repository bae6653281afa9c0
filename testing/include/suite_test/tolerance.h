// The one tolerance check of the tests, with explicit rules beyond finite
// numbers:
//   - finite values are close when |actual - expected| <= max(relative *
//     |expected|, absolute);
//   - an infinity is close only to the same infinity (+inf to +inf), never
//     to the other one or to a finite value;
//   - NaN is close to nothing, NaN included, unless the check asks for
//     NanRule::kMatchesNan, where NaN is close to NaN (and to nothing else).
#pragma once

#include <gtest/gtest.h>

#include <cmath>

namespace suite_test {

enum class NanRule { kNeverClose, kMatchesNan };

inline ::testing::AssertionResult close_to(double actual, double expected, double relative,
                                           double absolute = 0.0, NanRule nan = NanRule::kNeverClose) {
  const auto failure = [&]() {
    return ::testing::AssertionFailure() << "actual " << actual << ", expected " << expected;
  };
  if (std::isnan(actual) || std::isnan(expected)) {
    if (std::isnan(actual) && std::isnan(expected) && nan == NanRule::kMatchesNan)
      return ::testing::AssertionSuccess();
    return failure() << (nan == NanRule::kMatchesNan ? "" : " (NaN is close to nothing here)");
  }
  if (std::isinf(actual) || std::isinf(expected)) {
    if (actual == expected) return ::testing::AssertionSuccess();
    return failure();
  }
  const double difference = std::fabs(actual - expected);
  const double allowed = std::fmax(relative * std::fabs(expected), absolute);
  if (difference <= allowed) return ::testing::AssertionSuccess();
  return failure() << ", difference " << difference << " > " << allowed;
}

}  // namespace suite_test
