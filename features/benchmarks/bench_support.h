// Benchmarks of the families and transforms on the bundled 512 x 512
// photograph (grey luma or RGB), as the entry point hands it over. Each
// benchmark file registers its own:
//   BENCHMARK_TEMPLATE(BM_PhotoFamily, RadonCoefficients)->Unit(benchmark::kMillisecond);
#pragma once

#include <benchmark/benchmark.h>

#include "cmatrix.h"
#include "photograph.h"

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
