// The Chebyshev transform and the two Chebyshev families on the photograph,
// the transform also on two lanes only, and all three on the tiled photograph.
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

}  // namespace

BENCHMARK_TEMPLATE(BM_PhotoTransform, ChebyshevTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoChebyshevTwoLanes)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, ChebyshevCoefficients)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, ChebyshevFourierCoefficients)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledLoadOnly)->Iterations(1)->Unit(benchmark::kMillisecond);
// Iterations(1) stops the library from repeating the run to reach its minimum time.
// BM_TiledTransform makes no warm-up pass, so this single timing includes whatever first-use setup
// is still outstanding.
BENCHMARK_TEMPLATE(BM_TiledTransform, ChebyshevTransform)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledFamily, ChebyshevCoefficients)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledFamily, ChebyshevFourierCoefficients)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
