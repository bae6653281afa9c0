// The Chebyshev transform and the two Chebyshev families on the photograph,
// the transform also on two lanes only, all three on the tiled photograph,
// and the Chebyshev-Fourier family on a megapixel one pixel wide.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ChebyshevTransform.h"
#include "bench_support.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "textures/ChebyshevCoefficients.h"
#include "textures/ChebyshevFourierCoefficients.h"

namespace {

// Calls the transform's core directly and receives raw coefficients, so unlike BM_PhotoTransform
// it builds no output ImageMatrix in the timed loop.
void BM_PhotoChebyshevTwoLanes(benchmark::State& state) {
  ImageMatrix image;
  load_sealed_photograph(image);
  const std::uint32_t N = image.width;
  // One N x N buffer, allocated before the loop and reused by each iteration, keeps allocation out
  // of the measured time.
  std::vector<double> coefficients(std::size_t{N} * N);
  for (auto _ : state) {
    chebyshev_2d(image, coefficients.data(), N, ChebyshevLanes::two);
    benchmark::DoNotOptimize(coefficients.data());
  }
}

// The reduction to 300 pixels a side leaves nothing of this image.
void BM_ChebyshevFourierOneColumn(benchmark::State& state) {
  constexpr std::int32_t rows = 1000000;
  const std::vector<std::int32_t> pixels(rows, 77);
  ImageMatrix image;
  load_host_pixels(image, pixels.data(), rows, 1, 0);
  image._is_pix_writeable = false;
  const ChebyshevFourierCoefficients family;
  for (auto _ : state) benchmark::DoNotOptimize(family.calculate(image));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_PhotoTransform, ChebyshevTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoChebyshevTwoLanes)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, ChebyshevCoefficients)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, ChebyshevFourierCoefficients)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledLoadOnly)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledTransform, ChebyshevTransform)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledFamily, ChebyshevCoefficients)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledFamily, ChebyshevFourierCoefficients)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChebyshevFourierOneColumn)->Unit(benchmark::kMillisecond);
