// Loads _KestrelLib through the dynamic loader and calls it as a host does.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestrelLib.h"
#include "host_library.h"

namespace {

// Fixture that looks up the exports by name each time a test starts. The pointer types come from
// the declarations in KestrelLib.h through decltype, which does not evaluate its operand, so the
// test binary needs no link to the functions themselves.
class KestrelHost : public LoadedKestrel {
 protected:
  void SetUp() override {
    LoadedKestrel::SetUp();
    // A fatal failure in the base SetUp returns from that function alone. Without this check the
    // lookups below would go on with a library that did not open.
    if (HasFatalFailure()) return;
    csd = symbol<decltype(::computeCSD)>("computeCSD");
    csdChecked = symbol<decltype(::computeCSDChecked)>("computeCSDChecked");
    ehd = symbol<decltype(::computeEHD)>("computeEHD");
    ehdChecked = symbol<decltype(::computeEHDChecked)>("computeEHDChecked");
    htd = symbol<decltype(::computeHTD)>("computeHTD");
    htdChecked = symbol<decltype(::computeHTDChecked)>("computeHTDChecked");
    lastError = symbol<decltype(::kestrelLastError)>("kestrelLastError");
  }

  // These point into the library held by the base class, so they must not be called after TearDown
  // has released it.
  decltype(::computeCSD)* csd = nullptr;
  decltype(::computeCSDChecked)* csdChecked = nullptr;
  decltype(::computeEHD)* ehd = nullptr;
  decltype(::computeEHDChecked)* ehdChecked = nullptr;
  decltype(::computeHTD)* htd = nullptr;
  decltype(::computeHTDChecked)* htdChecked = nullptr;
  decltype(::kestrelLastError)* lastError = nullptr;
};

// Sentinel that fills output buffers before a call; an element that still holds it afterwards
// counts as not written.
constexpr double kUntouched = -7.0;

TEST_F(KestrelHost, ColourStructureOfOneColourIsOneFullBin) {
  const auto image = solid(16, 16, 200, 100, 50);
  // One element more than the 256 bins, to catch a write past the end.
  std::vector<double> out(257, kUntouched);
  csd(image.data(), 256, 16, 16, out.data());
  EXPECT_EQ(out[1], 255.0);  // HMMD (20, 125, 150): bin 1
  int nonZero = 0;
  // Counts the bins in use. Together with the check of bin 1 this shows that the other 255 are
  // zero.
  for (int i = 0; i < 256; ++i) nonZero += out[static_cast<std::size_t>(i)] != 0.0;
  EXPECT_EQ(nonZero, 1);
  EXPECT_EQ(out[256], kUntouched);
}

// A fresh process (ctest runs each test on its own): the first call with 32
// bins builds the table and lists it on standard output, the second is silent.
TEST_F(KestrelHost, FirstSmallDescriptorListsItsTransformTableOnStandardOutput) {
  const auto image = solid(256, 256, 30, 60, 90);
  std::vector<double> out(33, kUntouched);
  testing::internal::CaptureStdout();
  csd(image.data(), 32, 256, 256, out.data());
  const std::string first = testing::internal::GetCapturedStdout();
  // Looks for the heading only, since the table itself follows it in the same output.
  EXPECT_NE(first.find("Color Space Transform: 256 to 32\n"), std::string::npos);
  EXPECT_EQ(out[32], kUntouched);
  testing::internal::CaptureStdout();
  // The second call goes through the twin, so its silence also shows that both exports use the
  // same table.
  EXPECT_EQ(csdChecked(image.data(), 32, 256, 256, out.data()), KESTREL_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(KestrelHost, ThrowingExportsRaiseTheDocumentedExceptions) {
  const auto image = solid(16, 16, 1, 2, 3);
  std::vector<double> out(256, kUntouched);
  // Written out instead of EXPECT_THROW because the text of what() is checked as well; ADD_FAILURE
  // reports the case where the call returns normally.
  try {
    csd(image.data(), 64, -1, 16, out.data());
    ADD_FAILURE() << "no exception";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  EXPECT_THROW(ehd(image.data(), 16, -5, out.data()), std::bad_alloc);
  EXPECT_THROW(htd(image.data(), 1, -1, 200, out.data()), std::bad_alloc);
  // 100 is not one of the sizes 32, 64, 128 and 256. A bad descriptor size raises
  // invalid_argument, whereas the negative dimensions above raise bad_alloc.
  EXPECT_THROW(csd(image.data(), 100, 16, 16, out.data()), std::invalid_argument);
  // The buffer was passed to all four calls, so none of them may write before it throws.
  EXPECT_EQ(out[0], kUntouched);
}

TEST_F(KestrelHost, TwinsRejectWhatTheyCanCheckAndWriteNothing) {
  const auto image = solid(16, 16, 1, 2, 3);
  std::vector<double> out(256, kUntouched);
  struct Case {
    int status;
    const char* why;
  };
  // The calls run while this array is initialised, from top to bottom, and the loop below only
  // reads the stored statuses. The last row therefore decides which message lastError returns
  // afterwards; a row added after it changes that expectation. In the row with 70000 x 70000,
  // 4,900,000,000 pixels exceed 2^32 = 4,294,967,296, and the image really holds 16 x 16, so the
  // call has to be rejected before it reads pixels.
  const Case cases[] = {
      {csdChecked(nullptr, 32, 16, 16, out.data()), "null image"},
      {csdChecked(image.data(), 32, 16, 16, nullptr), "null output"},
      {csdChecked(image.data(), 48, 16, 16, out.data()), "descriptorSize 48"},
      {csdChecked(image.data(), 32, -1, 16, out.data()), "negative rows"},
      {ehdChecked(image.data(), 16, -1, out.data()), "negative cols"},
      {ehdChecked(image.data(), 70000, 70000, out.data()), "2^32 pixels or more"},
      {htdChecked(nullptr, 0, 128, 128, out.data()), "null grey image"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, KESTREL_INVALID_ARGUMENT) << c.why;
  EXPECT_STREQ(lastError(), "computeHTDChecked: greyBuffer is null");
  EXPECT_EQ(out[0], kUntouched);

  EXPECT_EQ(ehdChecked(image.data(), 16, 16, out.data()), KESTREL_OK);
  // A successful call clears the message left by the failed one.
  EXPECT_STREQ(lastError(), "");
  EXPECT_EQ(out[0], 0.0);  // a flat image has no edges
}

TEST_F(KestrelHost, SmallImagesGiveZeroTextureFromTheThrowingExportAndAnErrorFromTheTwin) {
  const std::vector<int32_t> grey(127 * 200, 100);
  std::vector<double> out(63, kUntouched);
  testing::internal::CaptureStderr();
  // The throwing export does not throw for an image that is too small: it prints the message and
  // writes 62 zeros, leaving the 63rd element alone.
  htd(grey.data(), 1, 127, 200, out.data());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Image size should be bigger than 128 x 128.\n");
  for (int i = 0; i < 62; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.0) << i;
  EXPECT_EQ(out[62], kUntouched);

  std::vector<double> twinOut(62, kUntouched);
  testing::internal::CaptureStderr();
  // The twin prints the same line but reports the refusal through its status and lastError, and
  // leaves the output as it was.
  EXPECT_EQ(htdChecked(grey.data(), 0, 127, 200, twinOut.data()), KESTREL_UNSUPPORTED_INPUT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Image size should be bigger than 128 x 128.\n");
  EXPECT_STREQ(lastError(), "computeHTDChecked: Image size should be bigger than 128 x 128.");
  EXPECT_EQ(twinOut[0], kUntouched);
}

TEST_F(KestrelHost, TextureWritesThirtyTwoOrSixtyTwoValues) {
  std::vector<int32_t> grey(128 * 128);
  // i % 128 is the column, so each row repeats four pixels of 40 and four of 200.
  for (int i = 0; i < 128 * 128; ++i) grey[static_cast<std::size_t>(i)] = (i % 128) % 8 < 4 ? 40 : 200;
  std::vector<double> base(63, kUntouched), full(63, kUntouched);
  // Both buffers have the same size, so the sentinels show where each layer ends: after 32 values
  // for the base, after 62 for the full one.
  EXPECT_EQ(htdChecked(grey.data(), 0, 128, 128, base.data()), KESTREL_OK);
  htd(grey.data(), 1, 128, 128, full.data());
  EXPECT_EQ(base[32], kUntouched);
  EXPECT_EQ(full[62], kUntouched);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(base[static_cast<std::size_t>(i)], full[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(full[0], 120.0);  // mean of a half-40, half-200 stripe pattern
}

// Each export with the parameters of a row writes exactly the answered
// number of doubles: the sentinels after them stay.
TEST_F(KestrelHost, DescriptorLengthIsWhatTheExportsWrite) {
  auto* length = symbol<decltype(::kestrelDescriptorLength)>("kestrelDescriptorLength");
  auto* scd = symbol<decltype(::computeSCDChecked)>("computeSCDChecked");
  auto* cld = symbol<decltype(::computeCLDChecked)>("computeCLDChecked");
  auto* rsd = symbol<decltype(::computeRSDChecked)>("computeRSDChecked");
  auto* dcd = symbol<decltype(::computeDCDChecked)>("computeDCDChecked");
  auto* readDcd = symbol<decltype(::returnDCDChecked)>("returnDCDChecked");
  auto* releaseDcd = symbol<decltype(::releaseDCDChecked)>("releaseDCDChecked");
  // Stops the test here if a symbol was not found, because calling a null pointer would end the
  // whole process.
  ASSERT_TRUE(length && scd && cld && rsd && dcd && readDcd && releaseDcd);
  // Both sides are above 128, as the texture export refuses smaller images.
  constexpr int rows = 130, cols = 131;
  std::vector<int32_t> rgb(static_cast<std::size_t>(rows) * cols * 3),
      grey(static_cast<std::size_t>(rows) * cols);
  // 31 is odd, so the grey values run through all 256 levels before they repeat. The colour
  // channels step by 51, 68 and 85 per pixel.
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey[i] = static_cast<int32_t>((i * 31) % 256);
    for (std::size_t c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<int32_t>((i * (c + 3) * 17) % 256);
  }
  const int32_t* colour = rgb.data();
  // p1 and p2 go to kestrelDescriptorLength, while call passes its own copies to the export. The
  // two must agree in each row, or the length asked for belongs to a different call.
  struct Case {
    const char* name;
    int p1, p2;
    std::function<int(double*)> call;
  };
  const Case cases[] = {
      {"computeCSD", 32, 0, [&](double* v) { return csdChecked(colour, 32, rows, cols, v); }},
      {"computeCSD", 256, 0, [&](double* v) { return csdChecked(colour, 256, rows, cols, v); }},
      {"computeSCD", 16, 0, [&](double* v) { return scd(colour, 16, rows, cols, v); }},
      {"computeSCD", 300, 0, [&](double* v) { return scd(colour, 300, rows, cols, v); }},  // cut to 256
      {"computeCLD", 6, 3, [&](double* v) { return cld(colour, 6, 3, rows, cols, v); }},
      {"computeCLD", 1, 100, [&](double* v) { return cld(colour, 1, 100, rows, cols, v); }},  // 3 + 2 * 64
      {"computeHTD", 0, 0, [&](double* v) { return htdChecked(grey.data(), 0, rows, cols, v); }},
      {"computeHTD", 1, 0, [&](double* v) { return htdChecked(grey.data(), 1, rows, cols, v); }},
      {"computeEHD", 0, 0, [&](double* v) { return ehdChecked(colour, rows, cols, v); }},
      {"computeRSD", 0, 0, [&](double* v) { return rsd(colour, grey.data(), rows, cols, v); }},
  };
  testing::internal::CaptureStdout();  // the first small colour structure lists its table
  for (const Case& c : cases) {
    const int n = length(c.name, c.p1, c.p2);
    // Has to be fatal: a negative answer is an error code and would turn into a huge size in the
    // allocation below.
    ASSERT_GT(n, 0) << c.name << " " << c.p1 << " " << c.p2;
    // Three sentinels follow the answered length; for computeCLD with 6 and 3 they would start at
    // element 6 + 2 * 3 = 12.
    std::vector<double> out(static_cast<std::size_t>(n) + 3, kUntouched);
    ASSERT_EQ(c.call(out.data()), KESTREL_OK) << c.name << ": " << lastError();
    for (std::size_t i = static_cast<std::size_t>(n); i < out.size(); ++i)
      EXPECT_EQ(out[i], kUntouched) << c.name << " " << c.p1 << " " << c.p2;
  }
  // Ends the capture and drops the text.
  testing::internal::GetCapturedStdout();

  // The dominant colours are not in the table above because their length depends on a count known
  // only after extraction. dcd yields the count and a handle, readDcd reads from that handle once
  // without and once with variances, and the handle is released once at the end.
  int32_t count = 0, coherency = 0;
  KestrelDCDHandle handle = nullptr;
  ASSERT_EQ(dcd(colour, 0, 1, 1, 32, 32, 32, rows, cols, &count, &handle), KESTREL_OK);
  ASSERT_GT(count, 0);
  for (int variance = 0; variance <= 1; ++variance) {
    const int n = length("returnDCD", count, variance);
    // Each colour takes 4 values, or 7 with variances: 3 colours give 12 or 21.
    EXPECT_EQ(n, count * (variance ? 7 : 4));
    std::vector<double> out(static_cast<std::size_t>(n) + 3, kUntouched);
    ASSERT_EQ(readDcd(handle, static_cast<unsigned char>(variance), 1, out.data(), &coherency), KESTREL_OK);
    for (std::size_t i = static_cast<std::size_t>(n); i < out.size(); ++i) EXPECT_EQ(out[i], kUntouched);
    // The last answered element must have been written, so a length that is too large fails too.
    EXPECT_NE(out[static_cast<std::size_t>(n) - 1], kUntouched);
  }
  EXPECT_EQ(releaseDcd(handle), KESTREL_OK);
}

TEST_F(KestrelHost, DescriptorLengthRefusesWhatTheTwinsRefuse) {
  auto* length = symbol<decltype(::kestrelDescriptorLength)>("kestrelDescriptorLength");
  ASSERT_NE(length, nullptr);
  // Errors come back as the negated status, which keeps them apart from lengths, as those are zero
  // or more.
  EXPECT_EQ(length("computeCSD", 100, 0), -KESTREL_INVALID_ARGUMENT);
  EXPECT_STREQ(lastError(), "kestrelDescriptorLength: descriptorSize must be 32, 64, 128 or 256");
  EXPECT_EQ(length("computeSCD", -1, 0), -KESTREL_INVALID_ARGUMENT);
  EXPECT_EQ(length("computeCLD", 6, -1), -KESTREL_INVALID_ARGUMENT);
  // A descriptor holds at most 8 colours; larger counts once wrapped around
  // (306,783,379 x 7 is beyond 2^31) into lengths with an empty last error.
  for (const int32_t impossible : {-1, 9, 306783379, 613566757, INT32_MAX, INT32_MIN}) {
    // 9 is the first count over the limit. 613,566,757 x 7 is 2^32 + 3, which in 32 bits would
    // wrap to a believable length of 3.
    for (const int variance : {0, 1}) {
      EXPECT_EQ(length("returnDCD", impossible, variance), -KESTREL_INVALID_ARGUMENT) << impossible;
      EXPECT_STREQ(lastError(), "kestrelDescriptorLength: the colour count must be 0 ... 8");
    }
  }
  EXPECT_EQ(length("returnDCD", 8, 1), 56);
  // Zero is a valid answer for a descriptor without colours, not an error.
  EXPECT_EQ(length("returnDCD", 0, 1), 0);
  EXPECT_EQ(length(nullptr, 0, 0), -KESTREL_INVALID_ARGUMENT);
  EXPECT_STREQ(lastError(), "kestrelDescriptorLength: exportName is null");
  // Lengths are looked up under the name of the throwing export; the name of its twin is unknown.
  EXPECT_EQ(length("computeCSDChecked", 32, 0), -KESTREL_UNKNOWN_NAME);
  EXPECT_STREQ(lastError(), "kestrelDescriptorLength: unknown export \"computeCSDChecked\"");
  EXPECT_EQ(length("computeEHD", 0, 0), 80);
  EXPECT_STREQ(lastError(), "");
}

}  // namespace
