// The passes of the dominant colour clustering on 512 x 512 pixels of the
// benchmark image, kernel by kernel: the assignment (with the sums for the
// update), the squared deviations of a split and the near-centroid bits of
// the spatial coherency.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_images.h"
#include "color/DominantColorAssignment.h"
#include "frame/ColorSpaceConversion.h"

namespace {

using Tarn::DominantColorAssignment;
using Kernel = DominantColorAssignment::Kernel;

// Pixels are split into one float array per channel, with index i meaning the same pixel in l, u,
// v and assignment.
struct LuvPixels {
  std::vector<float> l, u, v;
  std::vector<std::uint8_t> assignment;
  float centroids[8][3];

  explicit LuvPixels(int side) {
    const std::vector<int32_t> rgb = colourImage(side);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      const LuvColor c = RgbToLuv(rgb[i], rgb[i + 1], rgb[i + 2]);
      l.push_back(c.l);
      u.push_back(c.u);
      v.push_back(c.v);
    }
    // One label per pixel, all zero until an Assign call writes them.
    assignment.resize(l.size());
    // Eight pixels spread over the image as centroids.
    for (int k = 0; k < 8; ++k) {
      // Steps an eighth of the pixels at a time, starting half a row in. For side 512 the step is
      // 32768 pixels, or 64 rows, so centroid k is the pixel at row 64k, column 256; the last
      // index, 229632, is still below 262144.
      const std::size_t i = l.size() / 8 * static_cast<std::size_t>(k) + static_cast<std::size_t>(side / 2);
      centroids[k][0] = l[i];
      centroids[k][1] = u[i];
      centroids[k][2] = v[i];
    }
  }

  // The view borrows the vectors' storage, so it must not outlive this object or a resize of its
  // channels.
  DominantColorAssignment::Pixels view() const { return {l.data(), u.data(), v.data(), l.size()}; }
};

// Converted on first use and then shared, so the colour conversion is paid once and stays out of
// the timed loops.
const LuvPixels& pixels() {
  static const LuvPixels p(512);
  return p;
}

// On true the caller must return before its timing loop, since the run is already marked as
// failed.
bool skipUnsupported(benchmark::State& state, Kernel kernel) {
  if (DominantColorAssignment::Supported(kernel)) return false;
  state.SkipWithError("kernel not supported by this processor");
  return true;
}

void BM_DcdAssign(benchmark::State& state) {
  const Kernel kernel = static_cast<Kernel>(state.range(0));
  const int clusters = static_cast<int>(state.range(1));
  if (skipUnsupported(state, kernel)) return;
  // A private copy, because Assign writes the labels and the shared pixels are const.
  LuvPixels p = pixels();
  for (auto _ : state) {
    const DominantColorAssignment::Result r =
        DominantColorAssignment::Assign(kernel, p.view(), p.centroids, clusters, p.assignment.data());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.l.size()));
}
// Kernel 0 scalar, 1 SSE2, 2 AVX2; 1 and 8 clusters.
BENCHMARK(BM_DcdAssign)->ArgsProduct({{0, 1, 2}, {1, 8}})->Unit(benchmark::kMicrosecond);

void BM_DcdSquaredDeviations(benchmark::State& state) {
  const Kernel kernel = static_cast<Kernel>(state.range(0));
  if (skipUnsupported(state, kernel)) return;
  LuvPixels p = pixels();
  // Labels come from the scalar kernel whichever kernel is timed, so each one sums over the same
  // clusters; without this call every pixel would carry label 0.
  DominantColorAssignment::Assign(Kernel::Scalar, p.view(), p.centroids, 8, p.assignment.data());
  for (auto _ : state) {
    const DominantColorAssignment::Deviations d =
        DominantColorAssignment::SquaredDeviations(kernel, p.view(), p.centroids, 8, p.assignment.data());
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.l.size()));
}
BENCHMARK(BM_DcdSquaredDeviations)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_DcdNearCentroids(benchmark::State& state) {
  const Kernel kernel = static_cast<Kernel>(state.range(0));
  if (skipUnsupported(state, kernel)) return;
  LuvPixels p = pixels();
  // One byte per pixel, allocated outside the timed loop.
  std::vector<std::uint8_t> masks(p.l.size());
  for (auto _ : state) {
    DominantColorAssignment::NearCentroids(kernel, p.view(), p.centroids, 8, 15.968719f, masks.data());
    benchmark::DoNotOptimize(masks.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.l.size()));
}
BENCHMARK(BM_DcdNearCentroids)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
