// The Gabor textures on the bundled photograph, the exact responses they
// would need without the estimate, the family on a 2048 x 2048 tiling of
// the photograph for peak memory (run it alone under /usr/bin/time -v), and
// whole calls on the shapes that were slowest: thin images of a megapixel,
// some through transforms that make them larger, of noise and of periodic
// contents.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "suite_test/noise.h"
#include "textures/GaborTextures.h"

namespace {

BENCHMARK_TEMPLATE(BM_PhotoFamily, GaborTextures)->Unit(benchmark::kMillisecond);

// All eight kernels' exact central magnitudes, at one vector width.
void BM_GaborExactResponses(benchmark::State& state) {
  ImageMatrix image;
  load_sealed_photograph(image);
  const auto lanes = static_cast<GaborLanes>(state.range(0));
  GaborResponse response(image.grey_plane.data(), image.width, image.height, lanes);
  std::vector<double> magnitudes(std::size_t{image.width} * image.height);
  for (auto _ : state) {
    for (double f0 : {0.1, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}) {
      response.set_kernel(gabor_kernel(f0, 0.56, 0.5, 1.570796325, 0));
      response.exact_magnitudes(magnitudes.data());
    }
    benchmark::DoNotOptimize(magnitudes.data());
  }
}

void exact_response_widths(benchmark::internal::Benchmark* b) {
  for (GaborLanes lanes : supported_gabor_lanes()) b->Arg(static_cast<int>(lanes));
}

BENCHMARK(BM_GaborExactResponses)->Apply(exact_response_widths)->Unit(benchmark::kMillisecond);

BENCHMARK_TEMPLATE(BM_TiledFamily, GaborTextures)->Unit(benchmark::kMillisecond)->Iterations(1);

enum class Content { zero, noise, ramp, stripes };

struct ShapeCase {
  std::int32_t rows, cols;
  Content content;
  bool colour;
  const char* transform1;
  const char* transform2;
  std::int32_t period = 0;  // of the stripes
};

// Two wavelet transforms make the 1 x 1000000 row 18 x 1000016 (and the
// column 1000016 x 18). Ramps and stripes repeat their windows along it.
const ShapeCase shape_cases[] = {
    {1000000, 1, Content::zero, false, "Empty Transform", "Empty Transform"},
    {1, 1000000, Content::zero, false, "Empty Transform", "Empty Transform"},
    {333333, 3, Content::zero, false, "Empty Transform", "Empty Transform"},
    {3, 333333, Content::zero, false, "Empty Transform", "Empty Transform"},
    {250000, 4, Content::zero, false, "Empty Transform", "Empty Transform"},
    {1000000, 1, Content::noise, false, "Empty Transform", "Empty Transform"},
    {1, 1000000, Content::noise, false, "Wavelet Transform", "Wavelet Transform"},
    {1000000, 1, Content::noise, false, "Wavelet Transform", "Wavelet Transform"},
    {196606, 1, Content::noise, true, "Edge Transform", "Wavelet Transform"},
    {1000, 1000, Content::noise, false, "Empty Transform", "Empty Transform"},
    {1, 1000000, Content::ramp, false, "Wavelet Transform", "Wavelet Transform"},
    {1, 1000000, Content::ramp, false, "Edge Transform", "Wavelet Transform"},
    {1, 1000000, Content::ramp, false, "Wavelet Transform", "Empty Transform"},
    {1, 1000000, Content::stripes, false, "Wavelet Transform", "Wavelet Transform", 2},
    {1, 1000000, Content::stripes, false, "Wavelet Transform", "Wavelet Transform", 4},
    {1, 1000000, Content::stripes, false, "Wavelet Transform", "Wavelet Transform", 8},
    {1000000, 1, Content::stripes, false, "Wavelet Transform", "Wavelet Transform", 2},
};

// Pixel i of the raster.
std::vector<std::int32_t> shape_pixels(const ShapeCase& c) {
  const std::size_t n = std::size_t(c.rows) * std::size_t(c.cols) * (c.colour ? 3 : 1);
  std::vector<std::int32_t> pixels(n, 0);
  suite_test::Noise noise(2027);
  for (std::size_t i = 0; i < n; ++i) {
    switch (c.content) {
      case Content::zero:
        break;
      case Content::noise:
        pixels[i] = static_cast<std::int32_t>(noise.next_state() >> 24);
        break;
      case Content::ramp:
        pixels[i] = static_cast<std::int32_t>(i % 256);
        break;
      case Content::stripes:
        pixels[i] = static_cast<std::int32_t>(i / std::size_t(c.period) % 2 * 255);
        break;
    }
  }
  return pixels;
}

std::string content_name(const ShapeCase& c) {
  switch (c.content) {
    case Content::zero:
      return "zero";
    case Content::noise:
      return "noise";
    case Content::ramp:
      return "ramp";
    case Content::stripes:
      break;
  }
  return "stripes of " + std::to_string(c.period);
}

// One whole call through the entry point, transforms included.
void BM_GaborShape(benchmark::State& state) {
  const ShapeCase& c = shape_cases[state.range(0)];
  const std::vector<std::int32_t> pixels = shape_pixels(c);
  std::vector<double> out(7);
  for (auto _ : state) {
    compute_features(pixels.data(), c.rows, c.cols, "Gabor Textures", c.transform1, c.transform2, out.data(),
                     c.colour);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::to_string(c.rows) + " x " + std::to_string(c.cols) + " " + content_name(c) +
                 (c.colour ? " colour " : " ") + c.transform1 + ", " + c.transform2);
}

BENCHMARK(BM_GaborShape)->DenseRange(0, std::size(shape_cases) - 1)->Unit(benchmark::kMillisecond);

}  // namespace
