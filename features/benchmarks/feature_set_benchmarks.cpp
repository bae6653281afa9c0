// The Python package's default list of requests (every family on the image
// itself, after each single transform and after six chains of two) on the
// bundled photograph, as one set call per input (grey, colour) against one
// entry-point call per request; and the same list with every family
// replaced by "Color Histogram", which reads nothing of a grey plane, so
// that only the imports and transforms remain: their separate cost against
// their cost done once is the work the set call saves.
//   varrow_benchmarks --benchmark_filter='BM_DefaultSet' --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=5
// The argument is the side: the photograph (512) or the photograph tiled.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "feature_entry.h"
#include "feature_set.h"
#include "suite_test/varrow_keys.h"
#include "suite_test/varrow_photograph.h"

namespace {

constexpr const char* kEmpty = "Empty Transform";
constexpr const char* kColourHistogram = "Color Histogram";

struct Chain {
  const char* first;
  const char* second;
};

constexpr Chain kDefaultChains[] = {
    {kEmpty, kEmpty},
    {"Fourier Transform", kEmpty},
    {"Chebyshev Transform", kEmpty},
    {"Wavelet Transform", kEmpty},
    {"Edge Transform", kEmpty},
    {"Color Transform", kEmpty},
    {"Hue Transform", kEmpty},
    {"Fourier Transform", "Chebyshev Transform"},
    {"Fourier Transform", "Wavelet Transform"},
    {"Chebyshev Transform", "Fourier Transform"},
    {"Wavelet Transform", "Fourier Transform"},
    {"Edge Transform", "Fourier Transform"},
    {"Edge Transform", "Wavelet Transform"},
};

bool reads_colour(const VarrowFeatureRequest& r) {
  return std::strcmp(r.feature_name, kColourHistogram) == 0 ||
         std::strcmp(r.transform1_name, "Color Transform") == 0 ||
         std::strcmp(r.transform1_name, "Hue Transform") == 0;
}

// The default list split by the buffer its requests read; chains_only puts
// "Color Histogram" in place of every family.
struct RequestLists {
  std::vector<VarrowFeatureRequest> grey, colour;
};

RequestLists default_requests(bool chains_only) {
  RequestLists lists;
  for (const char* family : kVarrowFeatureKeys) {
    const bool colour_family = std::strcmp(family, kColourHistogram) == 0;
    for (const Chain& chain : kDefaultChains) {
      if (colour_family && chain.first != kEmpty) continue;
      const VarrowFeatureRequest r{family, chain.first, chain.second};
      const VarrowFeatureRequest run{chains_only ? kColourHistogram : family, chain.first, chain.second};
      (reads_colour(r) ? lists.colour : lists.grey).push_back(run);
    }
  }
  return lists;
}

// The photograph repeated to side x side, as host buffers.
struct HostBuffers {
  std::int32_t side = 0;
  std::vector<std::int32_t> grey, rgb;
};

HostBuffers tiled_photograph(std::int32_t side) {
  const HostPhotograph& p = photograph();
  HostBuffers b;
  b.side = side;
  for (std::int32_t r = 0; r < side; ++r)
    for (std::int32_t c = 0; c < side; ++c) {
      const std::size_t i = std::size_t(r % p.rows) * std::size_t(p.cols) + std::size_t(c % p.cols);
      b.grey.push_back(p.grey[i]);
      for (std::size_t k = 0; k < 3; ++k) b.rgb.push_back(p.rgb[3 * i + k]);
    }
  return b;
}

const std::vector<std::int32_t>& buffer(const HostBuffers& image, int is_color) {
  return is_color ? image.rgb : image.grey;
}

void one_call(const HostBuffers& image, const std::vector<VarrowFeatureRequest>& requests, int is_color,
              std::vector<double>& out) {
  out.resize(feature_set_length(requests.data(), requests.size(), "benchmark"));
  const FeatureSetOutcome outcome =
      compute_feature_set(buffer(image, is_color).data(), image.side, image.side, is_color, requests.data(),
                          requests.size(), out.data(), nullptr, "benchmark");
  benchmark::DoNotOptimize(outcome.status);
}

void separate_calls(const HostBuffers& image, const std::vector<VarrowFeatureRequest>& requests, int is_color,
                    std::vector<double>& out) {
  out.resize(72);
  for (const VarrowFeatureRequest& r : requests)
    compute_features(buffer(image, is_color).data(), image.side, image.side, r.feature_name,
                     r.transform1_name, r.transform2_name, out.data(), is_color);
  benchmark::DoNotOptimize(out.data());
}

using Runner = void (*)(const HostBuffers&, const std::vector<VarrowFeatureRequest>&, int,
                        std::vector<double>&);

template <Runner run, bool ChainsOnly>
void BM_DefaultSet(benchmark::State& state) {
  const HostBuffers image = tiled_photograph(static_cast<std::int32_t>(state.range(0)));
  const RequestLists lists = default_requests(ChainsOnly);
  std::vector<double> out;
  for (auto _ : state) {
    run(image, lists.grey, 0, out);
    run(image, lists.colour, 1, out);
  }
  state.counters["requests"] = static_cast<double>(lists.grey.size() + lists.colour.size());
}

}  // namespace

BENCHMARK_TEMPLATE(BM_DefaultSet, one_call, false)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DefaultSet, separate_calls, false)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DefaultSet, one_call, true)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DefaultSet, separate_calls, true)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond);
