/*
 * Checks the edge transform against literal_edges, which recomputes each output pixel as the
 * largest absolute step to a direct neighbour, and against small images with results written out
 * by hand. Inputs go through execute, and the output plane is compared in size and values by
 * expect_plane. Expected values are listed row after row, the order in which literal_edges appends
 * them. A last test covers colour input, where the grey plane is zero and the output stays in HSV
 * mode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "EdgeTransform.h"
#include "bit_exact.h"
#include "cmatrix.h"
#include "suite_test/varrow_photograph.h"
#include "test_images.h"

namespace {

// The procedure as written: the vertical and horizontal steps where both
// neighbours exist, the larger of the two.
std::vector<double> literal_edges(const ImageMatrix& in) {
  const long W = in.width, H = in.height;
  std::vector<double> out;
  for (long y = 0; y < H; ++y)
    for (long x = 0; x < W; ++x) {
      const double p = in.grey_plane(y, x);
      double v = 0;
      // In the first and last rows v stays 0, even though one vertical neighbour exists; the same
      // holds for h in the first and last columns. A 2 x 2 image therefore gives only zeros.
      if (0 < y && y < H - 1) {
        const double up = std::fabs(p - in.grey_plane(y - 1, x)),
                     down = std::fabs(p - in.grey_plane(y + 1, x));
        v = up > down ? up : down;
      }
      double h = 0;
      if (0 < x && x < W - 1) {
        const double left = std::fabs(p - in.grey_plane(y, x - 1)),
                     right = std::fabs(p - in.grey_plane(y, x + 1));
        h = left > right ? left : right;
      }
      out.push_back(v < h ? h : v);
    }
  return out;
}

void expect_matches_literal(const ImageMatrix& in, const std::string& what) {
  ImageMatrix out;
  EdgeTransform().execute(in, out);
  expect_plane(out, in.height, in.width, literal_edges(in), what);
}

TEST(EdgeTransform, MatchesLiteralProcedureBitForBit) {
  const auto steps = [](std::uint32_t r, std::uint32_t c) {
    // Gives values of both signs ending in .5, for example -20000.5 at (0, 0) and 104729 - 70001 -
    // 20000.5 = 14727.5 at (0, 1).
    return std::fmod(r * 7919.0 + c * c * 104729.0, 70001.0) - 20000.5;
  };
  for_each_grey_image({{1, 1}, {2, 3}, {3, 2}, {7, 500}, {500, 7}, {64, 48}, {1, 9}, {9, 1}, {0, 4}, {4, 0}},
                      {{"steps", steps}}, expect_matches_literal);
  ImageMatrix crop;
  photograph().crop(100, 300, 45, 77).load_grey(crop);
  expect_matches_literal(crop, "photograph crop");
}

TEST(EdgeTransform, SmallFixtures) {
  struct Case {
    const char* what;
    std::uint32_t rows, cols;
    std::vector<double> in, out;
  };
  // In the row 1 4 0 2 the second pixel has steps 3 and 4 and gives 4, the third has 4 and 2 and
  // gives 4, and both ends give 0.
  const Case cases[] = {
      {"constant", 3, 4, std::vector<double>(12, 6.0), std::vector<double>(12, 0.0)},
      {"two by two", 2, 2, {1, 5, -3, 8}, {0, 0, 0, 0}},
      // The centre's neighbours lie on the border, without an opposite neighbour.
      {"impulse", 3, 3, {0, 0, 0, 0, 9, 0, 0, 0, 0}, {0, 0, 0, 0, 9, 0, 0, 0, 0}},
      // The middle column takes the larger horizontal step |2 - 4|.
      {"rows 1 2 4", 3, 3, {1, 2, 4, 1, 2, 4, 1, 2, 4}, {0, 2, 0, 0, 2, 0, 0, 2, 0}},
      // One row: only horizontal steps; one column: only vertical ones.
      {"one row", 1, 4, {1, 4, 0, 2}, {0, 4, 4, 0}},
      {"one column", 4, 1, {1, 4, 0, 2}, {0, 4, 4, 0}},
  };
  for (const Case& c : cases) {
    ImageMatrix in, out;
    make_grey(in, c.rows, c.cols, [&](std::uint32_t r, std::uint32_t col) { return c.in[r * c.cols + col]; });
    EdgeTransform().execute(in, out);
    expect_plane(out, c.rows, c.cols, c.out, c.what);
  }
}

TEST(EdgeTransform, ColourInputKeepsAZeroHsvPlane) {
  ImageMatrix in, out;
  const std::int32_t rgb[] = {10, 20, 30, 40, 50, 60};
  load_host_pixels(in, rgb, 2, 1, 1);
  EdgeTransform().execute(in, out);
  EXPECT_EQ(out.plane_mode, PLANES_HSV);
  // Stops the test on a wrong size, since the next line reads element (1, 0) of the plane.
  ASSERT_EQ(out.hsv_plane.size(), 2);
  EXPECT_EQ(out.hsv_plane(1, 0).value, 0);
  EXPECT_EQ(out.grey_plane(1, 0), 0);
}

}  // namespace
