// Calls the built library through the dynamic loader, as a host does: the
// values of every export, the documented exception of the throwing ones and
// the status and last error of the twins.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "DunlinLib.h"
#include "EdgeHistogram.h"
#include "HomogeneousTexture.h"
#include "suite_test/host_images.h"
#include "suite_test/loaded_library.h"
#include "suite_test/tolerance.h"

namespace {

using Extract = void(const int32_t*, int32_t, int32_t, double*);
using ExtractChecked = int(const int32_t*, int32_t, int32_t, double*);
using LastError = const char*();

// Loads the library once for the whole suite and looks exports up by name. Pointers obtained
// through symbol are usable only until TearDownTestSuite deletes the library.
class DunlinHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { library_ = new suite_test::LoadedLibrary(DUNLIN_LIBRARY_PATH); }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }
  // Fn is a function type such as Extract, and the caller's word is all that ties it to the
  // export: a wrong signature still compiles. With Fn = void the result is a plain void*.
  template <class Fn>
  static Fn* symbol(const char* name) {
    return library_->symbol<Fn>(name);
  }

  // Pairs a throwing export with its status-returning twin; size is the number of doubles that
  // both write.
  struct Export {
    const char* name;
    const char* checked_name;
    int size;
  };
  static constexpr Export kExports[] = {{"extractEHD", "extractEHDChecked", DUNLIN_EHD_SIZE},
                                        {"extractHTD", "extractHTDChecked", DUNLIN_HTD_SIZE}};
  // Marks output elements that a call has not written. Descriptor values are fractions, means or
  // deviations, so none is negative, and a NaN also differs from the mark.
  static constexpr double kUntouched = -12345.0;

  static suite_test::LoadedLibrary* library_;
};
suite_test::LoadedLibrary* DunlinHost::library_ = nullptr;

// Compares exactly, which works because the mark is a whole number that a double holds without
// rounding. A NaN counts as written.
bool untouched(const std::vector<double>& out) {
  for (double v : out)
    if (v != -12345.0) return false;
  return true;
}

TEST_F(DunlinHost, ExportsGiveTheDescriptorsValues) {
  const suite_test::GreyImage image = suite_test::textured_image(123, 211, -500, 66000, 11);
  const dunlin::ColumnMajorMatrix matrix =
      dunlin::ColumnMajorMatrix::fromHostBuffer(image.pixels.data(), image.rows, image.cols);
  const dunlin::EdgeHistogram ehd = dunlin::computeEdgeHistogram(matrix);
  const dunlin::HomogeneousTexture htd = dunlin::computeHomogeneousTexture(matrix);

  std::vector<double> out(80, kUntouched), checked(80, kUntouched);
  symbol<Extract>("extractEHD")(image.pixels.data(), image.rows, image.cols, out.data());
  ASSERT_EQ(symbol<ExtractChecked>("extractEHDChecked")(image.pixels.data(), image.rows, image.cols,
                                                        checked.data()),
            DUNLIN_OK);
  EXPECT_STREQ(symbol<LastError>("dunlinLastError")(), "");
  // The histogram must agree to the last bit, because its values are quotients of whole counts;
  // the texture below gets a tolerance instead.
  for (int i = 0; i < 80; ++i) {
    EXPECT_EQ(out[i], ehd[i]) << "EHD " << i;
    EXPECT_EQ(checked[i], ehd[i]) << "EHD " << i;
  }

  // One element more than the descriptor has, so that a write past the 48th value shows up in the
  // last check.
  std::vector<double> htd_out(49, kUntouched), htd_checked(49, kUntouched);
  symbol<Extract>("extractHTD")(image.pixels.data(), image.rows, image.cols, htd_out.data());
  ASSERT_EQ(symbol<ExtractChecked>("extractHTDChecked")(image.pixels.data(), image.rows, image.cols,
                                                        htd_checked.data()),
            DUNLIN_OK);
  for (int i = 0; i < 48; ++i) {
    // Plans may differ between calls only in rounding.
    EXPECT_TRUE(suite_test::close_to(htd_out[i], htd[i], 1e-12)) << "HTD " << i;
    EXPECT_TRUE(suite_test::close_to(htd_checked[i], htd[i], 1e-12)) << "HTD " << i;
  }
  EXPECT_EQ(htd_out[48], kUntouched) << "48 values only";
}

// The two descriptors part ways here: a histogram without a single block is 0 / 0 throughout,
// while a texture has values as soon as there is one pixel.
TEST_F(DunlinHost, TinyImagesWork) {
  for (auto size : {std::pair<int, int>{1, 1}, {2, 3}, {0, 4}}) {
    const suite_test::GreyImage image = suite_test::uniform_image(size.first, size.second, 9);
    std::vector<double> ehd(80, kUntouched), htd(48, kUntouched);
    const int32_t no_pixel = 0;  // the twins want a pointer even for an empty image
    const int32_t* pixels = image.pixels.empty() ? &no_pixel : image.pixels.data();
    ASSERT_EQ(symbol<ExtractChecked>("extractEHDChecked")(pixels, size.first, size.second, ehd.data()),
              DUNLIN_OK);
    ASSERT_EQ(symbol<ExtractChecked>("extractHTDChecked")(pixels, size.first, size.second, htd.data()),
              DUNLIN_OK);
    for (double v : ehd) EXPECT_TRUE(std::isnan(v)) << "no block fits " << size.first << " x " << size.second;
    // Checks both directions at once: all 48 values are NaN for the 0 x 4 image and none is for 1
    // x 1 or 2 x 3.
    for (int i = 0; i < 48; ++i) EXPECT_EQ(std::isnan(htd[i]), size.first == 0) << i;
  }
}

TEST_F(DunlinHost, ThrowingExportsRaiseTheDocumentedBadAllocation) {
  const int32_t pixels[4] = {1, 2, 3, 4};
  // INT32_MAX squared is just under 2^62 elements, whose size at 8 bytes each does not fit in 64
  // bits. INT32_MAX * 2^29 elements take 2^63 - 2^32 bytes, which does fit but cannot be
  // allocated. Four pixels are enough for every case because the call has to fail before it reads
  // them.
  struct Case {
    const char* what;
    int32_t rows, cols;
  } cases[] = {
      {"negative rows", -1, 2},
      {"negative cols", 2, -1},
      {"both negative", INT32_MIN, INT32_MIN},
      {"more elements than 2^61", INT32_MAX, INT32_MAX},
      {"2^63 bytes", INT32_MAX, 1 << 29},
  };
  for (const Export& e : kExports) {
    for (const Case& c : cases) {
      std::vector<double> out(e.size, kUntouched);
      // The text is checked as well as the type, since standard libraries word it differently:
      // libstdc++'s own exception says "std::bad_alloc".
      try {
        symbol<Extract>(e.name)(pixels, c.rows, c.cols, out.data());
        ADD_FAILURE() << e.name << ", " << c.what << ": no exception";
      } catch (const std::bad_alloc& error) {
        EXPECT_STREQ(error.what(), "bad allocation") << e.name << ", " << c.what;
      } catch (...) {
        ADD_FAILURE() << e.name << ", " << c.what << ": another exception";
      }
      // A failed call must leave the caller's buffer as it was, not half filled.
      EXPECT_TRUE(untouched(out)) << e.name << ", " << c.what;
    }
  }
}

TEST_F(DunlinHost, TwinsRejectWhatTheyCanCheck) {
  const int32_t pixels[4] = {1, 2, 3, 4};
  // Large enough for either descriptor, as the successful call below runs for both twins.
  double sink[80];
  // The last two cases have positive sizes and fail on their product alone. 65536 * 65536 is 2^32,
  // which would wrap to 0 in 32-bit arithmetic, and INT32_MAX * 3 is 6442450941.
  struct Case {
    const char* what;
    const int32_t* pixels;
    int32_t rows, cols;
    bool null_out;
  } cases[] = {
      {"null pixels", nullptr, 2, 2, false},        {"null out", pixels, 2, 2, true},
      {"negative rows", pixels, -1, 2, false},      {"negative cols", pixels, 2, INT32_MIN, false},
      {"2^32 pixels", pixels, 65536, 65536, false}, {"more still", pixels, INT32_MAX, 3, false},
  };
  LastError* last_error = symbol<LastError>("dunlinLastError");
  for (const Export& e : kExports) {
    for (const Case& c : cases) {
      std::vector<double> out(e.size, kUntouched);
      const int status =
          symbol<ExtractChecked>(e.checked_name)(c.pixels, c.rows, c.cols, c.null_out ? nullptr : out.data());
      EXPECT_EQ(status, DUNLIN_INVALID_ARGUMENT) << e.checked_name << ", " << c.what;
      EXPECT_STRNE(last_error(), "") << e.checked_name << ", " << c.what;
      EXPECT_TRUE(untouched(out)) << e.checked_name << ", " << c.what;
    }
    // A success clears the message.
    ASSERT_EQ(symbol<ExtractChecked>(e.checked_name)(pixels, 2, 2, sink), DUNLIN_OK);
    // It also means that the first rejected call of the next export has to set a message of its
    // own.
    EXPECT_STREQ(last_error(), "");
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
// Virtual memory of the process now, in bytes.
long long virtualBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmSize:   12345 kB". Past the seven characters of the label, stoll
    // skips the blanks and stops at the unit, giving 12345 * 1024 = 12641280 bytes.
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  }
  // Not a possible size, so callWithCappedMemory can tell that the figure could not be read.
  return -1;
}

// Runs extract in a child process whose address space is capped `headroom`
// bytes above what it uses already, and exits with 0 when the call failed as
// an exhausted allocation should: status DUNLIN_OUT_OF_MEMORY (or the
// documented exception) with "bad allocation", nothing written.
[[noreturn]] void callWithCappedMemory(void* extract, bool checked, int side, long long headroom,
                                       const char* (*last_error)()) {
  // Both buffers are allocated before the memory in use is measured. Allocated later, they would
  // eat into the headroom and the call could fail at a different allocation than the case intends.
  std::vector<int32_t> pixels(static_cast<std::size_t>(side) * side, 3);
  std::vector<double> out(48, -12345.0);
  const long long used = virtualBytes();
  // RLIMIT_AS limits the whole address space and not just its growth, hence the sum of what is in
  // use and the headroom.
  const rlimit cap = {static_cast<rlim_t>(used + headroom), static_cast<rlim_t>(used + headroom)};
  // Exit code 10 separates a failed setup from code 1, a call that did not fail as documented.
  if (used < 0 || setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(10);
  bool failed_as_documented = false;
  if (checked) {
    const int status = reinterpret_cast<ExtractChecked*>(extract)(pixels.data(), side, side, out.data());
    failed_as_documented = status == DUNLIN_OUT_OF_MEMORY && std::strcmp(last_error(), "bad allocation") == 0;
  } else {
    try {
      reinterpret_cast<Extract*>(extract)(pixels.data(), side, side, out.data());
    } catch (const std::bad_alloc& e) {
      failed_as_documented = std::strcmp(e.what(), "bad allocation") == 0;
    }
  }
  // Ends the child at once, without destructors or exit handlers, so it never returns into the
  // test runner under the memory cap.
  std::_Exit(failed_as_documented && untouched(out) ? 0 : 1);
}

// In the "threadsafe" style the child starts the program afresh and runs this test up to its own
// EXPECT_EXIT, so it loads the library and resolves the exports again. The cap applies to that
// child alone, and the cases cannot affect each other.
TEST_F(DunlinHost, ExhaustedMemoryIsReportedAsBadAllocation) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  LastError* last_error = symbol<LastError>("dunlinLastError");
  // 1024 x 1024: the host buffer takes 4 MiB. With 6 MiB to spare the 8 MiB
  // image matrix cannot be had; with 12 MiB it can, and the texture's 16 MiB
  // complex arrays cannot.
  struct Case {
    const char* name;
    bool checked;
    long long headroom;
  } cases[] = {
      {"extractEHD", false, 6 << 20},  {"extractEHDChecked", true, 6 << 20},
      {"extractHTD", false, 6 << 20},  {"extractHTDChecked", true, 6 << 20},
      {"extractHTD", false, 12 << 20}, {"extractHTDChecked", true, 12 << 20},
  };
  for (const Case& c : cases) {
    // Fetched untyped because the helper serves both signatures. The checked flag decides which
    // type it is cast back to, so the flag must match the name in the table.
    void* extract = symbol<void>(c.name);
    EXPECT_EXIT(callWithCappedMemory(extract, c.checked, 1024, c.headroom, last_error),
                ::testing::ExitedWithCode(0), "")
        << c.name << " with " << (c.headroom >> 20) << " MiB to spare";
  }
}
#elif defined(_WIN32)
// Keeps the same test name in this build, so that a report shows it as skipped rather than lacking
// it.
TEST_F(DunlinHost, ExhaustedMemoryIsReportedAsBadAllocation) {
  GTEST_SKIP() << "Windows has no address-space cap (setrlimit) for a child process to run under";
}
#else
TEST_F(DunlinHost, ExhaustedMemoryIsReportedAsBadAllocation) {
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space cap";
}
#endif

// Holds the announced length against what is really written: marks beyond it must survive, and the
// last element within it must not.
TEST_F(DunlinHost, DescriptorLengthIsWhatTheExportsWrite) {
  using Length = int(const char*);
  auto* length = symbol<Length>("dunlinDescriptorLength");
  auto* last_error = symbol<LastError>("dunlinLastError");
  ASSERT_TRUE(length && last_error);
  std::vector<int32_t> pixels(96 * 90);
  // Successive pixels differ by 7919 % 251 = 138 modulo 251, so the values run 0, 138, 25, 163 and
  // so on, and the image is far from uniform.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<int32_t>((i * 7919) % 251);
  for (const Export& e : kExports) {
    const int n = length(e.name);
    ASSERT_EQ(n, e.size) << e.name;
    // The three spare elements take any write past the announced length without leaving the
    // vector.
    std::vector<double> out(static_cast<std::size_t>(n) + 3, kUntouched);
    ASSERT_EQ(symbol<ExtractChecked>(e.checked_name)(pixels.data(), 96, 90, out.data()), DUNLIN_OK) << e.name;
    for (std::size_t i = static_cast<std::size_t>(n); i < out.size(); ++i)
      EXPECT_EQ(out[i], kUntouched) << e.name;
    EXPECT_NE(out[static_cast<std::size_t>(n) - 1], kUntouched) << e.name;
  }
  // Only the plain export names are known to this function, not those of the twins. Errors come
  // back as negated status codes, so they cannot be mistaken for a length.
  EXPECT_EQ(length("extractEHDChecked"), -DUNLIN_UNKNOWN_NAME);
  EXPECT_STREQ(last_error(), "dunlinDescriptorLength: unknown export \"extractEHDChecked\"");
  EXPECT_EQ(length(nullptr), -DUNLIN_INVALID_ARGUMENT);
}

}  // namespace

// The "2^63 bytes" case must reach the library as a failed allocation under
// the sanitizer's allocator too.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
