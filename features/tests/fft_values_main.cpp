// Prints, bit for bit, the values of the families computed after "Fourier
// Transform" on a few fixed images; with --spin N it keeps N threads busy
// meanwhile. fft_repeatability.sh runs it twice and compares the outputs.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "feature_entry.h"

namespace {

struct Family {
  const char* key;
  int length;
};

constexpr Family families[] = {{"Zernike Coefficients", 72},        {"Haralick Texture", 28},
                               {"Chebichev Fourier Transform", 32}, {"Comb Four Moments", 48},
                               {"Pixel Intensity Statistics", 5},   {"Multi Scale Histogram", 24}};

// Power-of-two, prime and mixed sides.
constexpr std::int32_t sizes[][2] = {{64, 64}, {61, 47}, {83, 34}};

std::vector<std::int32_t> pixels(std::int32_t rows, std::int32_t cols) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(rows) * cols);
  std::uint32_t s = 7919;
  for (auto& x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<std::int32_t>((s >> 9) % 256);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const int spinners = argc == 3 && std::strcmp(argv[1], "--spin") == 0 ? std::atoi(argv[2]) : 0;
  std::atomic<bool> done{false};
  std::vector<std::thread> load;
  for (int i = 0; i < spinners; ++i)
    load.emplace_back([&done] {
      volatile double x = 1;
      while (!done.load(std::memory_order_relaxed)) x = x * 1.0000001;
    });
  for (const auto& size : sizes) {
    const std::vector<std::int32_t> image = pixels(size[0], size[1]);
    for (const Family& family : families) {
      std::vector<double> values(static_cast<std::size_t>(family.length));
      compute_features(image.data(), size[0], size[1], family.key, "Fourier Transform", "Empty Transform",
                       values.data(), 0);
      std::printf("%dx%d %s:", size[0], size[1], family.key);
      for (double v : values) std::printf(" %a", v);
      std::printf("\n");
    }
  }
  done = true;
  for (auto& t : load) t.join();
  return 0;
}
