// Throughput of the exports on 256 x 256 and 1024 x 1024 colour images, and
// the cost of building a bin transform table (paid once per process).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "KestrelLib.h"
#include "bench_images.h"
#include "frame/BinTransformTable.h"

namespace {

// Works per pixel on interleaved triples and truncates the mean: (10, 20, 31) gives 61 / 3 = 20.
std::vector<int32_t> greyOf(const std::vector<int32_t>& rgb) {
  std::vector<int32_t> grey(rgb.size() / 3);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = (rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3;
  return grey;
}

// Standard output silenced for the table listings.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(STDOUT_FILENO)) {
    // Text already buffered must reach the real output before the descriptor is redirected.
    std::fflush(stdout);
    if (std::FILE* null = std::fopen("/dev/null", "w")) {
      dup2(fileno(null), STDOUT_FILENO);
      // Closes the stream's own descriptor; the copy made by dup2 keeps standard output on
      // /dev/null. If the open fails, output simply stays visible.
      std::fclose(null);
    }
  }
  ~QuietStdout() {
    // Flushes while standard output still leads to /dev/null; after the dup2 the buffered listing
    // would appear on the real output.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  // Duplicate of the original standard output, held from construction until the destructor
  // restores and closes it.
  int saved_;
};

void BM_computeCSD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int size = static_cast<int>(state.range(1));
  const auto image = colourImage(side);
  std::vector<double> out(256);
  {
    // The inner scope ends before the timing loop, so standard output is back in place when
    // measuring starts.
    QuietStdout quiet;
    computeCSD(image.data(), size, side, side, out.data());  // builds the table outside the timing
  }
  for (auto _ : state) {
    computeCSD(image.data(), size, side, side, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_computeCSD)
    ->Args({256, 256})
    ->Args({256, 32})
    ->Args({1024, 256})
    ->Args({1024, 32})
    ->Unit(benchmark::kMillisecond);

void BM_computeEHD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const auto image = colourImage(side);
  std::vector<double> out(80);
  for (auto _ : state) {
    computeEHD(image.data(), side, side, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_computeEHD)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_computeHTD(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const auto grey = greyOf(colourImage(side));
  std::vector<double> out(62);
  for (auto _ : state) {
    computeHTD(grey.data(), 1, side, side, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_computeHTD)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_BuildTransformTable(benchmark::State& state) {
  // Stays in force for the whole run, since here the table is built inside the timed loop.
  QuietStdout quiet;
  for (auto _ : state) BuildTransformTable(3, static_cast<int>(state.range(0)));
}
// DenseRange includes both ends, so the second argument takes the values 0, 1 and 2.
BENCHMARK(BM_BuildTransformTable)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
