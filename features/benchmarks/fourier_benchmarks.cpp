// "Fourier" per pixel at powers of two and at sizes with large prime factors
// (601 is prime, 473 = 11 * 43, 559 = 13 * 43, 597 = 3 * 199, 1411 = 17 * 83),
// and the grey entry-point chain "Fourier", "Empty" into a cheap family.
// Compare items_per_second of an odd size with that of its nearest power of
// two in the same run:
//   varrow_benchmarks --benchmark_filter='BM_FourierSize' --benchmark_repetitions=5
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "FourierTransform.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "kernels/OddLengthTransform.h"

namespace {

// 8-bit shading with noise, rows x cols, as a host would pass it.
std::vector<std::int32_t> noisy_shading(std::uint32_t rows, std::uint32_t cols) {
  std::vector<std::int32_t> v(std::size_t{rows} * cols);
  std::uint32_t s = 2027;
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c) {
      s = s * 1664525u + 1013904223u;
      v[std::size_t{r} * cols + c] = static_cast<std::int32_t>(100 + 80 * std::sin(0.01 * r * c) + (s >> 27));
    }
  return v;
}

// Arguments: width, height; with the third argument 1, the statistics too,
// which a family that reads them has counted after the transform.
void BM_FourierSize(benchmark::State& state) {
  const auto W = static_cast<std::uint32_t>(state.range(0)), H = static_cast<std::uint32_t>(state.range(1));
  const bool with_statistics = state.range(2) != 0;
  const std::vector<std::int32_t> pixels = noisy_shading(H, W);
  ImageMatrix image;
  load_host_pixels(image, pixels.data(), static_cast<std::int32_t>(H), static_cast<std::int32_t>(W), 0);
  image._is_pix_writeable = false;
  const FourierTransform fourier;
  for (auto _ : state) {
    ImageMatrix out;
    fourier.execute(image, out);
    if (with_statistics) benchmark::DoNotOptimize(out.current_stats().mean);
    benchmark::DoNotOptimize(out.grey_plane.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{W} * H);
}

// The whole exported call at 512 x 512; "Color Histogram" reads only the
// colour plane, which a grey image lacks, so the call is the import and the
// two transforms.
void BM_FourierEntryChain(benchmark::State& state) {
  const std::vector<std::int32_t> pixels = noisy_shading(512, 512);
  double values[20];
  for (auto _ : state) {
    compute_features(pixels.data(), 512, 512, "Color Histogram", "Fourier Transform", "Empty Transform",
                     values, 0);
    benchmark::DoNotOptimize(values[0]);
  }
  state.SetItemsProcessed(state.iterations() * 512 * 512);
}

// One batch of the one-dimensional transforms, per sequence. Arguments:
// length, sequences, method (0 direct, 1 Rader, 2 Good-Thomas, 3 Bluestein),
// placement (0 natural, 1 permuted); the figures behind OddLengthTransform's
// cost model.
void BM_OddLength(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0)),
             count = static_cast<std::uint32_t>(state.range(1));
  const auto method = static_cast<OddLengthTransform::Method>(state.range(2));
  const auto placement = static_cast<OddLengthTransform::Placement>(state.range(3));
  if (!OddLengthTransform::applies(method, n)) {
    state.SkipWithError("method does not apply");
    return;
  }
  const std::size_t size = std::size_t{count} * n;
  auto in = suite::fftw_array<fftw_complex>(size), out = suite::fftw_array<fftw_complex>(size);
  OddLengthTransform transform(count, n, in.get(), out.get(), OddLengthTransform::Read::magnitudes, method,
                               placement);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < size; ++i) in[i][0] = in[i][1] = static_cast<double>(i % 17);
    state.ResumeTiming();
    transform.execute();
    benchmark::DoNotOptimize(out[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{count});
}

void odd_lengths(benchmark::internal::Benchmark* b) {
  // The benchmark sizes' sides, 4 sequences (rows) and 16 (columns).
  for (const std::int64_t n : {601, 473, 559, 597, 1411})
    for (const std::int64_t count : {4, 16})
      for (const std::int64_t method : {0, 1, 2, 3})
        for (const std::int64_t placement : {0, 1}) b->Args({n, count, method, placement});
  // FFTW's own lengths inside them.
  for (const std::int64_t n : {16, 42, 82, 192, 198, 512, 600, 1024, 1280, 2048, 3072})
    for (const std::int64_t count : {1, 16}) b->Args({n, count, 0, 0});
}

}  // namespace

BENCHMARK(BM_OddLength)->Apply(odd_lengths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FourierSize)
    ->ArgsProduct({{512}, {512}, {0, 1}})
    ->ArgsProduct({{601}, {473}, {0, 1}})
    ->ArgsProduct({{559}, {597}, {0, 1}})
    ->ArgsProduct({{1024}, {1024}, {0, 1}})
    ->ArgsProduct({{1411}, {1411}, {0, 1}})
    ->ArgsProduct({{2048}, {2048}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourierEntryChain)->Unit(benchmark::kMillisecond);
