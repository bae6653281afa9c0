// Every feature family and transform of the library on photograph-like
// square images of 256 and 1024 pixels a side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "FourierTransform.h"
#include "bench_support.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "statistics/FractalFeatures.h"
#include "statistics/GiniCoefficient.h"
#include "statistics/PixelIntensityStatistics.h"
#include "textures/HaralickTextures.h"
#include "textures/ZernikeCoefficients.h"

namespace {

// Smooth shading with a bright blob, plus noise: 8-bit values, about 160 tones.
std::vector<std::int32_t> shaded_scene(std::uint32_t side) {
  std::vector<std::int32_t> v(std::size_t{side} * side);
  // The fixed seed gives the same noise, and so the same image, in every run; timings stay
  // comparable.
  std::uint32_t s = 1931;
  for (std::uint32_t r = 0; r < side; ++r)
    for (std::uint32_t c = 0; c < side; ++c) {
      // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Only the top four
      // bits are used below, as noise from 0 to 15.
      s = s * 1664525u + 1013904223u;
      // The double operand makes the subtraction signed, so pixels left of or above the blob's
      // centre give negative offsets. Dividing by side keeps the scene's shape the same at each
      // size.
      const double dx = (c - 0.4 * side) / side, dy = (r - 0.6 * side) / side;
      // The blob adds at most 120, the ramp less than 60 and the noise at most 15, so values stay
      // below 195. Near the centre at side 256, r = 154 and c = 102 give about 120 + 23.9, hence
      // 143 to 158 with noise.
      v[std::size_t{r} * side + c] =
          static_cast<std::int32_t>(120 * std::exp(-8 * (dx * dx + dy * dy)) + 60.0 * c / side + (s >> 28));
    }
  return v;
}

// A sealed image as the transforms hand it to a family.
void load_scene(ImageMatrix& image, benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::int32_t> pixels = shaded_scene(side);
  load_host_pixels(image, pixels.data(), static_cast<std::int32_t>(side), static_cast<std::int32_t>(side), 0);
  image._is_pix_writeable = false;
}

template <class Family>
void BM_Family(benchmark::State& state) {
  // Building and loading the image happens before the loop over state, so only calculate is timed.
  ImageMatrix image;
  load_scene(image, state);
  const Family family;
  for (auto _ : state) benchmark::DoNotOptimize(family.calculate(image));
  // Items are pixels, so items_per_second can be compared between the two side lengths.
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

template <class Transform>
void BM_Transform(benchmark::State& state) {
  ImageMatrix image;
  load_scene(image, state);
  const Transform transform;
  {
    ImageMatrix warm_up;  // FFTW measures a size once per process
    transform.execute(image, warm_up);
  }
  for (auto _ : state) {
    // A new output for each iteration means that its allocation and release count towards the
    // time, and no iteration starts from an already filled plane.
    ImageMatrix out;
    transform.execute(image, out);
    benchmark::DoNotOptimize(out.grey_plane.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Family, PixelIntensityStatistics)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Family, FractalFeatures)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Family, GiniCoefficient)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Family, ZernikeCoefficients)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Family, HaralickTextures)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Transform, FourierTransform)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
// Uses the template from bench_support.h, which takes no size argument: its image is the bundled
// photograph, not the generated scene.
BENCHMARK_TEMPLATE(BM_PhotoTransform, FourierTransform)->Unit(benchmark::kMillisecond);
