// A Windows host built with mingw: loads each DLL with LoadLibrary, as a
// host process does, runs the READMEs' examples through GetProcAddress and
// checks that the throwing exports' exceptions reach it as documented and
// that a Checked twin reports its status.
// Usage: windows_host DIRECTORY (the directory that holds the three DLLs)
#define NOMINMAX
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "DunlinLib.h"
#include "KestrelLib.h"
#include "VarrowLib.h"

namespace {

// Loads three image feature libraries one after another and compares what their exports return or
// throw with fixed expectations. The functions varrow, dunlin and kestrel share one shape: open a
// Dll, fetch the exports, give up early if one is missing, then call them on a tiny image.
// Outcomes go through check, which prints a line and counts failures in a shared counter that main
// turns into the exit code. The fetched pointers are usable only while the local Dll object lives.
int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// Runs call, which must throw E with the documented message (any message
// when none is documented).
template <class E, class Call>
void check_throws(const std::string& what, const char* message, Call call) {
  // The handler for E must come before the one for std::exception, its base class in the calls
  // below, or the base handler would take the expected exception and report a failure.
  try {
    call();
    check(false, what + ": no exception");
  } catch (const E& e) {
    // A null message only requires that what() is not empty.
    check(message ? std::strcmp(e.what(), message) == 0 : std::strlen(e.what()) > 0,
          what + ": \"" + e.what() + "\"");
  } catch (const std::exception& e) {
    check(false, what + ": another exception, \"" + e.what() + "\"");
  } catch (...) {
    check(false, what + ": an exception that is no std::exception");
  }
}

class Dll {
 public:
  explicit Dll(const std::string& path) : module_(LoadLibraryA(path.c_str())) {
    check(module_ != nullptr,
          "LoadLibrary " + path + (module_ ? "" : " (error " + std::to_string(GetLastError()) + ")"));
  }
  // Unloading ends the life of every pointer that get returned, so none may outlive this object.
  ~Dll() {
    if (module_) FreeLibrary(module_);
  }
  // A copy would hold the same handle and release it a second time.
  Dll(const Dll&) = delete;
  Dll& operator=(const Dll&) = delete;
  bool loaded() const { return module_ != nullptr; }

  // Fn is a plain function type, taken by decltype from the library's header. Nothing compares it
  // with the DLL at run time, so header and DLL must agree. A missing name counts as a failure and
  // yields null, which the caller must test before calling.
  template <class Fn>
  Fn* get(const char* name) const {
    FARPROC p = GetProcAddress(module_, name);
    check(p != nullptr, std::string("GetProcAddress ") + name);
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    return reinterpret_cast<Fn*>(reinterpret_cast<void*>(p));
  }

 private:
  HMODULE module_;
};

void varrow(const std::string& dir) {
  Dll dll(dir + "\\_VarrowLib.dll");
  if (!dll.loaded()) return;
  auto* features = dll.get<decltype(VarrowFeatures)>("VarrowFeatures");
  auto* checked = dll.get<decltype(VarrowFeaturesChecked)>("VarrowFeaturesChecked");
  auto* last_error = dll.get<decltype(varrowLastError)>("varrowLastError");
  // Tested only after all the lookups, so one run reports every missing export.
  if (!features || !checked || !last_error) return;

  const int32_t pixels[] = {1, 2, 3, 4};
  double values[5] = {};
  const int status =
      checked(pixels, 2, 2, "Pixel Intensity Statistics", "Empty Transform", "Empty Transform", values, 0);
  // The squared deviations from 2.5 add up to 5, and the square root of 5 / 3 is 1.29099. The
  // comparison is exact, so a difference in the last bit fails.
  check(status == VARROW_OK && values[0] == 2.5 && values[1] == 2.5 && values[2] == 1.2909944487358056 &&
            values[3] == 1 && values[4] == 4,
        "VarrowFeaturesChecked: the README's pixel statistics of 1 2 / 3 4");
  check_throws<std::out_of_range>("VarrowFeatures with an unknown key", "invalid map<K, T> key", [&] {
    features(pixels, 2, 2, "Haralick Textures", "Empty Transform", "Empty Transform", values, 0);
  });
  check_throws<std::bad_alloc>("VarrowFeatures with a negative height", "bad allocation", [&] {
    features(pixels, -1, 2, "Pixel Intensity Statistics", "Empty Transform", "Empty Transform", values, 0);
  });
  // The && runs the call before last_error, so the text read belongs to this failure.
  check(
      checked(pixels, 2, 2, "Nope", "Empty Transform", "Empty Transform", values, 0) == VARROW_UNKNOWN_NAME &&
          std::strcmp(last_error(), "VarrowFeaturesChecked: unknown feature key \"Nope\"") == 0,
      "VarrowFeaturesChecked with an unknown key: VARROW_UNKNOWN_NAME, naming the key");
}

void dunlin(const std::string& dir) {
  Dll dll(dir + "\\_DunlinLib.dll");
  if (!dll.loaded()) return;
  auto* ehd = dll.get<decltype(extractEHD)>("extractEHD");
  auto* ehd_checked = dll.get<decltype(extractEHDChecked)>("extractEHDChecked");
  auto* htd_checked = dll.get<decltype(extractHTDChecked)>("extractHTDChecked");
  auto* last_error = dll.get<decltype(dunlinLastError)>("dunlinLastError");
  if (!ehd || !ehd_checked || !htd_checked || !last_error) return;

  // The README's vertical edge at column 50 of 100 x 100.
  std::vector<int32_t> pixels(100 * 100);
  // Pixels are stored row by row. Columns 0 to 50 are 0 and columns 51 to 99 are 200.
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 100; ++c) pixels[r * 100 + c] = c <= 50 ? 0 : 200;
  double values[DUNLIN_EHD_SIZE] = {};
  const int status = ehd_checked(pixels.data(), 100, 100, values);
  // Index 10 is the first of the five values for sub-image 2, counting from 0.
  check(status == DUNLIN_OK && values[5 * 2 + 0] == 13.0 / 169.0,
        "extractEHDChecked: the README's vertical share of sub-image 2 is 13 of 169 blocks");
  double texture[DUNLIN_HTD_SIZE] = {};
  check(htd_checked(pixels.data(), 100, 100, texture) == DUNLIN_OK, "extractHTDChecked on the same image");
  check_throws<std::bad_alloc>("extractEHD with a negative size", "bad allocation",
                               [&] { ehd(pixels.data(), -1, 100, values); });
  check(ehd_checked(nullptr, 100, 100, values) == DUNLIN_INVALID_ARGUMENT && std::strlen(last_error()) > 0,
        "extractEHDChecked with no pixels: DUNLIN_INVALID_ARGUMENT");
}

void kestrel(const std::string& dir) {
  Dll dll(dir + "\\_KestrelLib.dll");
  if (!dll.loaded()) return;
  auto* csd = dll.get<decltype(computeCSD)>("computeCSD");
  auto* csd_checked = dll.get<decltype(computeCSDChecked)>("computeCSDChecked");
  auto* last_error = dll.get<decltype(kestrelLastError)>("kestrelLastError");
  if (!csd || !csd_checked || !last_error) return;

  // The README's image of one colour: one full bin.
  std::vector<int32_t> rgb;
  // Appends three values per pixel, 768 in all for 256 pixels.
  for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {200, 100, 50});
  // Sized for the largest bin count passed below, 256.
  double histogram[256] = {};
  const int status = csd_checked(rgb.data(), 256, 16, 16, histogram);
  int non_zero = 0;
  for (double v : histogram) non_zero += v != 0;
  // Needs 255 at index 1 and zero in the other 255 entries.
  check(status == KESTREL_OK && histogram[1] == 255 && non_zero == 1,
        "computeCSDChecked: one colour fills one bin of 256");
  check_throws<std::bad_alloc>("computeCSD with a negative size", "bad allocation",
                               [&] { csd(rgb.data(), 64, -1, 16, histogram); });
  check_throws<std::invalid_argument>("computeCSD with 100 bins", nullptr,
                                      [&] { csd(rgb.data(), 100, 16, 16, histogram); });
  check(csd_checked(rgb.data(), 100, 16, 16, histogram) == KESTREL_INVALID_ARGUMENT &&
            std::strlen(last_error()) > 0,
        "computeCSDChecked with 100 bins: KESTREL_INVALID_ARGUMENT");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: windows_host DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Each function returns normally when its DLL fails to load, so the remaining libraries are
  // still tried.
  varrow(dir);
  dunlin(dir);
  kestrel(dir);
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
