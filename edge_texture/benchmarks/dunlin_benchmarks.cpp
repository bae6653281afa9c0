// Both exports on grey images of photograph sizes, next to 49 bare
// two-dimensional FFTW transforms (one forward transform of the image and,
// per filter, a forward transform of the kernel and a backward one of the
// product), in place, with measured plans: the yardstick for the library's
// estimated one-dimensional passes.
//
// The library and this program share FFTW and so its remembered plans; the
// bare transforms run last, so that the library never sees measured ones.
//
// Counters:
//   ns_per_pixel          time of one extractHTD call divided by the pixel count
//   peak_bytes_per_pixel  resident memory at the peak of one extractHTD call
//                         (everything the process holds, the host buffer
//                         included) divided by the pixel count; Linux only.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "DunlinLib.h"
#include "suite/fftw_resources.hpp"
#include "suite_test/host_images.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <xmmintrin.h>
#define DUNLIN_BENCHMARK_X86 1
#endif

namespace {

constexpr int kTransformsPerCall = 49;

// Peak resident set since the last reset, in bytes; 0 where unknown.
long peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  }
  return 0;
}

// Lowers the recorded peak to the current resident set.
void resetPeakResident() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

suite_test::GreyImage greyImage(int side) {
  return suite_test::textured_image(side, side, 0, 255, static_cast<std::uint32_t>(side));
}

void BM_extractEHD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const suite_test::GreyImage image = greyImage(side);
  double out[DUNLIN_EHD_SIZE];
  for (auto _ : state) {
    extractEHD(image.pixels.data(), side, side, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(side) * side * sizeof(std::int32_t));
}

// Rows and columns; sizes with large prime factors next to the powers of
// two nearest them, compared by the time per pixel.
void BM_extractHTD(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int cols = static_cast<int>(state.range(1));
  const suite_test::GreyImage image =
      suite_test::textured_image(rows, cols, 0, 255, static_cast<std::uint32_t>(rows));
  const double pixels = static_cast<double>(rows) * cols;
  double out[DUNLIN_HTD_SIZE];
  resetPeakResident();
  extractHTD(image.pixels.data(), rows, cols, out);
  const long peak = peakResidentBytes();
  for (auto _ : state) {
    extractHTD(image.pixels.data(), rows, cols, out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["peak_bytes_per_pixel"] = static_cast<double>(peak) / pixels;
  state.counters["ns_per_pixel"] = benchmark::Counter(
      pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// What entering the library costs: the length query does no work of its
// own, so its time is the call's frame, the floating-point state for the
// call included; extractEHD on 16 x 16 is the smallest real work. With
// argument 1 the calls come from a thread whose control state a host
// changed (53-bit x87 precision, flush to zero), which every call sets to
// the library's and back.
void setHostControlState(bool changed) {
#if defined(DUNLIN_BENCHMARK_X86)
  const unsigned short x87 = changed ? 0x027F : 0x037F;
  __asm__ volatile("fldcw %0" : : "m"(x87));
  _mm_setcsr(changed ? 0x9FC0 : 0x1F80);
#else
  (void)changed;
#endif
}

void BM_LengthQuery(benchmark::State& state) {
  setHostControlState(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(dunlinDescriptorLength("extractHTD"));
  setHostControlState(false);
}

void BM_SmallExtractEHD(benchmark::State& state) {
  const suite_test::GreyImage image = greyImage(16);
  double out[DUNLIN_EHD_SIZE];
  setHostControlState(state.range(0) != 0);
  for (auto _ : state) {
    extractEHD(image.pixels.data(), 16, 16, out);
    benchmark::DoNotOptimize(out);
  }
  setHostControlState(false);
}

void BM_BareTransforms(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::size_t n = static_cast<std::size_t>(side) * side;
  const auto data = suite::fftw_array<fftw_complex>(n);
  const suite::FftwPlan forward(
      fftw_plan_dft_2d(side, side, data.get(), data.get(), FFTW_FORWARD, FFTW_MEASURE));
  const suite::FftwPlan backward(
      fftw_plan_dft_2d(side, side, data.get(), data.get(), FFTW_BACKWARD, FFTW_MEASURE));
  // The transforms' speed does not depend on the values; zeros stay finite
  // through any number of unnormalised round trips.
  std::memset(data.get(), 0, n * sizeof(fftw_complex));
  for (auto _ : state) {
    forward.execute();
    for (int f = 0; f < (kTransformsPerCall - 1) / 2; ++f) {
      forward.execute();
      backward.execute();
    }
    benchmark::ClobberMemory();
  }
  state.counters["transforms"] = kTransformsPerCall;
}

BENCHMARK(BM_extractEHD)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_extractHTD)
    ->Args({512, 512})
    ->Args({601, 473})
    ->Args({559, 597})
    ->Args({1024, 1024})
    ->Args({1411, 1411})
    ->Args({2048, 2048})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_LengthQuery)->Arg(0)->Arg(1);
BENCHMARK(BM_SmallExtractEHD)->Arg(0)->Arg(1);
BENCHMARK(BM_BareTransforms)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
