// The wavelet and edge transforms and the Radon and multiscale-histogram
// families on the bundled 512 x 512 grey photograph, and on the tiled
// photograph for peak memory.
#include <benchmark/benchmark.h>

#include "EdgeTransform.h"
#include "WaveletTransform.h"
#include "bench_support.h"
#include "statistics/MultiscaleHistograms.h"
#include "statistics/RadonCoefficients.h"

BENCHMARK_TEMPLATE(BM_PhotoTransform, WaveletTransform)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoTransform, EdgeTransform)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, RadonCoefficients)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, MultiscaleHistograms)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledTransform, WaveletTransform)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledTransform, EdgeTransform)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledFamily, RadonCoefficients)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TiledFamily, MultiscaleHistograms)->Unit(benchmark::kMillisecond);
