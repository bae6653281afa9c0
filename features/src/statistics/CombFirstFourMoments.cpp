// Reference in the tests: features/tests/comb_moments_test.cpp, literal_comb_moments (docs/design.md).
#include "CombFirstFourMoments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "RunningMoments.h"
#include "cmatrix.h"

namespace {

constexpr int comb_count = 4;
constexpr int line_slots = 20;  // a comb has at most 20 lines
constexpr int moment_count = 4;
constexpr int histogram_bins = 3;
constexpr int values_per_comb = moment_count * histogram_bins;
constexpr double line_spacing_divisor = 10.0;  // a line every ceil(H / 10) offsets
constexpr double histogram_initial_min = 1e201;
constexpr double histogram_initial_max = -1e201;

enum Comb { diagonals, anti_diagonals, columns, rows };
enum Moment { mean, standard_deviation, skewness, kurtosis };

// Output blocks: rows, columns, diagonals, anti-diagonals; within each,
// kurtosis, mean, skewness, standard deviation.
constexpr Comb output_combs[comb_count] = {rows, columns, diagonals, anti_diagonals};
constexpr Moment output_moments[moment_count] = {kurtosis, mean, skewness, standard_deviation};

// One row of slots per moment. Shared by the four combs and cleared once, so
// that a comb with fewer lines than the one before keeps that comb's values
// in its last slots, and they take part in its histograms.
using LineStatistics = std::array<std::array<double, line_slots>, moment_count>;

// The pixels of one line: count of them from first, stride elements apart,
// in increasing row order (or increasing column order for a row).
struct Line {
  std::int64_t first = 0;
  std::int64_t stride = 0;
  std::int64_t count = 0;
};

// Lines of comb 1 (c - r = g) and comb 2 (r + c = W - 1 - g) both cover
// the rows max(0, -g) ... min(H, W - g) - 1.
Line diagonal_line(std::int64_t g, std::int64_t W, std::int64_t H, bool anti) {
  const std::int64_t r0 = std::max<std::int64_t>(0, -g);
  const std::int64_t r1 = std::min(H, W - g);
  if (r1 <= r0) return {};
  const std::int64_t c0 = anti ? W - 1 - g - r0 : r0 + g;
  return {r0 * W + c0, anti ? W - 1 : W + 1, r1 - r0};
}

Line column_line(std::int64_t c, std::int64_t W, std::int64_t H) {
  if (c < 0 || c >= W) return {};
  return {c, W, H};
}

Line row_line(std::int64_t r, std::int64_t W, std::int64_t H) {
  if (r < 0 || r >= H) return {};
  return {r * W, 1, W};
}

// The line of comb at offset g, as membership in the comb defines it.
Line comb_line(Comb comb, std::int64_t g, std::int64_t W, std::int64_t H) {
  switch (comb) {
    case diagonals:
      return diagonal_line(g, W, H, false);
    case anti_diagonals:
      return diagonal_line(g, W, H, true);
    case columns:
      return column_line(W / 2 - 1 - g, W, H);
    case rows:
      return row_line(H / 2 - 1 - g, W, H);
  }
  return {};
}

// Non-numbers are skipped before they reach the accumulator. An empty line
// of an image without rows has no first pixel: the plane may be null then.
RunningMoments line_moments(const double* pixels, const Line& line) {
  RunningMoments R;
  if (line.count == 0) return R;
  const double* p = pixels + line.first;
  for (std::int64_t i = 0; i < line.count; ++i, p += line.stride) {
    if (!std::isnan(*p)) R.push(*p);
  }
  return R;
}

// The line's pixel count enters as a double: sqrt(n), n * m4 and n - 1.
void store_line_moments(const RunningMoments& R, int slot, LineStatistics& stats) {
  const double n = static_cast<double>(R.count);
  stats[mean][slot] = R.mean;
  stats[standard_deviation][slot] = R.count > 2 ? std::sqrt(R.m2 / (n - 1)) : 0.0;
  stats[skewness][slot] = R.count > 3 ? std::sqrt(n) * R.m3 / std::pow(R.m2, 1.5) : 0.0;
  stats[kurtosis][slot] = R.count > 4 ? n * R.m4 / (R.m2 * R.m2) : 0.0;
}

// Truncated toward zero; the top value lands in the last bin. A slot that
// is not a number (a constant line of four or more pixels has skewness 0/0)
// has no position and is counted in bin 0, and every position is kept
// within the three bins.
int histogram_bin(double v, double lo, double scale) {
  const double position = std::trunc((v - lo) * scale);
  if (!(position > 0)) return 0;
  if (position >= histogram_bins) return histogram_bins - 1;
  return static_cast<int>(position);
}

int comb_histograms(const LineStatistics& stats, double* values, int offset) {
  for (int m = 0; m < moment_count; ++m) {
    double lo = histogram_initial_min, hi = histogram_initial_max;
    for (const double v : stats[m]) {
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    const double scale = hi - lo > 0 ? histogram_bins / (hi - lo) : 0.0;
    double counts[histogram_bins] = {};
    for (const double v : stats[m]) counts[histogram_bin(v, lo, scale)] += 1;
    for (int b = 0; b < histogram_bins; ++b) values[offset + histogram_bins * m + b] = counts[b];
  }
  return offset + values_per_comb;
}

// Offsets 1 - L, 1 - L + step, ... up to L, with L the image's extent across
// the comb's lines, in signed 64 bits so that 1 - L cannot wrap.
void comb_moments(const ImageMatrix& image, double* values) {
  const std::int64_t W = image.width, H = image.height;
  const std::int64_t sH =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(H / line_spacing_divisor)));
  const std::int64_t sW =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(W / line_spacing_divisor)));
  const double* pixels = image.grey_plane.data();
  LineStatistics stats{};
  int offset = 0;
  for (const Comb comb : {diagonals, anti_diagonals, columns, rows}) {
    const std::int64_t extent = comb == columns ? W : H;
    const std::int64_t step = comb == columns ? sW : sH;
    int slot = 0;
    for (std::int64_t g = 1 - extent; g <= extent && slot < line_slots; g += step, ++slot) {
      store_line_moments(line_moments(pixels, comb_line(comb, g, W, H)), slot, stats);
    }
    offset = comb_histograms(stats, values, offset);
  }
}

void reorder_comb_moments(double* values) {
  std::array<double, comb_count * values_per_comb> comb_order;
  std::copy_n(values, comb_order.size(), comb_order.begin());
  double* out = values;
  for (const Comb comb : output_combs)
    for (const Moment moment : output_moments)
      for (int b = 0; b < histogram_bins; ++b)
        *out++ = comb_order[values_per_comb * comb + histogram_bins * moment + b];
}

}  // namespace

std::vector<double> CombFirstFourMoments::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  comb_moments(image, result.data());
  reorder_comb_moments(result.data());
  return result;
}
