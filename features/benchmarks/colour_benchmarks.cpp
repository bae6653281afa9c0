// The colour transforms and the colour histogram on the RGB photograph, and
// on a 2048 x 2048 colour image tiled from it (for peak memory).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ColorTransform.h"
#include "HueTransform.h"
#include "bench_support.h"
#include "cmatrix.h"
#include "colors/fuzzy_colour_classifier.h"
#include "feature_entry.h"
#include "statistics/ColorHistogram.h"

namespace {

constexpr std::int32_t large_side = 2048;

// The photograph repeated in both directions to large_side pixels a side.
void load_tiled_photograph(ImageMatrix& image) {
  const HostPhotograph& photo = photograph();
  std::vector<std::int32_t> rgb(std::size_t{large_side} * large_side * 3);
  for (std::int32_t r = 0; r < large_side; ++r)
    for (std::int32_t c = 0; c < large_side; ++c)
      for (int k = 0; k < 3; ++k)
        rgb[(std::size_t(r) * large_side + c) * 3 + k] =
            photo.rgb[(std::size_t(r % photo.rows) * photo.cols + c % photo.cols) * 3 + k];
  load_host_pixels(image, rgb.data(), large_side, large_side, 1);
  image._is_pix_writeable = false;
}

void BM_ColorTransformLarge(benchmark::State& state) {
  ImageMatrix image;
  load_tiled_photograph(image);
  const ColorTransform transform;
  for (auto _ : state) {
    ImageMatrix out;
    transform.execute(image, out);
    benchmark::DoNotOptimize(out.grey_plane.data());
  }
  state.SetItemsProcessed(state.iterations() * image.width * image.height);
}

void BM_ColorHistogramLarge(benchmark::State& state) {
  ImageMatrix image;
  load_tiled_photograph(image);
  const ColorHistogram family;
  for (auto _ : state) benchmark::DoNotOptimize(family.calculate(image));
  state.SetItemsProcessed(state.iterations() * image.width * image.height);
}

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
BENCHMARK(BM_ColorTransformLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorHistogramLarge)->Unit(benchmark::kMillisecond);
