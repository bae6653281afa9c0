// The colour transforms and the colour histogram on the RGB photograph and
// on the tiled photograph (for peak memory).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "ColorTransform.h"
#include "HueTransform.h"
#include "bench_support.h"
#include "cmatrix.h"
#include "colors/fuzzy_colour_classifier.h"
#include "statistics/ColorHistogram.h"

namespace {

// One classification of every pixel of the photograph, as both colour tasks make.
void BM_ClassifyPhotograph(benchmark::State& state) {
  ImageMatrix image;
  load_sealed_photograph(image, true);
  const HSVPixel* p = image.hsv_plane.data();
  const auto n = static_cast<std::size_t>(image.hsv_plane.size());
  for (auto _ : state) {
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
      sum += classify_colour(p[i].hue, p[i].saturation, p[i].value, nullptr);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The same with the strengths asked for, which the table of classes by
// triple cannot answer: every pixel computed from the membership tables.
void BM_ClassifyPhotographComputed(benchmark::State& state) {
  ImageMatrix image;
  load_sealed_photograph(image, true);
  const HSVPixel* p = image.hsv_plane.data();
  const auto n = static_cast<std::size_t>(image.hsv_plane.size());
  double strengths[20];
  for (auto _ : state) {
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
      sum += classify_colour(p[i].hue, p[i].saturation, p[i].value, strengths);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_PhotoTransform, ColorTransform, true)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoTransform, HueTransform, true)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, ColorHistogram, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyPhotograph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyPhotographComputed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledTransform, ColorTransform, true)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledFamily, ColorHistogram, true)->Unit(benchmark::kMillisecond);
