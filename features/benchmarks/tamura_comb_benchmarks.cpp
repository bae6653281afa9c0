// Tamura textures and combined moments on the bundled photograph, and on the
// tiled photograph for working-memory measurements.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "statistics/CombFirstFourMoments.h"
#include "textures/TamuraTextures.h"

BENCHMARK_TEMPLATE(BM_PhotoFamily, TamuraTextures)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, CombFirstFourMoments)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledFamily, TamuraTextures)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledFamily, CombFirstFourMoments)->Iterations(1)->Unit(benchmark::kMillisecond);
