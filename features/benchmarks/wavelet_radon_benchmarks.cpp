// The wavelet and edge transforms and the Radon and multiscale-histogram
// families on the bundled 512 x 512 grey photograph, and on the photograph
// tiled 4 x 4 (2048 x 2048) for peak memory, e.g. under /usr/bin/time -v
// with --benchmark_filter=2048.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "EdgeTransform.h"
#include "WaveletTransform.h"
#include "bench_support.h"
#include "feature_entry.h"
#include "statistics/MultiscaleHistograms.h"
#include "textures/RadonCoefficients.h"

namespace {

constexpr std::int32_t tiles_per_side = 4;

// A sealed grey image of the photograph repeated tiles_per_side times in
// each direction.
void load_tiled_photograph(ImageMatrix& image) {
  const HostPhotograph& photo = photograph();
  const std::int32_t rows = photo.rows * tiles_per_side, cols = photo.cols * tiles_per_side;
  std::vector<std::int32_t> pixels(std::size_t(rows) * std::size_t(cols));
  for (std::int32_t r = 0; r < rows; ++r)
    for (std::int32_t c = 0; c < cols; ++c)
      pixels[std::size_t(r) * std::size_t(cols) + std::size_t(c)] =
          photo.grey[std::size_t(r % photo.rows) * std::size_t(photo.cols) + std::size_t(c % photo.cols)];
  load_host_pixels(image, pixels.data(), rows, cols, 0);
  image._is_pix_writeable = false;
}

template <class Family>
void BM_Tiled2048Family(benchmark::State& state) {
  ImageMatrix image;
  load_tiled_photograph(image);
  const Family family;
  for (auto _ : state) benchmark::DoNotOptimize(family.calculate(image));
}

template <class Transform>
void BM_Tiled2048Transform(benchmark::State& state) {
  ImageMatrix image;
  load_tiled_photograph(image);
  const Transform transform;
  for (auto _ : state) {
    ImageMatrix out;
    transform.execute(image, out);
    benchmark::DoNotOptimize(out.grey_plane.data());
  }
}

}  // namespace

BENCHMARK_TEMPLATE(BM_PhotoTransform, WaveletTransform)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoTransform, EdgeTransform)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, RadonCoefficients)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, MultiscaleHistograms)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Tiled2048Transform, WaveletTransform)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Tiled2048Transform, EdgeTransform)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Tiled2048Family, RadonCoefficients)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Tiled2048Family, MultiscaleHistograms)->Unit(benchmark::kMillisecond);
