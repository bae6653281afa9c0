// Throughput of the scalable colour, colour layout, dominant colour and
// region shape exports on 256 x 256 and 1024 x 1024 colour images. The
// dominant colour also runs on the sizes between, with a fit of its cost
// against the pixel count, which must stay linear.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "KestrelLib.h"
#include "bench_images.h"

namespace {

// A disc over a third of the image with a notch cut out of it.
std::vector<int32_t> regionMask(int side) {
  std::vector<int32_t> mask(static_cast<std::size_t>(side) * side);
  const long long h = side / 2, radius2 = static_cast<long long>(side) * side / 9;
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const long long dy = r - h, dx = c - h;
      mask[static_cast<std::size_t>(r) * side + c] =
          dy * dy + dx * dx < radius2 && !(dx > 0 && dy > 0 && dy < side / 10);
    }
  }
  return mask;
}

void setPixels(benchmark::State& state, int side) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(side) * side);
}

void BM_computeSCD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const auto image = colourImage(side);
  std::vector<double> out(256);
  for (auto _ : state) {
    computeSCD(image.data(), 256, side, side, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  setPixels(state, side);
}
BENCHMARK(BM_computeSCD)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_computeCLD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const auto image = colourImage(side);
  std::vector<double> out(3 * 64);
  for (auto _ : state) {
    computeCLD(image.data(), 64, 64, side, side, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  setPixels(state, side);
}
BENCHMARK(BM_computeCLD)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// Extraction with variances and spatial coherency, read back and released.
void BM_computeDCD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const auto image = colourImage(side);
  std::vector<double> out(8 * 7);
  int32_t count = 0, coherency = 0;
  for (auto _ : state) {
    KestrelDCDHandle handle = computeDCD(image.data(), 0, 1, 1, 32, 32, 32, side, side, &count);
    returnDCD(handle, 1, 1, out.data(), &coherency);
    releaseDCD(handle);
    benchmark::DoNotOptimize(out.data());
  }
  setPixels(state, side);
  state.SetComplexityN(static_cast<int64_t>(side) * side);
}
BENCHMARK(BM_computeDCD)
    ->RangeMultiplier(2)
    ->Range(256, 1024)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_computeRSD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const auto image = colourImage(side);
  const auto mask = regionMask(side);
  std::vector<double> out(35);
  computeRSD(image.data(), mask.data(), side, side, out.data());  // basis table built once per process
  for (auto _ : state) {
    computeRSD(image.data(), mask.data(), side, side, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  setPixels(state, side);
}
BENCHMARK(BM_computeRSD)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
