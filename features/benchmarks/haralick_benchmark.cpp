/*
 * Times the Haralick texture family on a generated square grey image. The scene is computed from a
 * fixed seed, loaded and sealed before the timed loop, so each iteration repeats calculate on the
 * same unchanged input. The side length comes from the registered argument.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "cmatrix.h"
#include "feature_entry.h"
#include "textures/HaralickTextures.h"

namespace {

// Photograph-like: smooth shading with a bright blob, plus noise.
std::vector<std::int32_t> shaded_scene(std::uint32_t side) {
  std::vector<std::int32_t> v(std::size_t{side} * side);
  std::uint32_t s = 1931;
  for (std::uint32_t r = 0; r < side; ++r)
    for (std::uint32_t c = 0; c < side; ++c) {
      s = s * 1664525u + 1013904223u;
      const double dx = (c - 0.4 * side) / side, dy = (r - 0.6 * side) / side;
      // Blob, ramp and noise sum to less than 195, and the cast drops the fraction, so every value
      // fits 8 bits.
      v[std::size_t{r} * side + c] =
          static_cast<std::int32_t>(120 * std::exp(-8 * (dx * dx + dy * dy)) + 60.0 * c / side + (s >> 28));
    }
  return v;
}

void BM_HaralickTextures(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::int32_t> pixels = shaded_scene(side);
  ImageMatrix image;
  load_host_pixels(image, pixels.data(), side, side, 0);
  image._is_pix_writeable = false;
  const HaralickTextures family;
  for (auto _ : state) benchmark::DoNotOptimize(family.calculate(image));
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

}  // namespace

BENCHMARK(BM_HaralickTextures)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
