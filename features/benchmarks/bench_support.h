// Benchmarks of the families and transforms on the bundled 512 x 512
// photograph (grey luma or RGB), as the entry point hands it over, and on the
// photograph tiled 4 x 4 (2048 x 2048, one iteration) for peak-memory runs:
//   /usr/bin/time -v varrow_benchmarks --benchmark_filter='BM_Tiled.*Radon'
// against the baseline of --benchmark_filter=BM_TiledLoadOnly. Each
// benchmark file registers its own:
//   BENCHMARK_TEMPLATE(BM_PhotoFamily, RadonCoefficients)->Unit(benchmark::kMillisecond);
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cmatrix.h"
#include "feature_entry.h"
#include "suite_test/varrow_photograph.h"

// A sealed copy of the photograph: grey by default, RGB (HSV plane) when colour.
inline void load_sealed_photograph(ImageMatrix& image, bool colour = false) {
  if (colour) {
    photograph().load_colour(image);
  } else {
    photograph().load_grey(image);
  }
  image._is_pix_writeable = false;
}

template <class Family, bool Colour = false>
void BM_PhotoFamily(benchmark::State& state) {
  ImageMatrix image;
  load_sealed_photograph(image, Colour);
  const Family family;
  for (auto _ : state) benchmark::DoNotOptimize(family.calculate(image));
  state.SetItemsProcessed(state.iterations() * image.width * image.height);
}

template <class Transform, bool Colour = false>
void BM_PhotoTransform(benchmark::State& state) {
  ImageMatrix image;
  load_sealed_photograph(image, Colour);
  const Transform transform;
  {
    ImageMatrix warm_up;  // tables filled on first use, FFT plans
    transform.execute(image, warm_up);
  }
  for (auto _ : state) {
    ImageMatrix out;
    transform.execute(image, out);
    benchmark::DoNotOptimize(out.grey_plane.data());
  }
  state.SetItemsProcessed(state.iterations() * image.width * image.height);
}

// The photograph repeated 4 x 4 times. Grey values go straight into the
// plane (no host buffer), so that the peak before the computation is the
// image itself; colour goes through the host import, as RGB must.
inline void load_tiled_photograph(ImageMatrix& image, bool colour = false) {
  constexpr std::uint32_t repeat = 4;
  const HostPhotograph& p = photograph();
  const auto rows = static_cast<std::uint32_t>(p.rows), cols = static_cast<std::uint32_t>(p.cols);
  const auto source = [&](std::uint32_t r, std::uint32_t c) {
    return std::size_t{r % rows} * cols + c % cols;
  };
  if (colour) {
    std::vector<std::int32_t> rgb;
    rgb.reserve(std::size_t{rows} * cols * repeat * repeat * 3);
    for (std::uint32_t r = 0; r < rows * repeat; ++r)
      for (std::uint32_t c = 0; c < cols * repeat; ++c)
        for (std::size_t k = 0; k < 3; ++k) rgb.push_back(p.rgb[3 * source(r, c) + k]);
    load_host_pixels(image, rgb.data(), static_cast<std::int32_t>(rows * repeat),
                     static_cast<std::int32_t>(cols * repeat), 1);
  } else {
    image.allocate(cols * repeat, rows * repeat);
    pixDataMat& grey = image.writable_grey();
    for (std::uint32_t r = 0; r < rows * repeat; ++r)
      for (std::uint32_t c = 0; c < cols * repeat; ++c)
        grey(r, c) = image.pixel_stats.push(p.grey[source(r, c)]);
  }
  image._is_pix_writeable = false;
}

inline void BM_TiledLoadOnly(benchmark::State& state) {
  ImageMatrix image;
  load_tiled_photograph(image);
  for (auto _ : state) benchmark::DoNotOptimize(image.grey_plane.data());
}

template <class Family, bool Colour = false>
void BM_TiledFamily(benchmark::State& state) {
  ImageMatrix image;
  load_tiled_photograph(image, Colour);
  const Family family;
  for (auto _ : state) benchmark::DoNotOptimize(family.calculate(image));
}

template <class Transform, bool Colour = false>
void BM_TiledTransform(benchmark::State& state) {
  ImageMatrix image;
  load_tiled_photograph(image, Colour);
  const Transform transform;
  for (auto _ : state) {
    ImageMatrix out;
    transform.execute(image, out);
    benchmark::DoNotOptimize(out.grey_plane.data());
  }
}
