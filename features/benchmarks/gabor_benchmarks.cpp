// The Gabor textures on the bundled photograph, the exact responses they
// would need without the estimate, the family on a 2048 x 2048 tiling of
// the photograph for peak memory (run it alone under /usr/bin/time -v), and
// whole calls on the shapes that were slowest: thin images of a megapixel,
// some through transforms that make them larger.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cmatrix.h"
#include "feature_entry.h"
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

struct ShapeCase {
  std::int32_t rows, cols;
  bool noise, colour;
  const char* transform1;
  const char* transform2;
};

// Two wavelet transforms make the 1 x 1000000 row 18 x 1000016 (and the
// column 1000016 x 18).
const ShapeCase shape_cases[] = {
    {1000000, 1, false, false, "Empty Transform", "Empty Transform"},
    {1, 1000000, false, false, "Empty Transform", "Empty Transform"},
    {333333, 3, false, false, "Empty Transform", "Empty Transform"},
    {3, 333333, false, false, "Empty Transform", "Empty Transform"},
    {250000, 4, false, false, "Empty Transform", "Empty Transform"},
    {1000000, 1, true, false, "Empty Transform", "Empty Transform"},
    {1, 1000000, true, false, "Wavelet Transform", "Wavelet Transform"},
    {1000000, 1, true, false, "Wavelet Transform", "Wavelet Transform"},
    {196606, 1, true, true, "Edge Transform", "Wavelet Transform"},
    {1000, 1000, true, false, "Empty Transform", "Empty Transform"},
};

// One whole call through the entry point, transforms included.
void BM_GaborShape(benchmark::State& state) {
  const ShapeCase& c = shape_cases[state.range(0)];
  const std::size_t n = std::size_t(c.rows) * std::size_t(c.cols) * (c.colour ? 3 : 1);
  std::vector<std::int32_t> pixels(n, 0);
  std::uint32_t seed = 2027;
  if (c.noise)
    for (std::int32_t& p : pixels) p = static_cast<std::int32_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  std::vector<double> out(7);
  for (auto _ : state) {
    compute_features(pixels.data(), c.rows, c.cols, "Gabor Textures", c.transform1, c.transform2, out.data(),
                     c.colour);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::to_string(c.rows) + " x " + std::to_string(c.cols) + (c.noise ? " noise" : " zero") +
                 (c.colour ? " colour " : " ") + c.transform1 + ", " + c.transform2);
}

BENCHMARK(BM_GaborShape)->DenseRange(0, std::size(shape_cases) - 1)->Unit(benchmark::kMillisecond);

}  // namespace
