// The tolerance check's rules, one row each.
#include "suite_test/tolerance.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using suite_test::close_to;
using suite_test::NanRule;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Opposite ends of the finite range: kMax - (-kMax) overflows to +inf, which exceeds the allowed 1
// * kMax, so that row fails through the ordinary comparison and not through the infinity branch.
constexpr double kMax = std::numeric_limits<double>::max();

TEST(Tolerance, EveryRule) {
  // The first five fields are close_to's arguments in its own order; close is the expected verdict
  // and why is printed when a row fails.
  struct Case {
    double actual, expected, relative, absolute;
    NanRule nan;
    bool close;
    const char* why;
  };
  // In the edge row |0.5 - 0.25| = 0.25 and the allowance is max(0 * 0.25, 0.25) = 0.25; these
  // values are exact in binary, so the row passes only while the comparison is <= and not <.
  const Case cases[] = {
      {1.0 + 1e-13, 1.0, 1e-12, 0, NanRule::kNeverClose, true, "within the relative tolerance"},
      {1.0 + 1e-11, 1.0, 1e-12, 0, NanRule::kNeverClose, false, "beyond it"},
      {-2.0, -2.0 - 1e-12, 1e-12, 0, NanRule::kNeverClose, true, "relative to |expected|, negatives too"},
      {1e-13, 0.0, 1e-12, 0, NanRule::kNeverClose, false, "no floor: 0 is only close to 0"},
      {1e-13, 0.0, 1e-12, 1e-12, NanRule::kNeverClose, true, "the absolute floor near 0"},
      {0.5, 0.25, 0, 0.25, NanRule::kNeverClose, true, "the floor alone, at its edge"},
      {kInf, kInf, 0, 0, NanRule::kNeverClose, true, "equal infinities"},
      {-kInf, -kInf, 1e-12, 0, NanRule::kNeverClose, true, "equal negative infinities"},
      {kInf, -kInf, 1, kInf, NanRule::kNeverClose, false, "opposite infinities, however wide the tolerance"},
      {kMax, kInf, 1, kInf, NanRule::kNeverClose, false, "a finite value is not close to an infinity"},
      {kInf, kMax, 1, kInf, NanRule::kNeverClose, false, "nor an infinity to a finite value"},
      {kMax, -kMax, 1, 0, NanRule::kNeverClose, false, "a difference that overflows"},
      {kNan, kNan, 1, kInf, NanRule::kNeverClose, false, "NaN unless asked for"},
      {kNan, kNan, 0, 0, NanRule::kMatchesNan, true, "NaN where asked for"},
      {kNan, 1.0, 1, kInf, NanRule::kMatchesNan, false, "NaN is close to NaN alone"},
      {1.0, kNan, 1, kInf, NanRule::kMatchesNan, false, "a number is not close to an expected NaN"},
      {kInf, kNan, 1, kInf, NanRule::kMatchesNan, false, "nor an infinity"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<bool>(close_to(c.actual, c.expected, c.relative, c.absolute, c.nan)), c.close)
        << c.why;
}

TEST(Tolerance, AFailureSaysWhatDiffered) {
  // Values exact in binary print without rounding noise: the difference is 0.5 and the allowance
  // 0.25 * 1.
  EXPECT_EQ(std::string(close_to(1.5, 1.0, 0.25).message()), "actual 1.5, expected 1, difference 0.5 > 0.25");
  // Leaving out the last argument selects kNeverClose, which is what adds the note in parentheses.
  EXPECT_EQ(std::string(close_to(kNan, kNan, 0.1).message()),
            "actual nan, expected nan (NaN is close to nothing here)");
}

}  // namespace
