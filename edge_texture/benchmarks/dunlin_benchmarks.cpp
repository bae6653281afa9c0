// Both exports on grey images of photograph sizes, next to the bare FFTW
// transforms that the homogeneous texture cannot do without: one forward
// transform of the image and, per filter, a forward transform of the kernel
// and a backward one of the product (49 at every size), in place, with
// measured plans.
//
// The library and this program share FFTW and so its remembered plans:
// the bare transforms run with the plans extractHTD measured.
//
// Counters:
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
#include "test_support.h"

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

dunlin_test::HostImage greyImage(int side) {
  return dunlin_test::texturedImage(side, side, 0, 255, static_cast<std::uint32_t>(side));
}

void BM_extractEHD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const dunlin_test::HostImage image = greyImage(side);
  double out[DUNLIN_EHD_SIZE];
  for (auto _ : state) {
    extractEHD(image.pixels.data(), side, side, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(side) * side * sizeof(std::int32_t));
}

void BM_extractHTD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const dunlin_test::HostImage image = greyImage(side);
  double out[DUNLIN_HTD_SIZE];
  // The first call at a size measures plans; repeated calls are timed.
  resetPeakResident();
  extractHTD(image.pixels.data(), side, side, out);
  const long peak = peakResidentBytes();
  for (auto _ : state) {
    extractHTD(image.pixels.data(), side, side, out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["peak_bytes_per_pixel"] = static_cast<double>(peak) / (static_cast<double>(side) * side);
}

void BM_BareTransforms(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::size_t n = static_cast<std::size_t>(side) * side;
  const auto data = suite::fftw_array<fftw_complex>(n);
  const suite::FftwPlan forward(fftw_plan_dft_2d(side, side, data.get(), data.get(), FFTW_FORWARD, FFTW_MEASURE));
  const suite::FftwPlan backward(fftw_plan_dft_2d(side, side, data.get(), data.get(), FFTW_BACKWARD, FFTW_MEASURE));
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
BENCHMARK(BM_extractHTD)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareTransforms)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
