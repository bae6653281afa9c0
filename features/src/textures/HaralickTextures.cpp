// Reference in the tests: features/tests/haralick_test.cpp, reference_statistics (docs/design.md).
#include "textures/HaralickTextures.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "cmatrix.h"
#include "kernels/lanes.h"
#include "suite/host_call.hpp"
#include "textures/eigenvalues.h"

namespace {

constexpr double default_distance = 1.0;
constexpr int grey_levels = 256;
constexpr double quantised_top = 255.0;
constexpr int angles[] = {0, 45, 90, 135};
constexpr double initial_minimum = 1e201;
constexpr double initial_maximum = -1e201;
constexpr double direction_weight = 0.25;
constexpr double log_offset = 1e-9;

// Output order: (statistic, mean then range) pairs.
constexpr TextureStatistic output_order[texture_statistic_count] = {
    angular_second_moment,
    contrast,
    correlation,
    difference_variance,
    difference_entropy,
    entropy,
    information_correlation_1,
    inverse_difference_moment,
    maximal_correlation_coefficient,
    information_correlation_2,
    sum_average,
    sum_entropy,
    sum_variance,
    sum_of_squares,
};

// lg(x) = log2(x + 1e-9), written as the quotient of decimal logarithms.
double lg(double x) {
  static const double log10_of_2 = std::log10(2.0);
  return std::log10(x + log_offset) / log10_of_2;
}

using Presence = std::array<bool, grey_levels>;

// Position of each occurring byte value among the occurring values, -1 for
// the others.
struct ToneMap {
  std::array<int, grey_levels> tone;
  int Ng = 0;
};

ToneMap tone_map_of(const Presence& present) {
  ToneMap map;
  for (int v = 0; v < grey_levels; ++v) map.tone[v] = present[v] ? map.Ng++ : -1;
  return map;
}

Presence levels_present(const std::uint8_t* grey, std::size_t count) {
  Presence present{};
  for (std::size_t i = 0; i < count; ++i) present[grey[i]] = true;
  return present;
}

// The low byte of the truncated 64-bit value. Where that conversion is not
// defined (NaN, beyond the 64-bit range) the level is 0, which is also what
// the hardware's "integer indefinite" result leaves in its low byte.
std::uint8_t quantised_level(double v, double min, double scale) {
  const double q = (v - min) * scale;
  if (!(q >= -0x1p63 && q < 0x1p63)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(q)) & 0xffu);
}

struct QuantisedImage {
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  std::vector<std::uint8_t> grey;
  Presence present{};
};

QuantisedImage quantise(const ImageMatrix& image) {
  RunningStats stats;
  image.fetch_stats(stats);
  const double scale = quantised_top / (stats.max - stats.min);
  QuantisedImage q;
  q.rows = image.height;
  q.cols = image.width;
  q.grey.resize(static_cast<std::size_t>(q.rows) * q.cols);
  const double* plane = image.grey_plane.data();
  for (std::size_t i = 0; i < q.grey.size(); ++i) {
    q.grey[i] = quantised_level(plane[i], stats.min, scale);
    q.present[q.grey[i]] = true;
  }
  return q;
}

// Neighbour of (r, c) at distance d in one direction: (r + dr * d, c + dc * d).
struct Direction {
  int dr;
  int dc;
};

std::optional<Direction> direction_of(int angle) {
  switch (angle) {
    case 0:
      return Direction{0, 1};
    case 45:
      return Direction{1, -1};
    case 90:
      return Direction{1, 0};
    case 135:
      return Direction{1, 1};
    default:
      return std::nullopt;
  }
}

// Counts of ordered byte pairs (a, b) = (pixel, neighbour), 0 bytes included;
// the caller drops the pairs that touch level 0. One pass over the image,
// without a branch per pixel.
std::vector<std::uint32_t> pair_counts(int distance, Direction dir, const std::uint8_t* grey,
                                       std::uint32_t rows, std::uint32_t cols) {
  std::vector<std::uint32_t> counts(grey_levels * grey_levels, 0);
  const std::int64_t d = distance;
  const std::int64_t row_step = dir.dr * d;
  const std::int64_t col_step = dir.dc * d;
  if (row_step >= rows || std::llabs(col_step) >= cols) return counts;
  const std::int64_t first_col = col_step < 0 ? -col_step : 0;
  const std::int64_t end_col = col_step > 0 ? cols - col_step : cols;
  const std::int64_t end_row = rows - row_step;
  for (std::int64_t r = 0; r < end_row; ++r) {
    const std::uint8_t* here = grey + r * cols;
    const std::uint8_t* there = grey + (r + row_step) * cols + col_step;
    for (std::int64_t c = first_col; c < end_col; ++c) ++counts[here[c] * grey_levels + there[c]];
  }
  return counts;
}

// Normalised symmetric co-occurrence matrix, Ng x Ng by tone, row after row.
struct Cooccurrence {
  int Ng = 0;
  std::vector<double> P;
  double operator()(int i, int j) const { return P[static_cast<std::size_t>(i) * Ng + j]; }
};

// Each pair (a, b) of non-zero bytes adds 1 at [a][b] and at [b][a] and 2 to
// R; with integer counts the sums are exact in any order.
Cooccurrence cooccurrence_matrix(int distance, int angle, const std::uint8_t* grey, std::uint32_t rows,
                                 std::uint32_t cols, const ToneMap& map) {
  const Direction dir = *direction_of(angle);
  const std::vector<std::uint32_t> counts = pair_counts(distance, dir, grey, rows, cols);
  Cooccurrence m;
  m.Ng = map.Ng;
  m.P.assign(static_cast<std::size_t>(map.Ng) * map.Ng, 0.0);
  double R = 0.0;
  for (int a = 1; a < grey_levels; ++a) {
    for (int b = 1; b < grey_levels; ++b) R += 2.0 * counts[a * grey_levels + b];
  }
  if (R == 0.0) return m;
  for (int a = 1; a < grey_levels; ++a) {
    if (map.tone[a] < 0) continue;
    double* row = &m.P[static_cast<std::size_t>(map.tone[a]) * map.Ng];
    for (int b = 1; b < grey_levels; ++b) {
      if (map.tone[b] < 0) continue;
      const double n = static_cast<double>(counts[a * grey_levels + b]) + counts[b * grey_levels + a];
      row[map.tone[b]] = n / R;
    }
  }
  return m;
}

// The zero cells of P add exactly +0 to every sum below (the other factors are
// finite), so the sums visit only the non-zero cells, in the same i-then-j
// order as a full scan and with the same results.
struct NonZeroCells {
  std::vector<std::vector<int>> columns;  // per row, ascending
};

NonZeroCells non_zero_cells(const Cooccurrence& P) {
  NonZeroCells nz;
  nz.columns.resize(P.Ng);
  for (int i = 0; i < P.Ng; ++i) {
    for (int j = 0; j < P.Ng; ++j) {
      if (P(i, j) != 0.0) nz.columns[i].push_back(j);
    }
  }
  return nz;
}

// Marginals and distributions shared by the statistics.
struct Distributions {
  std::vector<double> px, py;           // row and column sums
  std::vector<double> sum_dist;         // p+(k), k = i + j
  std::vector<double> difference_dist;  // p-(k), k = |i - j|
};

Distributions distributions_of(const Cooccurrence& P, const NonZeroCells& nz) {
  const int Ng = P.Ng;
  Distributions d;
  d.px.assign(Ng + 1, 0.0);
  d.py.assign(Ng + 1, 0.0);
  d.sum_dist.assign(2 * Ng + 1, 0.0);
  d.difference_dist.assign(2 * Ng + 1, 0.0);
  for (int i = 0; i < Ng; ++i) {
    for (int j : nz.columns[i]) {
      const double p = P(i, j);
      d.px[i] += p;
      d.py[j] += p;
      d.sum_dist[i + j] += p;
      d.difference_dist[std::abs(i - j)] += p;
    }
  }
  return d;
}

double entropy_of(const std::vector<double>& p, int count) {
  double sum = 0.0;
  for (int k = 0; k < count; ++k) {
    if (p[k] != 0.0) sum -= p[k] * lg(p[k]);
  }
  return sum;
}

// Sums over the cells of P taken in one pass.
struct CellSums {
  double second_moment = 0.0;  // sum P^2
  double weighted_ij = 0.0;    // sum i j P
  double weighted_i = 0.0;     // sum i P
  double idm = 0.0;            // sum P / (1 + (i - j)^2)
  double entropy = 0.0;        // -sum P lg P, also HXY
};

CellSums cell_sums(const Cooccurrence& P, const NonZeroCells& nz) {
  CellSums s;
  for (int i = 0; i < P.Ng; ++i) {
    for (int j : nz.columns[i]) {
      const double p = P(i, j);
      s.second_moment += p * p;
      s.weighted_ij += (i * j) * p;
      s.weighted_i += i * p;
      s.idm += p / (1 + (i - j) * (i - j));
      s.entropy -= p * lg(p);
    }
  }
  return s;
}

double sum_of_squares_of(const Cooccurrence& P, const NonZeroCells& nz, double mean) {
  double squares = 0.0;
  for (int i = 0; i < P.Ng; ++i) {
    for (int j : nz.columns[i]) squares += (i - mean) * (i - mean) * P(i, j);
  }
  return squares;
}

// About the row marginal (P is symmetric, so px = py); sigma^2 is the square
// of the rounded sigma.
double correlation_of(const Distributions& d, int Ng, double weighted_ij) {
  double mean = 0.0, sum_sqr = 0.0;
  for (int i = 0; i < Ng; ++i) {
    mean += i * d.px[i];
    sum_sqr += (i * i) * d.px[i];
  }
  const double sigma = std::sqrt(sum_sqr - mean * mean);
  const double variance = sigma * sigma;
  return variance == 0.0 ? 1.0 : (weighted_ij - mean * mean) / variance;
}

// n^2 times the n-th difference probability: the same cells in the same
// order as summing |i - j| = n over the whole matrix for each n.
double contrast_of(const Distributions& d, int Ng) {
  double sum = 0.0;
  for (int n = 0; n < Ng; ++n) sum += (n * n) * d.difference_dist[n];
  return sum;
}

void set_sum_statistics(const Distributions& d, int Ng, TEXTURE& t) {
  const int count = Ng > 0 ? 2 * Ng - 1 : 0;
  double average = 0.0;
  for (int k = 0; k < count; ++k) average += k * d.sum_dist[k];
  const double e = entropy_of(d.sum_dist, count);
  // About the sum entropy, not the sum average.
  double spread = 0.0;
  for (int k = 0; k < count; ++k) spread += (k - e) * (k - e) * d.sum_dist[k];
  t[sum_average] = average;
  t[sum_entropy] = e;
  t[sum_variance] = spread;
}

void set_difference_statistics(const Distributions& d, int Ng, TEXTURE& t) {
  double first = 0.0, second = 0.0;
  for (int k = 0; k < Ng; ++k) {
    first += k * d.difference_dist[k];
    second += (k * k) * d.difference_dist[k];
  }
  t[difference_variance] = second - first * first;
  t[difference_entropy] = entropy_of(d.difference_dist, Ng);
}

// HXY1 and HXY2 both need lg(px[i] py[j]). Since px = py exactly, that value
// is symmetric in i and j, and each logarithm is taken once for a pair.
void set_information_measures(const Cooccurrence& P, const NonZeroCells& nz, const Distributions& d,
                              TEXTURE& t) {
  const int Ng = P.Ng;
  const double HXY = t[entropy];
  std::vector<double> lg_product(static_cast<std::size_t>(Ng) * Ng, 0.0);
  double HXY2 = 0.0;
  for (int i = 0; i < Ng; ++i) {
    if (d.px[i] == 0.0) continue;
    for (int j = i; j < Ng; ++j) {
      if (d.py[j] == 0.0) continue;
      const double v = lg(d.px[i] * d.py[j]);
      lg_product[static_cast<std::size_t>(i) * Ng + j] = v;
      lg_product[static_cast<std::size_t>(j) * Ng + i] = v;
    }
  }
  for (int i = 0; i < Ng; ++i) {
    if (d.px[i] == 0.0) continue;
    for (int j = 0; j < Ng; ++j) {
      const double product = d.px[i] * d.py[j];
      if (product != 0.0) HXY2 -= product * lg_product[static_cast<std::size_t>(i) * Ng + j];
    }
  }
  double HXY1 = 0.0;
  for (int i = 0; i < Ng; ++i) {
    for (int j : nz.columns[i]) HXY1 -= P(i, j) * lg_product[static_cast<std::size_t>(i) * Ng + j];
  }
  const double HX = entropy_of(d.px, Ng);
  const double HY = entropy_of(d.py, Ng);
  const double larger = std::max(HX, HY);
  t[information_correlation_1] = larger == 0.0 ? 1.0 : (HXY - HXY1) / larger;
  t[information_correlation_2] = std::sqrt(std::fabs(1 - std::exp(-2.0 * (HXY2 - HXY))));
}

// q[j] += a P[k][j] / px / py for j in [first, end), two j at a time.
void add_scaled_row(double* q, double a, const double* p_k, double px, double py, int first, int end) {
  int j = first;
  for (; j + 2 <= end; j += 2) store2(q + j, load2(q + j) + a * load2(p_k + j) / px / py);
  for (; j < end; ++j) q[j] += a * p_k[j] / px / py;
}

// Q[i][j] = sum_k P[i][k] P[j][k] / px[i] / py[k], with P[j][k] = P[k][j].
// Only k with P[i][k] non-zero contribute, visited in ascending order; j runs
// over the span of row k's non-zero cells, the zero cells inside it adding
// exactly +0.
SquareMatrix correlation_matrix(const Cooccurrence& P, const NonZeroCells& nz, const Distributions& d) {
  SquareMatrix Q(P.Ng);
  for (int i = 0; i < P.Ng; ++i) {
    double* q_row = Q.row(i);
    for (int k : nz.columns[i]) {
      const std::vector<int>& span = nz.columns[k];
      add_scaled_row(q_row, P(i, k), &P.P[static_cast<std::size_t>(k) * P.Ng], d.px[i], d.py[k], span.front(),
                     span.back() + 1);
    }
  }
  return Q;
}

// The square root of the second largest eigenvalue of Q. With fewer than two
// tones there is no second eigenvalue; the value is then 0, as for a failed
// iteration or a negative eigenvalue.
double maximal_correlation(const Cooccurrence& P, const NonZeroCells& nz, const Distributions& d) {
  if (P.Ng < 2) return 0.0;
  SquareMatrix Q = correlation_matrix(P, nz, d);
  balance_matrix(Q);
  reduce_to_hessenberg(Q);
  std::vector<double> real_parts, imag_parts;
  if (!hessenberg_eigenvalues(Q, real_parts, imag_parts)) return 0.0;
  std::nth_element(real_parts.begin(), real_parts.begin() + 1, real_parts.end(), std::greater<double>());
  const double second = real_parts[1];
  return second >= 0.0 ? std::sqrt(second) : 0.0;
}

TEXTURE statistics_of(const Cooccurrence& P) {
  const NonZeroCells nz = non_zero_cells(P);
  const Distributions d = distributions_of(P, nz);
  const CellSums cells = cell_sums(P, nz);
  TEXTURE t{};
  t[angular_second_moment] = cells.second_moment;
  t[contrast] = contrast_of(d, P.Ng);
  t[correlation] = correlation_of(d, P.Ng, cells.weighted_ij);
  t[sum_of_squares] = sum_of_squares_of(P, nz, cells.weighted_i);
  t[inverse_difference_moment] = cells.idm;
  t[entropy] = cells.entropy;
  set_sum_statistics(d, P.Ng, t);
  set_difference_statistics(d, P.Ng, t);
  set_information_measures(P, nz, d, t);
  t[maximal_correlation_coefficient] = maximal_correlation(P, nz, d);
  return t;
}

std::optional<TEXTURE> direction_statistics(int distance, int angle, const std::uint8_t* grey,
                                            std::uint32_t rows, std::uint32_t cols, const ToneMap& map) {
  if (!direction_of(angle)) {
    std::fprintf(stderr, "Cannot created co-occurence matrix for angle %d. Unsupported angle.\n", angle);
    return std::nullopt;
  }
  return statistics_of(cooccurrence_matrix(distance, angle, grey, rows, cols, map));
}

// Any distance beyond the image pairs nothing, so saturating keeps the
// conversion defined without changing a result.
int pixel_distance(double distance) {
  if (!(distance > 0)) return 1;
  if (distance >= INT_MAX) return INT_MAX;
  return static_cast<int>(distance);
}

}  // namespace

std::optional<TEXTURE> texture_statistics(int distance, int angle, const std::uint8_t* grey,
                                          std::uint32_t rows, std::uint32_t cols) {
  return suite::with_documented_bad_alloc([&] {
    const ToneMap map = tone_map_of(levels_present(grey, static_cast<std::size_t>(rows) * cols));
    return direction_statistics(distance, angle, grey, rows, cols, map);
  });
}

void compute_haralick_textures(const ImageMatrix& image, double distance, double* values) {
  suite::with_documented_bad_alloc([&] {
    const int d = pixel_distance(distance);
    const QuantisedImage q = quantise(image);
    // The tone map depends only on the image, not on the direction.
    const ToneMap map = tone_map_of(q.present);

    TEXTURE sum{}, minimum, maximum;
    minimum.fill(initial_minimum);
    maximum.fill(initial_maximum);
    for (int angle : angles) {
      const TEXTURE t = *direction_statistics(d, angle, q.grey.data(), q.rows, q.cols, map);
      for (int s = 0; s < texture_statistic_count; ++s) {
        sum[s] += t[s];
        // NaN moves neither bound.
        if (t[s] < minimum[s]) minimum[s] = t[s];
        if (t[s] > maximum[s]) maximum[s] = t[s];
      }
    }
    for (int k = 0; k < texture_statistic_count; ++k) {
      const int s = output_order[k];
      values[2 * k] = sum[s] * direction_weight;
      values[2 * k + 1] = maximum[s] - minimum[s];
    }
  });
}

std::vector<double> HaralickTextures::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  image.haralick_textures(default_distance, result.data());
  return result;
}

void ImageMatrix::haralick_textures(double distance, double* values) const {
  compute_haralick_textures(*this, distance, values);
}
