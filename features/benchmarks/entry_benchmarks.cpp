// Whole entry-point calls on the bundled photograph's grey values, as a host
// makes them: the two that statistics_vs_numpy.py holds against numpy
// ("Edge Transform" into a family that reads nothing of a grey plane, and
// "Pixel Intensity Statistics" of the image itself), and the parts of the
// second.
//   varrow_benchmarks --benchmark_filter='BM_Entry|BM_GreyMedian|BM_ImportStatistics'
#include <benchmark/benchmark.h>

#include <cstdint>

#include "cmatrix.h"
#include "feature_entry.h"
#include "suite_test/varrow_photograph.h"

namespace {

void BM_EntryCall(benchmark::State& state, const char* feature, const char* t1, const char* t2) {
  const HostPhotograph& p = photograph();
  double values[72];
  for (auto _ : state) {
    compute_features(p.grey.data(), p.rows, p.cols, feature, t1, t2, values, 0);
    benchmark::DoNotOptimize(values[0]);
  }
  state.SetItemsProcessed(state.iterations() * p.rows * p.cols);
}

// The import with and without counting the statistics.
void BM_ImportStatistics(benchmark::State& state) {
  const HostPhotograph& p = photograph();
  const bool with_statistics = state.range(0) != 0;
  for (auto _ : state) {
    ImageMatrix image;
    load_host_pixels(image, p.grey.data(), p.rows, p.cols, 0, with_statistics);
    benchmark::DoNotOptimize(image.pixel_stats.mean);
  }
  state.SetItemsProcessed(state.iterations() * p.rows * p.cols);
}

void BM_GreyMedian(benchmark::State& state) {
  ImageMatrix image;
  photograph().load_grey(image);
  for (auto _ : state) benchmark::DoNotOptimize(image.grey_median());
  state.SetItemsProcessed(state.iterations() * image.width * image.height);
}

}  // namespace

BENCHMARK_CAPTURE(BM_EntryCall, edge_transform, "Color Histogram", "Edge Transform", "Empty Transform")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EntryCall, pixel_statistics, "Pixel Intensity Statistics", "Empty Transform",
                  "Empty Transform")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportStatistics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreyMedian)->Unit(benchmark::kMillisecond);
