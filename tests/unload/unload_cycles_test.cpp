// Loads and unloads the libraries that plan FFTs again and again, with calls
// in between, as a host that reloads its plug-ins does. Run under valgrind or
// LeakSanitizer: no cycle may lose memory (FFTW's planner state is released
// when FFTW goes away with the library), and a library that stays loaded
// beside the cycled one keeps working.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DunlinLib.h"
#include "VarrowLib.h"
#include "suite_test/loaded_library.h"

namespace {

using suite_test::LoadedLibrary;

constexpr int kCycles = 100;
constexpr int kRows = 7, kCols = 9;

std::vector<std::int32_t> image() {
  std::vector<std::int32_t> p(static_cast<std::size_t>(kRows) * kCols);
  for (std::size_t i = 0; i < p.size(); ++i)
    p[i] = static_cast<std::int32_t>((i * 37 + i / kCols * 11) % 251);
  return p;
}

std::string bits(const std::vector<double>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
}

// The FFT exports and one without FFT, as bytes.
std::string varrowCalls(const LoadedLibrary& varrow) {
  const auto features = SUITE_EXPORT(varrow, VarrowFeatures);
  const std::vector<std::int32_t> pixels = image();
  std::vector<double> out(48 + 6);
  features(pixels.data(), kRows, kCols, "Comb Four Moments", "Fourier Transform", "Empty Transform",
           out.data(), 0);
  features(pixels.data(), kRows, kCols, "Pixel Intensity Statistics", "Empty Transform", "Fourier Transform",
           out.data() + 48, 0);
  return bits(out);
}

std::string dunlinCalls(const LoadedLibrary& dunlin) {
  const auto htd = SUITE_EXPORT(dunlin, extractHTD);
  const auto ehd = SUITE_EXPORT(dunlin, extractEHD);
  const std::vector<std::int32_t> pixels = image();
  std::vector<double> out(DUNLIN_HTD_SIZE + DUNLIN_EHD_SIZE);
  htd(pixels.data(), kRows, kCols, out.data());
  ehd(pixels.data(), kRows, kCols, out.data() + DUNLIN_HTD_SIZE);
  return bits(out);
}

using Calls = std::string (*)(const LoadedLibrary&);

// Cycles the library at `path`; `beside`, when given, stays loaded all the
// while and is called between the cycles.
void cycle(const char* path, Calls calls, const char* besidePath = nullptr, Calls besideCalls = nullptr) {
  std::unique_ptr<LoadedLibrary> beside;
  std::string besideExpected;
  if (besidePath) {
    beside = std::make_unique<LoadedLibrary>(besidePath);
    besideExpected = besideCalls(*beside);
  }
  std::string expected;
  for (int i = 0; i < kCycles; ++i) {
    {
      const LoadedLibrary library(path);
      const std::string got = calls(library);
      if (i == 0) expected = got;
      ASSERT_EQ(got, expected) << "cycle " << i;
    }
    if (beside) {
      ASSERT_EQ(besideCalls(*beside), besideExpected) << "cycle " << i;
    }
  }
}

TEST(UnloadCycles, Varrow) { cycle(VARROW_LIBRARY_PATH, varrowCalls); }

TEST(UnloadCycles, Dunlin) { cycle(DUNLIN_LIBRARY_PATH, dunlinCalls); }

TEST(UnloadCycles, VarrowBesideDunlin) {
  cycle(VARROW_LIBRARY_PATH, varrowCalls, DUNLIN_LIBRARY_PATH, dunlinCalls);
}

TEST(UnloadCycles, DunlinBesideVarrow) {
  cycle(DUNLIN_LIBRARY_PATH, dunlinCalls, VARROW_LIBRARY_PATH, varrowCalls);
}

}  // namespace
