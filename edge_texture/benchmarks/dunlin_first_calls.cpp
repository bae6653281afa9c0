// What a host sees of extractHTD in a fresh process, which Google Benchmark's
// repeated timings hide: the first call at a size against warm calls at it,
// and a batch of photographs of many sizes, each met once.
//
//   dunlin_first_calls first ROWS COLS   first call, then the median of
//                                        three warm calls, in seconds
//   dunlin_first_calls batch             20 images of 20 sizes, each once,
//                                        then again: the share of the first
//                                        pass that the second does not repeat
//   dunlin_first_calls dump ROWS COLS SEED
//                                        the 48 values of one textured image,
//                                        every bit, one per line
//   dunlin_first_calls dump-photo PATH   the same for a grey TIFF and crops
//
// Run each size in a process of its own: FFTW remembers what it planned.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "DunlinLib.h"
#include "suite_test/host_images.h"
#include "suite_test/photograph.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsOfOneCall(const suite_test::GreyImage& image) {
  double out[DUNLIN_HTD_SIZE];
  const Clock::time_point start = Clock::now();
  extractHTD(image.pixels.data(), image.rows, image.cols, out);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

suite_test::GreyImage photographLike(int rows, int cols) {
  return suite_test::textured_image(rows, cols, 0, 255, static_cast<std::uint32_t>(rows * 7919 + cols));
}

int firstCall(int rows, int cols) {
  const suite_test::GreyImage image = photographLike(rows, cols);
  const double first = secondsOfOneCall(image);
  std::vector<double> warm;
  for (int i = 0; i < 3; ++i) warm.push_back(secondsOfOneCall(image));
  std::sort(warm.begin(), warm.end());
  std::printf("%d x %d: first %.4f s, warm %.4f s, first / warm %.2f, warm ns per pixel %.1f\n", rows, cols,
              first, warm[1], first / warm[1], warm[1] * 1e9 / (static_cast<double>(rows) * cols));
  return 0;
}

constexpr std::pair<int, int> kBatchSizes[] = {
    {240, 320},  {300, 400},  {375, 500},  {512, 512},  {473, 601},   {480, 640},   {597, 559},
    {525, 700},  {540, 720},  {576, 768},  {600, 800},  {640, 853},   {675, 900},   {720, 960},
    {768, 1024}, {750, 1000}, {819, 1092}, {900, 1200}, {1000, 1000}, {1067, 1600},
};

int batch() {
  std::vector<suite_test::GreyImage> images;
  for (auto [rows, cols] : kBatchSizes) images.push_back(photographLike(rows, cols));
  double first = 0, again = 0;
  for (const auto& image : images) first += secondsOfOneCall(image);
  for (const auto& image : images) again += secondsOfOneCall(image);
  std::printf(
      "20 sizes: first pass %.3f s, second pass %.3f s, share of the first pass not repeated %.1f %%\n",
      first, again, 100.0 * (first - again) / first);
  return 0;
}

void printValues(const suite_test::GreyImage& image) {
  double out[DUNLIN_HTD_SIZE];
  extractHTD(image.pixels.data(), image.rows, image.cols, out);
  for (double v : out) std::printf("%d %d %.17g\n", image.rows, image.cols, v);
}

suite_test::GreyImage crop(const suite_test::GreyImage& image, int top, int left, int rows, int cols) {
  suite_test::GreyImage out = suite_test::uniform_image(rows, cols, 0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) out.at(r, c) = image.pixels[(top + r) * image.cols + left + c];
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: dunlin_first_calls first ROWS COLS | batch | dump ROWS COLS SEED | dump-photo PATH\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "first") == 0)
    return firstCall(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc == 2 && std::strcmp(argv[1], "batch") == 0) return batch();
  if (argc == 5 && std::strcmp(argv[1], "dump") == 0) {
    printValues(suite_test::textured_image(std::atoi(argv[2]), std::atoi(argv[3]), 0, 4095,
                                           static_cast<std::uint32_t>(std::atoi(argv[4]))));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "dump-photo") == 0) {
    const suite_test::Photograph p = suite_test::read_photograph(argv[2]);
    const suite_test::GreyImage photo{p.rows, p.cols, p.grey};
    printValues(photo);
    printValues(crop(photo, 37, 11, 301, 455));
    printValues(crop(photo, 0, 0, 473, 511));
    return 0;
  }
  return usage();
}
