#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bit_exact.h"
#include "cmatrix.h"
#include "statistics/MultiscaleHistograms.h"
#include "suite_test/varrow_photograph.h"
#include "test_images.h"

namespace {

// The procedure as written: four calls of the image model's histogram over
// the plane's own range, then division by the largest count.
std::vector<double> literal_multiscale(const ImageMatrix& image) {
  RunningStats stats;
  image.fetch_stats(stats);
  std::vector<double> out(24, 0.0);
  image.grey_histogram(out.data() + 0, 3, false, stats);
  image.grey_histogram(out.data() + 3, 5, false, stats);
  image.grey_histogram(out.data() + 8, 7, false, stats);
  image.grey_histogram(out.data() + 15, 9, false, stats);
  double m = 0;
  for (double v : out)
    if (v > m) m = v;
  for (double& v : out) v = v / m;
  return out;
}

TEST(MultiscaleHistograms, MatchesFourImageModelHistogramsBitForBit) {
  for_each_grey_image(
      {{1, 1}, {2, 3}, {7, 500}, {500, 7}, {64, 48}}, {{"mixed values", suite_test::mixed_values}},
      [](const ImageMatrix& in, const std::string& what) {
        expect_same_values(MultiscaleHistograms().calculate(in), literal_multiscale(in), what);
      });
  ImageMatrix crop;
  photograph().crop(0, 0, 97, 131).load_grey(crop);
  expect_same_values(MultiscaleHistograms().calculate(crop), literal_multiscale(crop), "photograph crop");
}

TEST(MultiscaleHistograms, SmallImages) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> pixels;
    std::vector<int> ones;  // positions holding 1, all others 0 (unless given below)
  };
  const Case cases[] = {
      {"uniform", {4, 4, 4, 4, 4, 4}, {0, 3, 8, 15}},
      {"0 and 255 in equal numbers", {0, 255, 255, 0, 0, 255}, {0, 2, 3, 7, 8, 14, 15, 23}},
      // 49 * (3 / 147) is just below 1, so 49 stays in bin 0 (the scale is
      // taken first, then multiplied), where 49 * 3 / 147 would give bin 1.
      {"scale first", {0, 49, 147, 0}, {0}},
      // Not counted by the statistics and not a bin position: the last bin.
      {"NaN pixels", {nan, nan, nan, 1, 2}, {2, 7, 14, 23}},
      // Beyond the single-precision range: outside the statistics' range.
      {"huge value", {1e39, 1e39, 1e39, 0, 1}, {2, 7, 14, 23}},
      {"negative infinity", {-inf, -inf, -inf, 3, 5}, {2, 7, 14, 23}},
  };
  for (const Case& c : cases) {
    ImageMatrix in;
    make_grey(in, 1, static_cast<std::uint32_t>(c.pixels.size()),
              [&](std::uint32_t, std::uint32_t col) { return c.pixels[col]; });
    const std::vector<double> v = MultiscaleHistograms().calculate(in);
    expect_same_values(v, literal_multiscale(in), c.what);
    for (int i : c.ones) EXPECT_EQ(v[i], 1.0) << c.what << " position " << i;
  }
}

TEST(MultiscaleHistograms, ScaleFirstCounts) {
  ImageMatrix in;
  make_grey(in, 1, 4, {0, 49, 147, 0});
  const std::vector<double> v = MultiscaleHistograms().calculate(in);
  // 3 bins: 0, 49, 0 in bin 0 and 147 in bin 2; the largest count is 3.
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], 1.0 / 3.0);
}

TEST(MultiscaleHistograms, EmptyImageGivesNaN) {
  ImageMatrix in;
  make_grey(in, 0, 3, [](std::uint32_t, std::uint32_t) { return 0.0; });
  for (double x : MultiscaleHistograms().calculate(in)) EXPECT_TRUE(std::isnan(x));
}

TEST(MultiscaleHistograms, MaximumFallsInTheLastBinAndOneValueIsOne) {
  ImageMatrix in;
  make_grey(in, 33, 17,
            [](std::uint32_t r, std::uint32_t c) { return r == 5 && c == 3 ? 1e6 : double(r * c); });
  const std::vector<double> v = MultiscaleHistograms().calculate(in);
  bool has_one = false;
  for (int last : {2, 7, 14, 23}) EXPECT_GT(v[last], 0) << last;
  for (double x : v) has_one = has_one || x == 1.0;
  EXPECT_TRUE(has_one);
}

}  // namespace
