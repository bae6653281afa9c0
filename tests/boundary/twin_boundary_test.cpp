// Every Checked twin of the three libraries at its boundary, loaded as a host
// loads them: each refusal's last error names the twin, an image buffer may
// be null only for an image without pixels, and what a twin refuses it
// refuses before reading the image. The refusals claim an image of
// 1 x (2^31 - 1) pixels over a buffer of a few, which a twin that did any
// work first would read far past (and take many seconds over).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DunlinLib.h"
#include "KestrelLib.h"
#include "VarrowLib.h"
#include "suite_test/loaded_library.h"

namespace {

using suite_test::LoadedLibrary;

constexpr double kUntouched = -7.0;
constexpr int32_t kLongSide = INT32_MAX;  // 1 x (2^31 - 1): below 2^32 pixels, so only a refusal stops it

// Far fewer pixels than any refused call claims; colour triples.
const std::vector<int32_t> kFewPixels(3 * 16, 9);

using TwinCall = std::function<int(const int32_t* pixels, int32_t rows, int32_t cols, double* out)>;

// A twin that takes an image, with its other arguments fixed to valid values.
struct ImageTwin {
  const char* name;
  const char* buffer;  // the image argument's name in the header
  const char* out;     // the output argument's name
  const char* sizes;   // the size arguments' names
  TwinCall call;
  const char* (*last_error)();
};

class TwinBoundary : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    varrow_ = new LoadedLibrary(VARROW_LIBRARY_PATH);
    dunlin_ = new LoadedLibrary(DUNLIN_LIBRARY_PATH);
    kestrel_ = new LoadedLibrary(KESTREL_LIBRARY_PATH);
  }
  // In the reverse order of loading, so that the last library to share FFTW
  // with another releases its state.
  static void TearDownTestSuite() {
    delete kestrel_;
    delete dunlin_;
    delete varrow_;
  }

  std::vector<ImageTwin> image_twins() const {
    auto* features = SUITE_EXPORT(*varrow_, VarrowFeaturesChecked);
    auto* set = SUITE_EXPORT(*varrow_, VarrowFeatureSetChecked);
    auto* varrow_error = SUITE_EXPORT(*varrow_, varrowLastError);
    auto* ehd = SUITE_EXPORT(*dunlin_, extractEHDChecked);
    auto* dunlin_htd = SUITE_EXPORT(*dunlin_, extractHTDChecked);
    auto* dunlin_error = SUITE_EXPORT(*dunlin_, dunlinLastError);
    auto* csd = SUITE_EXPORT(*kestrel_, computeCSDChecked);
    auto* kestrel_ehd = SUITE_EXPORT(*kestrel_, computeEHDChecked);
    auto* htd = SUITE_EXPORT(*kestrel_, computeHTDChecked);
    auto* scd = SUITE_EXPORT(*kestrel_, computeSCDChecked);
    auto* cld = SUITE_EXPORT(*kestrel_, computeCLDChecked);
    auto* dcd = SUITE_EXPORT(*kestrel_, computeDCDChecked);
    auto* release = SUITE_EXPORT(*kestrel_, releaseDCDChecked);
    auto* rsd = SUITE_EXPORT(*kestrel_, computeRSDChecked);
    auto* kestrel_error = SUITE_EXPORT(*kestrel_, kestrelLastError);
    static const VarrowFeatureRequest request = {"Pixel Intensity Statistics", "Empty Transform",
                                                 "Empty Transform"};
    return {
        {"VarrowFeaturesChecked", "pixels", "out_values", "height and width",
         [=](const int32_t* p, int32_t r, int32_t c, double* out) {
           return features(p, r, c, "Pixel Intensity Statistics", "Empty Transform", "Empty Transform", out,
                           0);
         },
         varrow_error},
        {"VarrowFeatureSetChecked", "pixels", "out_values", "height and width",
         [=](const int32_t* p, int32_t r, int32_t c, double* out) {
           return set(p, r, c, &request, 1, out, 0, nullptr);
         },
         varrow_error},
        {"extractEHDChecked", "pixels", "out", "rows and cols", ehd, dunlin_error},
        {"extractHTDChecked", "pixels", "out", "rows and cols", dunlin_htd, dunlin_error},
        {"computeCSDChecked", "colorBuffer", "output", "rows and cols",
         [=](const int32_t* p, int32_t r, int32_t c, double* out) { return csd(p, 256, r, c, out); },
         kestrel_error},
        {"computeEHDChecked", "colorBuffer", "output", "rows and cols", kestrel_ehd, kestrel_error},
        {"computeHTDChecked", "greyBuffer", "output", "rows and cols",
         [=](const int32_t* p, int32_t r, int32_t c, double* out) { return htd(p, 1, r, c, out); },
         kestrel_error},
        {"computeSCDChecked", "colorBuffer", "output", "rows and cols",
         [=](const int32_t* p, int32_t r, int32_t c, double* out) { return scd(p, 256, r, c, out); },
         kestrel_error},
        {"computeCLDChecked", "colorBuffer", "output", "rows and cols",
         [=](const int32_t* p, int32_t r, int32_t c, double* out) { return cld(p, 6, 3, r, c, out); },
         kestrel_error},
        {"computeDCDChecked", "colorBuffer", "colorCount", "rows and cols",
         [=](const int32_t* p, int32_t r, int32_t c, double* out) {
           // The count goes where the others write their values.
           int32_t count = 0;
           KestrelDCDHandle handle = nullptr;
           const int status = dcd(p, 1, 1, 1, 32, 32, 32, r, c, out ? &count : nullptr, &handle);
           if (status == KESTREL_OK) {
             *out = count;
             release(handle);
           }
           return status;
         },
         kestrel_error},
        {"computeRSDChecked", "colorBuffer", "output", "rows and cols",
         [=](const int32_t* p, int32_t r, int32_t c, double* out) {
           return rsd(p, kFewPixels.data(), r, c, out);
         },
         kestrel_error},
    };
  }

  static LoadedLibrary* varrow_;
  static LoadedLibrary* dunlin_;
  static LoadedLibrary* kestrel_;
};

LoadedLibrary* TwinBoundary::varrow_ = nullptr;
LoadedLibrary* TwinBoundary::dunlin_ = nullptr;
LoadedLibrary* TwinBoundary::kestrel_ = nullptr;

// Refusals every image twin makes, each with "<twin>: <what>" and nothing written.
TEST_F(TwinBoundary, EveryImageTwinRefusesInOneFormBeforeAnyWork) {
  struct Refusal {
    const char* what;
    bool null_pixels, null_out;
    int32_t rows, cols;
    std::function<std::string(const ImageTwin&)> message;
  };
  const Refusal refusals[] = {
      {"null image", true, false, 2, 2,
       [](const ImageTwin& t) { return std::string(t.buffer) + " is null"; }},
      {"null output", false, true, 1, kLongSide,
       [](const ImageTwin& t) { return std::string(t.out) + " is null"; }},
      {"negative rows", false, false, -1, 2,
       [](const ImageTwin& t) { return std::string(t.sizes) + " must not be negative"; }},
      {"negative cols", false, false, 2, INT32_MIN,
       [](const ImageTwin& t) { return std::string(t.sizes) + " must not be negative"; }},
      {"2^32 pixels", false, false, 65536, 65536,
       [](const ImageTwin&) { return std::string("the image must have fewer than 2^32 pixels"); }},
  };
  for (const ImageTwin& twin : image_twins()) {
    for (const Refusal& r : refusals) {
      std::vector<double> out(300, kUntouched);
      const int status = twin.call(r.null_pixels ? nullptr : kFewPixels.data(), r.rows, r.cols,
                                   r.null_out ? nullptr : out.data());
      EXPECT_EQ(status, 3) << twin.name << ", " << r.what;  // every library's INVALID_ARGUMENT
      EXPECT_EQ(twin.last_error(), std::string(twin.name) + ": " + r.message(twin)) << r.what;
      EXPECT_EQ(out[0], kUntouched) << twin.name << ", " << r.what;
    }
  }
}

// An image without pixels reads nothing, so its buffer may be null (an empty
// std::vector's data()); every twin then does what it does for an empty image.
TEST_F(TwinBoundary, EveryImageTwinTakesANullBufferForAnImageWithoutPixels) {
  testing::internal::CaptureStderr();  // the homogeneous texture's refusal of small images
  for (const ImageTwin& twin : image_twins()) {
    for (const auto& [rows, cols] : {std::pair<int32_t, int32_t>{0, 5}, {5, 0}, {0, 0}}) {
      std::vector<double> with_null(300, kUntouched), with_buffer(300, kUntouched);
      const int status = twin.call(nullptr, rows, cols, with_null.data());
      const std::string message = twin.last_error();
      EXPECT_EQ(twin.call(kFewPixels.data(), rows, cols, with_buffer.data()), status) << twin.name;
      EXPECT_EQ(twin.last_error(), message) << twin.name;
      EXPECT_TRUE(status == 0 || std::string(twin.name) == "computeHTDChecked")
          << twin.name << ": " << message;
      // Bit for bit (the empty images' NaN included).
      EXPECT_EQ(0, std::memcmp(with_null.data(), with_buffer.data(), with_null.size() * sizeof(double)))
          << twin.name;
    }
  }
  testing::internal::GetCapturedStderr();
}

// Arguments and images a computation refuses, over an image too large to
// have been read: each refused before any work, in the same form.
TEST_F(TwinBoundary, WhatATwinRefusesItRefusesBeforeReadingTheImage) {
  auto* features = SUITE_EXPORT(*varrow_, VarrowFeaturesChecked);
  auto* set = SUITE_EXPORT(*varrow_, VarrowFeatureSetChecked);
  auto* varrow_error = SUITE_EXPORT(*varrow_, varrowLastError);
  auto* csd = SUITE_EXPORT(*kestrel_, computeCSDChecked);
  auto* htd = SUITE_EXPORT(*kestrel_, computeHTDChecked);
  auto* scd = SUITE_EXPORT(*kestrel_, computeSCDChecked);
  auto* cld = SUITE_EXPORT(*kestrel_, computeCLDChecked);
  auto* kestrel_error = SUITE_EXPORT(*kestrel_, kestrelLastError);
  const int32_t* few = kFewPixels.data();
  const VarrowFeatureRequest unknown[] = {{"Gini Coefficient", "Empty Transform", "Empty Transform"},
                                          {"Gini Coefficient", "Hue Transform", "Nope"}};
  struct Case {
    std::function<int(double*)> call;
    const char* (*last_error)();
    int status;
    const char* message;
  };
  const Case cases[] = {
      {[&](double* out) {
         return features(few, 1, kLongSide, "Nope", "Empty Transform", "Empty Transform", out, 0);
       },
       varrow_error, VARROW_UNKNOWN_NAME, "VarrowFeaturesChecked: unknown feature key \"Nope\""},
      {[&](double* out) {
         return features(few, kLongSide, 1, "Gini Coefficient", "Fourier", "Nope", out, 1);
       },
       varrow_error, VARROW_UNKNOWN_NAME, "VarrowFeaturesChecked: unknown transform key \"Fourier\""},
      {[&](double* out) { return set(few, 1, kLongSide, unknown, 2, out, 0, nullptr); }, varrow_error,
       VARROW_UNKNOWN_NAME, "VarrowFeatureSetChecked: unknown transform key \"Nope\" in request 1"},
      {[&](double* out) { return csd(few, 48, 1, kLongSide, out); }, kestrel_error, KESTREL_INVALID_ARGUMENT,
       "computeCSDChecked: descriptorSize must be 32, 64, 128 or 256"},
      {[&](double* out) { return scd(few, -1, 1, kLongSide, out); }, kestrel_error, KESTREL_INVALID_ARGUMENT,
       "computeSCDChecked: numberOfCoefficients must not be negative"},
      {[&](double* out) { return cld(few, 6, -3, kLongSide, 1, out); }, kestrel_error,
       KESTREL_INVALID_ARGUMENT, "computeCLDChecked: numberOfYCoeff and numberOfCCoeff must not be negative"},
      {[&](double* out) { return htd(few, 1, 1, kLongSide, out); }, kestrel_error, KESTREL_UNSUPPORTED_INPUT,
       "computeHTDChecked: Image size should be bigger than 128 x 128."},
      {[&](double* out) { return htd(few, 0, kLongSide, 1, out); }, kestrel_error, KESTREL_UNSUPPORTED_INPUT,
       "computeHTDChecked: Image size should be bigger than 128 x 128."},
  };
  for (const Case& c : cases) {
    std::vector<double> out(300, kUntouched);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(out.data()), c.status) << c.message;
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(c.last_error(), c.message);
    EXPECT_EQ(out[0], kUntouched) << c.message;
    // The homogeneous texture says so on standard error, as computeHTD does.
    if (c.status == KESTREL_UNSUPPORTED_INPUT) {
      EXPECT_EQ(printed, "Image size should be bigger than 128 x 128.\n");
    }
  }
}

// The twins without an image: the dominant colour handles and the pointers
// they write through.
TEST_F(TwinBoundary, HandleTwinsRefuseInTheSameForm) {
  auto* dcd = SUITE_EXPORT(*kestrel_, computeDCDChecked);
  auto* read = SUITE_EXPORT(*kestrel_, returnDCDChecked);
  auto* release = SUITE_EXPORT(*kestrel_, releaseDCDChecked);
  auto* last_error = SUITE_EXPORT(*kestrel_, kestrelLastError);
  int32_t count = 0, coherency = 0;
  KestrelDCDHandle handle = nullptr;
  ASSERT_EQ(dcd(kFewPixels.data(), 1, 1, 1, 32, 32, 32, 4, 4, &count, &handle), KESTREL_OK);
  ASSERT_GT(count, 0);
  double out[56];
  struct Case {
    std::function<int()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { return dcd(kFewPixels.data(), 1, 1, 1, 32, 32, 32, 1, kLongSide, &count, nullptr); },
       "computeDCDChecked: handle is null"},
      {[&] { return read(handle, 1, 1, nullptr, &coherency); }, "returnDCDChecked: output is null"},
      {[&] { return read(handle, 1, 1, out, nullptr); }, "returnDCDChecked: spatialCoherency is null"},
      {[&] { return read(nullptr, 1, 0, out, nullptr); },
       "returnDCDChecked: the dominant colour handle is unknown or already released"},
      {[&] { return release(nullptr); },
       "releaseDCDChecked: the dominant colour handle is unknown or already released"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), KESTREL_INVALID_ARGUMENT) << c.message;
    EXPECT_STREQ(last_error(), c.message);
  }
  EXPECT_EQ(release(handle), KESTREL_OK);
}

}  // namespace
