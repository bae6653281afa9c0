// The Gabor textures on the bundled photograph, the exact responses they
// would need without the estimate, and the family on a 2048 x 2048 tiling
// of the photograph for peak memory (run it alone under /usr/bin/time -v).
#include <benchmark/benchmark.h>

#include <cstdint>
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

}  // namespace
