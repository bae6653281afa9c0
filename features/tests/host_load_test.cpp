// Loads _VarrowLib through the dynamic loader and calls its exports exactly
// as a host does.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "VarrowLib.h"
#include "memory_limits.h"
#include "suite/dynamic_library.h"
#include "varrow_keys.h"

namespace {

// The library is opened afresh for each test and its entry points are looked up by name. A failed
// ASSERT in SetUp() makes gtest skip the test body, so no test calls these pointers while they are
// null, yet TearDown() still runs and closes whatever was opened.
class VarrowHost : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = suite_library_open(VARROW_LIBRARY_PATH);
    ASSERT_NE(handle_, nullptr) << suite_library_error();
    // The type comes from the declaration in the header, so a changed signature there reaches
    // these calls at compile time; the lookup by name can't check it at run time.
    features_ = reinterpret_cast<decltype(&VarrowFeatures)>(suite_library_symbol(handle_, "VarrowFeatures"));
    checked_ = reinterpret_cast<decltype(&VarrowFeaturesChecked)>(
        suite_library_symbol(handle_, "VarrowFeaturesChecked"));
    last_error_ =
        reinterpret_cast<decltype(&varrowLastError)>(suite_library_symbol(handle_, "varrowLastError"));
    ASSERT_TRUE(features_ && checked_ && last_error_);
  }
  void TearDown() override {
    if (handle_) suite_library_close(handle_);
  }

  suite_library handle_ = nullptr;
  decltype(&VarrowFeatures) features_ = nullptr;
  decltype(&VarrowFeaturesChecked) checked_ = nullptr;
  decltype(&varrowLastError) last_error_ = nullptr;
};

const int32_t two_by_two[] = {1, 2, 3, 4};

TEST_F(VarrowHost, PixelStatisticsOfTwoByTwo) {
  // Five values are expected and the sixth slot is a sentinel. For 1, 2, 3, 4 the mean and the
  // median are both 2.5; the squared deviations add up to 5, and sqrt(5 / 3) = 1.29099... shows
  // the divisor n - 1.
  double out[6] = {0, 0, 0, 0, 0, -7};
  features_(two_by_two, 2, 2, "Pixel Intensity Statistics", "Empty Transform", "Empty Transform", out, 0);
  EXPECT_EQ(out[0], 2.5);
  EXPECT_EQ(out[1], 2.5);
  EXPECT_EQ(out[2], 1.2909944487358056);
  EXPECT_EQ(out[3], 1);
  EXPECT_EQ(out[4], 4);
  EXPECT_EQ(out[5], -7);
}

TEST_F(VarrowHost, GiniWritesOneValue) {
  double out[2] = {-1, -7};
  ASSERT_EQ(checked_(two_by_two, 2, 2, "Gini Coefficient", "Empty Transform", "Empty Transform", out, 0),
            VARROW_OK);
  EXPECT_STREQ(last_error_(), "");
  EXPECT_NE(out[0], -1);
  EXPECT_EQ(out[1], -7);
}

TEST_F(VarrowHost, UnknownKeysThrowOutOfRange) {
  struct Case {
    const char* feature;
    const char* t1;
    const char* t2;
  };
  const Case cases[] = {
      {"Haralick Textures", "Empty Transform", "Empty Transform"},  // the family's own name is not a key
      {"Pixel Intensity Statistics", "empty transform", "Empty Transform"},  // keys are case-sensitive
      {"Pixel Intensity Statistics", "Empty Transform", "Nope"},
  };
  for (const Case& c : cases) {
    // One slot is enough because a name must be refused before anything is written; -7 shows that
    // both calls kept to that.
    double out[1] = {-7};
    try {
      features_(two_by_two, 2, 2, c.feature, c.t1, c.t2, out, 0);
      ADD_FAILURE() << "no exception for " << c.feature << " / " << c.t1 << " / " << c.t2;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(checked_(two_by_two, 2, 2, c.feature, c.t1, c.t2, out, 0), VARROW_UNKNOWN_NAME);
    EXPECT_STREQ(last_error_(), "invalid map<K, T> key");
    EXPECT_EQ(out[0], -7);
  }
}

TEST_F(VarrowHost, HugeImageThrowsBadAllocation) {
  if (!plane_of_34_gb_cannot_be_had()) GTEST_SKIP() << "this machine might grant 34 GB";
  // 65536 x 65535 grey doubles cannot be allocated here; the buffer is never read.
  double out[5] = {-7};
  try {
    // 65535 * 65536 = 4294901760 pixels, just under 2^32; at 8 bytes each that is about 34.36e9
    // bytes.
    features_(two_by_two, 65535, 65536, "Pixel Intensity Statistics", "Empty Transform", "Empty Transform",
              out, 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  EXPECT_EQ(out[0], -7);
}

TEST_F(VarrowHost, CheckedTwinRejectsWhatItCanCheck) {
  double out[5] = {-7};
  struct Case {
    const int32_t* pixels;
    int32_t height, width;
    const char* feature;
    double* out;
  };
  const Case cases[] = {
      {nullptr, 2, 2, "Gini Coefficient", out},
      {two_by_two, -1, 2, "Gini Coefficient", out},
      {two_by_two, 2, -2, "Gini Coefficient", out},
      {two_by_two, 65536, 65536, "Gini Coefficient", out},  // 2^32 pixels
      {two_by_two, 2, 2, nullptr, out},
      {two_by_two, 2, 2, "Gini Coefficient", nullptr},
  };
  for (const Case& c : cases) {
    // Each row spoils one thing and leaves the other arguments valid, so the status can be put
    // down to it.
    EXPECT_EQ(
        checked_(c.pixels, c.height, c.width, c.feature, "Empty Transform", "Empty Transform", c.out, 0),
        VARROW_INVALID_ARGUMENT)
        << c.height << " x " << c.width;
    EXPECT_NE(std::string(last_error_()), "");
  }
  EXPECT_EQ(out[0], -7);
  if (plane_of_34_gb_cannot_be_had()) {
    // One row fewer than the 2^32-pixel case refused above: the count now fits, so the call gets
    // as far as the allocation and reports a different status.
    EXPECT_EQ(
        checked_(two_by_two, 65535, 65536, "Gini Coefficient", "Empty Transform", "Empty Transform", out, 0),
        VARROW_OUT_OF_MEMORY);
    EXPECT_STREQ(last_error_(), "bad allocation");
  }
}

// Every key's length against what the entry point writes: a sentinel after
// the answered length stays, and the last value before it is written.
TEST_F(VarrowHost, FeatureLengthIsWhatTheEntryPointWrites) {
  // Looked up here and not in SetUp(), so the tests that don't need this export don't depend on
  // it.
  auto* length =
      reinterpret_cast<decltype(&varrowFeatureLength)>(suite_library_symbol(handle_, "varrowFeatureLength"));
  ASSERT_NE(length, nullptr);
  const auto& keys = kVarrowFeatureKeys;
  constexpr double kSentinel = -12345.5;
  std::vector<int32_t> pixels(6 * 5);
  // 37 % 11 = 4, so the values run 0, 4, 8, 1, 5, ... and take in every number from 0 to 10: a
  // small image that isn't constant.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<int32_t>((i * 37) % 11);
  for (const char* key : keys) {
    const int n = length(key);
    // Must come before the casts below: a negative status turned into std::size_t would ask for an
    // enormous vector.
    ASSERT_GT(n, 0) << key;
    std::vector<double> out(static_cast<std::size_t>(n) + 4, kSentinel);
    ASSERT_EQ(checked_(pixels.data(), 6, 5, key, "Empty Transform", "Empty Transform", out.data(), 0),
              VARROW_OK)
        << key << ": " << last_error_();
    for (std::size_t i = static_cast<std::size_t>(n); i < out.size(); ++i)
      EXPECT_EQ(out[i], kSentinel) << key;
    // A NaN result passes too, since NaN differs from everything: the check is that the slot was
    // written, not what it holds.
    EXPECT_NE(out[static_cast<std::size_t>(n) - 1], kSentinel) << key;
  }
}

TEST_F(VarrowHost, FeatureLengthOfAnUnknownKeyIsANegativeStatus) {
  auto* length =
      reinterpret_cast<decltype(&varrowFeatureLength)>(suite_library_symbol(handle_, "varrowFeatureLength"));
  ASSERT_NE(length, nullptr);
  // Lengths are positive, so a negated status code can share the return value without being taken
  // for one.
  EXPECT_EQ(length("Haralick Textures"), -VARROW_UNKNOWN_NAME);  // the family's own name is not a key
  EXPECT_STREQ(last_error_(), "varrowFeatureLength(): unknown feature key \"Haralick Textures\"");
  EXPECT_EQ(length("Empty Transform"), -VARROW_UNKNOWN_NAME);  // a transform key is no feature key
  EXPECT_EQ(length(nullptr), -VARROW_INVALID_ARGUMENT);
  EXPECT_EQ(length("Gini Coefficient"), 1);
  EXPECT_STREQ(last_error_(), "");
}

}  // namespace
