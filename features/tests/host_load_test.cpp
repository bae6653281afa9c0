// Loads _VarrowLib through the dynamic loader and calls its exports exactly
// as a host does.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "VarrowLib.h"
#include "memory_limits.h"
#include "suite_test/loaded_library.h"
#include "suite_test/varrow_keys.h"

namespace {

// Loads the library anew for each test and looks up its exports by name. The function pointers
// point into the loaded library, so they may be used only while library_ is held; TearDown
// releases it.
class VarrowHost : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_unique<suite_test::LoadedLibrary>(VARROW_LIBRARY_PATH);
    features_ = SUITE_EXPORT(*library_, VarrowFeatures);
    checked_ = SUITE_EXPORT(*library_, VarrowFeaturesChecked);
    last_error_ = SUITE_EXPORT(*library_, varrowLastError);
  }
  void TearDown() override { library_.reset(); }

  std::unique_ptr<suite_test::LoadedLibrary> library_;
  // decltype takes each pointer's type from the header's declaration without calling the function,
  // so a changed signature shows up when the tests are compiled.
  decltype(&VarrowFeatures) features_ = nullptr;
  decltype(&VarrowFeaturesChecked) checked_ = nullptr;
  decltype(&varrowLastError) last_error_ = nullptr;
};

const int32_t two_by_two[] = {1, 2, 3, 4};

TEST_F(VarrowHost, PixelStatisticsOfTwoByTwo) {
  // Five values are expected and the sixth slot is a sentinel. For 1, 2, 3, 4 the squared
  // deviations from 2.5 sum to 5, and the deviation divides by n - 1: sqrt(5 / 3) = 1.29099.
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
  // The two slots start with different values, so a missing write and a write past the end can be
  // told apart.
  double out[2] = {-1, -7};
  ASSERT_EQ(checked_(two_by_two, 2, 2, "Gini Coefficient", "Empty Transform", "Empty Transform", out, 0),
            VARROW_OK);
  EXPECT_STREQ(last_error_(), "");
  EXPECT_NE(out[0], -1);
  EXPECT_EQ(out[1], -7);
}

// Each case goes through both entry points: the plain one must throw, the checked one must return
// a status and name the key. In the last case all three keys are unknown and the feature is the
// one reported.
TEST_F(VarrowHost, UnknownKeysThrowOutOfRange) {
  struct Case {
    const char* feature;
    const char* t1;
    const char* t2;
    const char* kind;
    const char* unknown;  // what the twin's message names
  };
  const Case cases[] = {
      // the family's own name is not a key
      {"Haralick Textures", "Empty Transform", "Empty Transform", "feature", "Haralick Textures"},
      // keys are case-sensitive
      {"Pixel Intensity Statistics", "empty transform", "Empty Transform", "transform", "empty transform"},
      {"Pixel Intensity Statistics", "Empty Transform", "Nope", "transform", "Nope"},
      {"Nope", "Nope", "Nope", "feature", "Nope"},
  };
  for (const Case& c : cases) {
    double out[1] = {-7};
    try {
      features_(two_by_two, 2, 2, c.feature, c.t1, c.t2, out, 0);
      // Reached only if nothing was thrown. The failure is recorded and the loop goes on, so the
      // remaining cases still run.
      ADD_FAILURE() << "no exception for " << c.feature << " / " << c.t1 << " / " << c.t2;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
    // Neither call may touch the output on failure, hence the same check after each.
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(checked_(two_by_two, 2, 2, c.feature, c.t1, c.t2, out, 0), VARROW_UNKNOWN_NAME);
    EXPECT_EQ(last_error_(),
              std::string("VarrowFeaturesChecked: unknown ") + c.kind + " key \"" + c.unknown + "\"");
    EXPECT_EQ(out[0], -7);
  }
}

TEST_F(VarrowHost, HugeImageThrowsBadAllocation) {
  // The buffer holds just four values, so the call is harmless only if the allocation fails before
  // any pixel is read. A machine that could grant the memory has to skip the test.
  if (!plane_of_34_gb_cannot_be_had()) GTEST_SKIP() << "this machine might grant 34 GB";
  // 65536 x 65535 grey doubles cannot be allocated here; the buffer is never read.
  double out[5] = {-7};
  try {
    // 65535 * 65536 is 4294901760, just below 2^32, so the size is not refused as an argument; at
    // 8 bytes per pixel it asks for about 34.4 GB.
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
  // Each case spoils one argument and keeps the others valid. The output pointer is part of the
  // case so that it can be null as well.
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
    EXPECT_EQ(
        checked_(c.pixels, c.height, c.width, c.feature, "Empty Transform", "Empty Transform", c.out, 0),
        VARROW_INVALID_ARGUMENT)
        << c.height << " x " << c.width;
    EXPECT_NE(std::string(last_error_()), "");
  }
  EXPECT_EQ(out[0], -7);
  // One row fewer than the 2^32 case above passes the argument check and fails at the allocation,
  // which gives a different status. An if instead of a skip keeps the checks before it effective
  // on every machine.
  if (plane_of_34_gb_cannot_be_had()) {
    EXPECT_EQ(
        checked_(two_by_two, 65535, 65536, "Gini Coefficient", "Empty Transform", "Empty Transform", out, 0),
        VARROW_OUT_OF_MEMORY);
    EXPECT_STREQ(last_error_(), "bad allocation");
  }
}

// Every key's length against what the entry point writes: a sentinel after
// the answered length stays, and the last value before it is written.
TEST_F(VarrowHost, FeatureLengthIsWhatTheEntryPointWrites) {
  auto* length = SUITE_EXPORT(*library_, varrowFeatureLength);
  ASSERT_NE(length, nullptr);
  const auto& keys = kVarrowFeatureKeys;
  constexpr double kSentinel = -12345.5;
  std::vector<int32_t> pixels(6 * 5);
  // 37 leaves remainder 4 modulo 11, so the pixels run 0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7 and
  // repeat. All eleven values occur among the 30 pixels, which avoids a constant image.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<int32_t>((i * 37) % 11);
  for (const char* key : keys) {
    const int n = length(key);
    // A failed lookup gives a negative number, which would turn into a huge size in the cast
    // below.
    ASSERT_GT(n, 0) << key;
    // Four sentinels follow the answered length, so a short overrun lands inside the vector and is
    // seen.
    std::vector<double> out(static_cast<std::size_t>(n) + 4, kSentinel);
    ASSERT_EQ(checked_(pixels.data(), 6, 5, key, "Empty Transform", "Empty Transform", out.data(), 0),
              VARROW_OK)
        << key << ": " << last_error_();
    for (std::size_t i = static_cast<std::size_t>(n); i < out.size(); ++i)
      EXPECT_EQ(out[i], kSentinel) << key;
    EXPECT_NE(out[static_cast<std::size_t>(n) - 1], kSentinel) << key;
  }
}

TEST_F(VarrowHost, FeatureLengthOfAnUnknownKeyIsANegativeStatus) {
  auto* length = SUITE_EXPORT(*library_, varrowFeatureLength);
  ASSERT_NE(length, nullptr);
  // Lengths are positive and failures are negated status codes, so the sign alone tells them
  // apart.
  EXPECT_EQ(length("Haralick Textures"), -VARROW_UNKNOWN_NAME);  // the family's own name is not a key
  EXPECT_STREQ(last_error_(), "varrowFeatureLength: unknown feature key \"Haralick Textures\"");
  EXPECT_EQ(length("Empty Transform"), -VARROW_UNKNOWN_NAME);  // a transform key is no feature key
  EXPECT_EQ(length(nullptr), -VARROW_INVALID_ARGUMENT);
  // A successful call after a failed one must also clear the last error.
  EXPECT_EQ(length("Gini Coefficient"), 1);
  EXPECT_STREQ(last_error_(), "");
}

class VarrowSetHost : public VarrowHost {
 protected:
  void SetUp() override {
    // The base class must run first, because it loads the library that the lookups below use.
    VarrowHost::SetUp();
    set_ = SUITE_EXPORT(*library_, VarrowFeatureSetChecked);
    set_length_ = SUITE_EXPORT(*library_, varrowFeatureSetLength);
    length_ = SUITE_EXPORT(*library_, varrowFeatureLength);
    // A fatal failure in SetUp keeps googletest from running the test body, so no test calls
    // through a null pointer.
    ASSERT_TRUE(set_ && set_length_ && length_);
  }
  decltype(&varrowFeatureLength) length_ = nullptr;
  decltype(&VarrowFeatureSetChecked) set_ = nullptr;
  decltype(&varrowFeatureSetLength) set_length_ = nullptr;
};

TEST_F(VarrowSetHost, WritesEveryRequestAsItsOwnCallWould) {
  const VarrowFeatureRequest requests[] = {
      {"Pixel Intensity Statistics", "Empty Transform", "Empty Transform"},
      {"Gini Coefficient", "Fourier Transform", "Empty Transform"},
      {"Pixel Intensity Statistics", "Fourier Transform", "Empty Transform"},
  };
  // Five pixel statistics, one Gini value and five more statistics make 11; the twelfth slot below
  // is the sentinel.
  ASSERT_EQ(set_length_(requests, 3), 11);
  std::vector<double> together(12, -7);
  int statuses[3] = {-7, -7, -7};
  ASSERT_EQ(set_(two_by_two, 2, 2, requests, 3, together.data(), 0, statuses), VARROW_OK) << last_error_();
  EXPECT_STREQ(last_error_(), "");
  EXPECT_EQ(statuses[0] | statuses[1] | statuses[2], VARROW_OK);
  std::vector<double> alone(12, -7);
  double* next = alone.data();
  for (const VarrowFeatureRequest& r : requests) {
    ASSERT_EQ(checked_(two_by_two, 2, 2, r.feature_name, r.transform1_name, r.transform2_name, next, 0),
              VARROW_OK);
    // Moves on by the answered length, so the requests start at offsets 0, 5 and 6, packed without
    // gaps as the set call must place them.
    next += length_(r.feature_name);
  }
  EXPECT_EQ(together, alone);  // the sentinel after the last value included
  // With no requests there is nothing to read or write, so null pointers and a zero size are
  // accepted.
  EXPECT_EQ(set_(nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr), VARROW_OK);
}

TEST_F(VarrowSetHost, RefusesBadArgumentsAndUnknownKeysBeforeWriting) {
  const VarrowFeatureRequest good = {"Gini Coefficient", "Empty Transform", "Empty Transform"};
  // The bad request comes second, behind a good one. An untouched out[0] then shows that all
  // requests are checked before the first is computed.
  const VarrowFeatureRequest null_key[] = {good, {"Gini Coefficient", nullptr, "Empty Transform"}};
  const VarrowFeatureRequest unknown[] = {good, {"Gini Coefficient", "Fourier Transform", "Nope"}};
  struct Case {
    const VarrowFeatureRequest* requests;
    int32_t count;
    const int32_t* pixels;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {&good, -1, two_by_two, VARROW_INVALID_ARGUMENT,
       "VarrowFeatureSetChecked: request_count must not be negative"},
      {nullptr, 1, two_by_two, VARROW_INVALID_ARGUMENT, "VarrowFeatureSetChecked: requests is null"},
      {&good, 1, nullptr, VARROW_INVALID_ARGUMENT, "VarrowFeatureSetChecked: pixels is null"},
      {null_key, 2, two_by_two, VARROW_INVALID_ARGUMENT,
       "VarrowFeatureSetChecked: request 1 has a null feature or transform name"},
      {unknown, 2, two_by_two, VARROW_UNKNOWN_NAME,
       "VarrowFeatureSetChecked: unknown transform key \"Nope\" in request 1"},
  };
  for (const Case& c : cases) {
    double out[2] = {-7, -7};
    int statuses[2] = {-7, -7};
    EXPECT_EQ(set_(c.pixels, 2, 2, c.requests, c.count, out, 0, statuses), c.status) << c.message;
    EXPECT_STREQ(last_error_(), c.message);
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(statuses[0], -7);
  }
  // The length query applies the same checks to the requests, but reports failure as a negated
  // status and puts its own name into the message.
  EXPECT_EQ(set_length_(unknown, 2), -VARROW_UNKNOWN_NAME);
  EXPECT_STREQ(last_error_(), "varrowFeatureSetLength: unknown transform key \"Nope\" in request 1");
  EXPECT_EQ(set_length_(null_key, 2), -VARROW_INVALID_ARGUMENT);
  EXPECT_EQ(set_length_(nullptr, 1), -VARROW_INVALID_ARGUMENT);
  // An empty set has length 0 even with a null array, and this success clears the message left by
  // the failures before it.
  EXPECT_EQ(set_length_(nullptr, 0), 0);
  EXPECT_STREQ(last_error_(), "");
}

}  // namespace
