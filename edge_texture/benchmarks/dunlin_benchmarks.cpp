// Both descriptors on grey images of photograph sizes, next to the bare
// FFTW transforms that the homogeneous texture cannot do without: one
// forward transform of the image and, per filter, a forward transform of
// the kernel and a backward one of the product (49 at every size).
//
// Counters:
//   peak_bytes_per_pixel  resident memory at the call's peak (everything the
//                         process holds, including the host buffer) divided
//                         by the pixel count; Linux only.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "ColumnMajorMatrix.h"
#include "EdgeHistogram.h"
#include "FftwPlan.h"
#include "HomogeneousTexture.h"
#include "test_support.h"

namespace {

constexpr int kTransformsPerCall = 1 + 2 * dunlin::kGaborFilters;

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

dunlin_test::HostImage photographSizedImage(int side) {
  return dunlin_test::texturedImage(side, side, 0, 255, static_cast<std::uint32_t>(side));
}

void BM_ExtractEHD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const dunlin_test::HostImage image = photographSizedImage(side);
  for (auto _ : state) {
    const dunlin::ColumnMajorMatrix matrix =
        dunlin::ColumnMajorMatrix::fromHostBuffer(image.pixels.data(), side, side);
    benchmark::DoNotOptimize(dunlin::computeEdgeHistogram(matrix));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(side) * side * sizeof(std::int32_t));
}

void BM_ExtractHTD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const dunlin_test::HostImage image = photographSizedImage(side);
  auto extract = [&] {
    const dunlin::ColumnMajorMatrix matrix =
        dunlin::ColumnMajorMatrix::fromHostBuffer(image.pixels.data(), side, side);
    return dunlin::computeHomogeneousTexture(matrix);
  };
  // The first call at a size measures plans; repeated calls are timed.
  resetPeakResident();
  benchmark::DoNotOptimize(extract());
  const long peak = peakResidentBytes();
  for (auto _ : state) benchmark::DoNotOptimize(extract());
  state.counters["peak_bytes_per_pixel"] = static_cast<double>(peak) / (static_cast<double>(side) * side);
}

// The 49 transforms alone, in place with measured plans.
void BM_BareTransforms(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::size_t n = static_cast<std::size_t>(side) * side;
  dunlin::ComplexArray data = dunlin::allocateComplexArray(n);
  const dunlin::FftwPlan forward = dunlin::planTransform2d(side, side, data.get(), data.get(), FFTW_FORWARD);
  const dunlin::FftwPlan backward = dunlin::planTransform2d(side, side, data.get(), data.get(), FFTW_BACKWARD);
  // The transforms' speed does not depend on the values; zeros stay finite
  // through any number of unnormalised round trips.
  std::memset(data.get(), 0, n * sizeof(fftw_complex));
  for (auto _ : state) {
    forward.execute();
    for (int f = 0; f < dunlin::kGaborFilters; ++f) {
      forward.execute();
      backward.execute();
    }
    benchmark::ClobberMemory();
  }
  state.counters["transforms"] = kTransformsPerCall;
}

BENCHMARK(BM_ExtractEHD)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractHTD)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareTransforms)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
