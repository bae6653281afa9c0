// Loads _VarrowLib through the dynamic loader and calls its exports exactly
// as a host does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "VarrowLib.h"
#include "memory_limits.h"

namespace {

class VarrowHost : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(VARROW_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    features_ = reinterpret_cast<decltype(&VarrowFeatures)>(dlsym(handle_, "VarrowFeatures"));
    checked_ = reinterpret_cast<decltype(&VarrowFeaturesChecked)>(dlsym(handle_, "VarrowFeaturesChecked"));
    last_error_ = reinterpret_cast<decltype(&varrowLastError)>(dlsym(handle_, "varrowLastError"));
    ASSERT_TRUE(features_ && checked_ && last_error_);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }

  void* handle_ = nullptr;
  decltype(&VarrowFeatures) features_ = nullptr;
  decltype(&VarrowFeaturesChecked) checked_ = nullptr;
  decltype(&varrowLastError) last_error_ = nullptr;
};

const int32_t two_by_two[] = {1, 2, 3, 4};

TEST_F(VarrowHost, PixelStatisticsOfTwoByTwo) {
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
  ASSERT_EQ(checked_(two_by_two, 2, 2, "Gini Coefficient", "Empty Transform", "Empty Transform", out, 0), VARROW_OK);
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
    features_(two_by_two, 65535, 65536, "Pixel Intensity Statistics", "Empty Transform", "Empty Transform", out, 0);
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
    EXPECT_EQ(checked_(c.pixels, c.height, c.width, c.feature, "Empty Transform", "Empty Transform", c.out, 0),
              VARROW_INVALID_ARGUMENT)
        << c.height << " x " << c.width;
    EXPECT_NE(std::string(last_error_()), "");
  }
  EXPECT_EQ(out[0], -7);
  if (plane_of_34_gb_cannot_be_had()) {
    EXPECT_EQ(checked_(two_by_two, 65535, 65536, "Gini Coefficient", "Empty Transform", "Empty Transform", out, 0),
              VARROW_OUT_OF_MEMORY);
    EXPECT_STREQ(last_error_(), "bad allocation");
  }
}

}  // namespace
