// The Chebyshev transform and the two Chebyshev families on the photograph,
// the transform also on two lanes only; and all three on a 2048 x 2048
// image, one iteration each, for peak-memory runs with a filter.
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

void BM_PhotoChebyshevTwoLanes(benchmark::State& state) {
  ImageMatrix image;
  load_sealed_photograph(image);
  const std::uint32_t N = image.width;
  std::vector<double> coefficients(std::size_t{N} * N);
  for (auto _ : state) {
    chebyshev_2d(image, coefficients.data(), N, ChebyshevLanes::two);
    benchmark::DoNotOptimize(coefficients.data());
  }
}

// The photograph repeated 4 x 4 times, written straight into the plane, so
// that the peak before the computation is the image itself.
void load_large(ImageMatrix& image) {
  const HostPhotograph& p = photograph();
  constexpr std::uint32_t repeat = 4;
  const auto rows = static_cast<std::uint32_t>(p.rows), cols = static_cast<std::uint32_t>(p.cols);
  image.allocate(cols * repeat, rows * repeat);
  pixDataMat& grey = image.writable_grey();
  for (std::uint32_t r = 0; r < rows * repeat; ++r)
    for (std::uint32_t c = 0; c < cols * repeat; ++c)
      grey(r, c) = image.pixel_stats.push(p.grey[std::size_t{r % rows} * cols + c % cols]);
  image._is_pix_writeable = false;
}

void BM_LargeChebyshevTransform(benchmark::State& state) {
  ImageMatrix image;
  load_large(image);
  for (auto _ : state) {
    ImageMatrix out;
    ChebyshevTransform().execute(image, out);
    benchmark::DoNotOptimize(out.grey_plane.data());
  }
}

template <class Family>
void BM_LargeFamily(benchmark::State& state) {
  ImageMatrix image;
  load_large(image);
  for (auto _ : state) benchmark::DoNotOptimize(Family().calculate(image));
}

// Loading only: the baseline of the peak-memory runs.
void BM_LargeLoadOnly(benchmark::State& state) {
  ImageMatrix image;
  load_large(image);
  for (auto _ : state) benchmark::DoNotOptimize(image.grey_plane.data());
}

}  // namespace

BENCHMARK_TEMPLATE(BM_PhotoTransform, ChebyshevTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoChebyshevTwoLanes)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, ChebyshevCoefficients)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, ChebyshevFourierCoefficients)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeLoadOnly)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeChebyshevTransform)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LargeFamily, ChebyshevCoefficients)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LargeFamily, ChebyshevFourierCoefficients)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
