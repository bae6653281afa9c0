// Reference in the tests: features/tests/radon_test.cpp, literal_radon (docs/design.md).
#include "statistics/RadonCoefficients.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cmatrix.h"

namespace {

constexpr std::size_t angle_count = 4;
constexpr double angles_in_degrees[angle_count] = {0, 45, 90, 135};
constexpr double pi = 3.141592653589793;
constexpr double degrees_per_half_turn = 180;
constexpr double sub_pixel_share = 0.25;   // of the pixel value, per sub-pixel
constexpr double sub_pixel_offset = 0.25;  // from the pixel centre
constexpr double sub_pixel_spacing = 0.5;
constexpr std::size_t histogram_bins = 3;
constexpr double initial_maximum = -1e201;
constexpr double initial_minimum = 1e201;
// Output slot (of three values each) of the histogram of each angle: the
// order 0, 135, 45, 90 degrees.
constexpr std::size_t output_slot[angle_count] = {0, 2, 3, 1};

// Projection positions and the image origin. Every size is 64-bit: half a
// side squared overflows 32 bits from 92682 pixels on.
struct ProjectionGeometry {
  std::int64_t r_last = 0;
  std::int64_t r_first = 0;
  std::size_t r_size = 0;
  std::int64_t x_origin = 0;
  std::int64_t y_origin = 0;
};

ProjectionGeometry geometry_of(std::uint32_t W, std::uint32_t H) {
  // floor((n - 1) / 2), and 0 for an empty side.
  const auto origin = [](std::uint32_t n) { return n == 0 ? std::int64_t{0} : std::int64_t{(n - 1) / 2}; };
  const std::uint64_t half_w = W / 2, half_h = H / 2;
  ProjectionGeometry g;
  g.r_last = static_cast<std::int64_t>(
                 std::ceil(std::sqrt(static_cast<double>(half_w * half_w + half_h * half_h)))) +
             1;
  g.r_first = -g.r_last;
  g.r_size = static_cast<std::size_t>(2 * g.r_last + 1);
  g.x_origin = origin(W);
  g.y_origin = origin(H);
  return g;
}

// A sub-pixel's quarter share split between the positions floor(r) and
// floor(r) + 1 of a projection in proportion to its distance from them.
inline void project_sub_pixel(double* projection, double r, double share) {
  const auto r1 = static_cast<std::int64_t>(r);
  const double delta = r - static_cast<double>(r1);
  const double near = share * (1 - delta);
  projection[r1] += near;
  projection[r1 + 1] += share - near;
}

// Accumulates the four projections of the pixels (row after row, pixel
// (row y, column x) at y * W + x, read down the columns): every sub-pixel at
// distance r from the origin, sub-columns n outer and sub-rows m inner,
// positions offset by -r_first so that r is always positive. Each position
// receives its terms one by one in that order; pixels equal to 0 add
// nothing.
//
// At 0 degrees sin(theta) = 0, so y(m) sin(theta) = +-0 and every sub-pixel
// of a sub-column has the same r: its two positions are summed in
// registers down the column and stored once. The other three angles are
// taken side by side with it, so that their additions in memory, which
// often follow each other on one position, overlap.
void radon_transform(double* projections, const double* pixels, std::uint32_t H, std::uint32_t W,
                     std::int64_t x_origin, std::int64_t y_origin, std::int64_t r_first, std::size_t r_size) {
  static_assert(angles_in_degrees[0] == 0, "the first projection runs along the columns");
  if (W == 0 || H == 0) return;
  const std::size_t sub_cols = 2 * std::size_t{W}, sub_rows = 2 * std::size_t{H};
  // xc[n][k] = x(n) cos(theta_k) - r_first, ys[m][k] = y(m) sin(theta_k).
  std::vector<std::array<double, angle_count>> xc(sub_cols), ys(sub_rows);
  for (std::size_t k = 0; k < angle_count; ++k) {
    const double theta = angles_in_degrees[k] * pi / degrees_per_half_turn;
    const double cosine = std::cos(theta), sine = std::sin(theta);
    for (std::size_t n = 0; n < sub_cols; ++n) {
      const double x =
          -static_cast<double>(x_origin) - sub_pixel_offset + sub_pixel_spacing * static_cast<double>(n);
      xc[n][k] = x * cosine - static_cast<double>(r_first);
    }
    for (std::size_t m = 0; m < sub_rows; ++m) {
      // y grows from the bottom row upwards.
      const double y = -static_cast<double>(y_origin) - sub_pixel_offset +
                       sub_pixel_spacing * static_cast<double>(sub_rows - 1 - m);
      ys[m][k] = y * sine;
    }
  }
  double* const p0 = projections;
  double* const p1 = projections + r_size;
  double* const p2 = projections + 2 * r_size;
  double* const p3 = projections + 3 * r_size;
  for (std::size_t n = 0; n < sub_cols; ++n) {
    const double* column = pixels + n / 2;
    const std::array<double, angle_count> x = xc[n];
    // The column's two positions at 0 degrees.
    const double r = x[0] + ys[0][0];
    const auto r1 = static_cast<std::int64_t>(r);
    const double near_weight = 1 - (r - static_cast<double>(r1));
    double at_r1 = p0[r1], at_r1_plus_1 = p0[r1 + 1];
    for (std::size_t i = 0; i < H; ++i) {
      const double p = column[i * W];
      if (p == 0) continue;
      const double share = p * sub_pixel_share;
      const double near = share * near_weight;
      // Sub-rows 2i and 2i + 1 of the pixel, in that order.
      for (std::size_t m = 2 * i; m < 2 * i + 2; ++m) {
        const std::array<double, angle_count>& y = ys[m];
        at_r1 += near;
        at_r1_plus_1 += share - near;
        project_sub_pixel(p1, x[1] + y[1], share);
        project_sub_pixel(p2, x[2] + y[2], share);
        project_sub_pixel(p3, x[3] + y[3], share);
      }
    }
    p0[r1] = at_r1;
    p0[r1 + 1] = at_r1_plus_1;
  }
}

// Counts of the projection's values in three equal bins between its
// smallest and largest value; the largest value lands in the last bin, and
// so does a value whose bin position is not a number.
void projection_histogram(const double* values, std::size_t count, double* bins) {
  double max = initial_maximum, min = initial_minimum;
  for (std::size_t i = 0; i < count; ++i) {
    if (values[i] > max) max = values[i];
    if (values[i] < min) min = values[i];
  }
  const double scale = max - min > 0 ? histogram_bins / (max - min) : 0;
  std::size_t counts[histogram_bins] = {};
  for (std::size_t i = 0; i < count; ++i) {
    // Truncation toward zero; whatever lies outside [0, 3) afterwards goes
    // to the last bin.
    const double position = (values[i] - min) * scale;
    const bool inside = position > -1 && position < histogram_bins;
    ++counts[inside ? static_cast<std::size_t>(static_cast<std::int64_t>(position)) : histogram_bins - 1];
  }
  for (std::size_t b = 0; b < histogram_bins; ++b) bins[b] = static_cast<double>(counts[b]);
}

}  // namespace

std::vector<double> RadonCoefficients::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  image.radon_features(result.data());
  return result;
}

void ImageMatrix::radon_features(double* values) const {
  const std::uint32_t W = width, H = height;
  const ProjectionGeometry g = geometry_of(W, H);
  std::vector<double> projections(angle_count * g.r_size, 0.0);
  radon_transform(projections.data(), grey_plane.data(), H, W, g.x_origin, g.y_origin, g.r_first, g.r_size);
  for (std::size_t k = 0; k < angle_count; ++k)
    projection_histogram(projections.data() + k * g.r_size, g.r_size,
                         values + output_slot[k] * histogram_bins);
}
