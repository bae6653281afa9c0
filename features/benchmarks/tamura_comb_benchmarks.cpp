// Tamura textures and combined moments on the bundled photograph, and on the
// photograph repeated 4 x 4 (2048 x 2048) for working-memory measurements:
//   /usr/bin/time -v varrow_benchmarks --benchmark_filter='BM_TiledPhotograph.*Tamura'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "statistics/CombFirstFourMoments.h"
#include "textures/TamuraTextures.h"

namespace {

// The grey photograph repeated tiles x tiles times, sealed.
void load_tiled_photograph(ImageMatrix& image, int tiles) {
  const HostPhotograph& p = photograph();
  const std::int32_t rows = p.rows * tiles, cols = p.cols * tiles;
  std::vector<std::int32_t> pixels(std::size_t(rows) * std::size_t(cols));
  for (std::int32_t r = 0; r < rows; ++r)
    for (std::int32_t c = 0; c < cols; ++c)
      pixels[std::size_t(r) * cols + c] = p.grey[std::size_t(r % p.rows) * p.cols + c % p.cols];
  load_host_pixels(image, pixels.data(), rows, cols, 0);
  image._is_pix_writeable = false;
}

template <class Family>
void BM_TiledPhotograph(benchmark::State& state) {
  ImageMatrix image;
  load_tiled_photograph(image, static_cast<int>(state.range(0)));
  const Family family;
  for (auto _ : state) benchmark::DoNotOptimize(family.calculate(image));
  state.SetItemsProcessed(state.iterations() * image.width * image.height);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_PhotoFamily, TamuraTextures)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, CombFirstFourMoments)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledPhotograph, TamuraTextures)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledPhotograph, CombFirstFourMoments)->Arg(4)->Unit(benchmark::kMillisecond);
