/*
 * Times three statistics families and the Fourier transform on generated square images. Each
 * benchmark gets its side length from the registered argument and loads a sealed image before its
 * loop, so generation and import are not measured. The families share one template, while the
 * transform has its own function because it writes into an output image.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "FourierTransform.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "statistics/FractalFeatures.h"
#include "statistics/GiniCoefficient.h"
#include "statistics/PixelIntensityStatistics.h"

namespace {

std::vector<std::int32_t> photo_like(std::uint32_t side) {
  std::vector<std::int32_t> v(std::size_t{side} * side);
  std::uint32_t s = 12345;
  for (std::size_t i = 0; i < v.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    // Column plus row, divided by 4 in integers, gives a diagonal ramp; the noise adds 0 to 31. At
    // side 256 the largest possible value is 510 / 4 + 31 = 158, but at side 1024 it is 2046 / 4 +
    // 31 = 542, beyond 8 bits.
    v[i] = static_cast<std::int32_t>((i % side + i / side) / 4 + (s >> 27));
  }
  return v;
}

void load(ImageMatrix& image, std::uint32_t side) {
  const std::vector<std::int32_t> pixels = photo_like(side);
  load_host_pixels(image, pixels.data(), side, side, 0);
  image._is_pix_writeable = false;
}

template <class Family>
void BM_Family(benchmark::State& state) {
  ImageMatrix image;
  load(image, static_cast<std::uint32_t>(state.range(0)));
  const Family family;
  for (auto _ : state) benchmark::DoNotOptimize(family.calculate(image));
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

void BM_FourierTransform(benchmark::State& state) {
  ImageMatrix image;
  load(image, static_cast<std::uint32_t>(state.range(0)));
  const FourierTransform fourier;
  // No transform runs ahead of this loop, so any setup done on first use of a size falls into the
  // first timed iteration.
  for (auto _ : state) {
    ImageMatrix out;
    fourier.execute(image, out);
    benchmark::DoNotOptimize(out.grey_plane.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Family, PixelIntensityStatistics)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Family, FractalFeatures)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Family, GiniCoefficient)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourierTransform)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
