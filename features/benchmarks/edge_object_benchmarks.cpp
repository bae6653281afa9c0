// Edge and Otsu object features on the bundled photograph, and the object
// families on the images that are hardest for them: a grid of isolated
// pixels (as many objects as fit) and one object filling the image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "statistics/EdgeFeatures.h"
#include "statistics/InverseObjectFeatures.h"
#include "statistics/ObjectFeatures.h"

namespace {

// A sealed side x side image as the transforms hand it to a family.
template <class Pixel>
void load_pattern(ImageMatrix& image, std::uint32_t side, Pixel pixel) {
  std::vector<std::int32_t> v(std::size_t{side} * side);
  for (std::uint32_t r = 0; r < side; ++r)
    for (std::uint32_t c = 0; c < side; ++c) v[std::size_t{r} * side + c] = pixel(r, c);
  load_host_pixels(image, v.data(), static_cast<std::int32_t>(side), static_cast<std::int32_t>(side), 0);
  image._is_pix_writeable = false;
}

// Every other pixel of every other row: side^2 / 4 objects of one pixel.
void isolated_pixels(ImageMatrix& image, std::uint32_t side) {
  load_pattern(image, side,
               [](std::uint32_t r, std::uint32_t c) { return (r % 2 == 0 && c % 2 == 0) ? 200 : 10; });
}

// One object covering all but a one-pixel frame, with a faint texture.
void one_large_object(ImageMatrix& image, std::uint32_t side) {
  load_pattern(image, side, [side](std::uint32_t r, std::uint32_t c) {
    const bool frame = r == 0 || c == 0 || r + 1 == side || c + 1 == side;
    return frame ? 0 : 200 + static_cast<std::int32_t>((r * 7 + c * 3) % 5);
  });
}

template <class Family, void (*Make)(ImageMatrix&, std::uint32_t)>
void BM_Pattern(benchmark::State& state) {
  ImageMatrix image;
  Make(image, static_cast<std::uint32_t>(state.range(0)));
  const Family family;
  for (auto _ : state) benchmark::DoNotOptimize(family.calculate(image));
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_PhotoFamily, EdgeFeatures)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, ObjectFeatures)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PhotoFamily, InverseObjectFeatures)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pattern, ObjectFeatures, isolated_pixels)
    ->Arg(512)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pattern, ObjectFeatures, one_large_object)
    ->Arg(512)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pattern, InverseObjectFeatures, isolated_pixels)
    ->Arg(512)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pattern, EdgeFeatures, one_large_object)
    ->Arg(512)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond);
