// Reference in the tests: features/tests/chebyshev_test.cpp, literal_series (docs/design.md).
#include "ChebyshevTransform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cmatrix.h"
#include "kernels/lanes.h"
#include "kernels/transpose.h"

namespace {

constexpr std::uint32_t smallest_explicit_order = 2;  // a smaller order means min(width, height)
constexpr double coefficient_factor = 0.5;            // on every coefficient, the zero-order one included
constexpr double higher_order_weight = 2.0;           // T_i * 2 / n for i > 0, T_0 / n

// Series expanded side by side, and vectors of orders per series: 6 x 2
// accumulators, the two weight vectors they share, the sample and the factor
// 0.5 fill the 16 vector registers.
constexpr int series_per_block = 6;
constexpr int order_vectors_per_block = 2;

// T_i(x) = cos(i * acos(x)) for i < order, T_0 exactly 1; a point outside
// [-1, 1] takes the angle 0.
void polynomial_row(double x, std::uint32_t order, double* T) {
  const double a = std::fabs(x) <= 1 ? std::acos(x) : 0.0;
  for (std::uint32_t i = 0; i < order; ++i) T[i] = std::cos(i * a);
  if (order > 0) T[0] = 1;
}

double series_weight(double T, std::uint32_t i, std::uint32_t n) {
  return i == 0 ? T / n : (T * higher_order_weight) / n;
}

// The weights of one axis, laid out for L lanes: the orders in groups of L
// ("order vectors"), each group sample after sample, so that the expansion
// reads one vector per sample and order vector. Lanes past the last order
// hold 0 and produce coefficients nobody reads.
struct PackedWeights {
  std::uint32_t n = 0;        // samples per series
  std::uint32_t vectors = 0;  // order vectors
  std::size_t lanes = 0;
  std::vector<double> w;  // w[(v * n + j) * lanes + l] = weight of order v * lanes + l at sample j

  const double* order_vector(std::uint32_t v) const { return w.data() + std::size_t{v} * n * lanes; }
  std::size_t padded_orders() const { return std::size_t{vectors} * lanes; }
};

PackedWeights pack_weights(std::uint32_t n, std::uint32_t order, std::size_t lanes) {
  PackedWeights p;
  p.n = n;
  p.lanes = lanes;
  p.vectors = static_cast<std::uint32_t>((order + lanes - 1) / lanes);
  p.w.assign(p.padded_orders() * n, 0.0);
  std::vector<double> T(order);
  for (std::uint32_t j = 0; j < n; ++j) {
    polynomial_row(chebyshev_sample_point(j, n), order, T.data());
    for (std::uint32_t i = 0; i < order; ++i)
      p.w[(std::size_t{i / lanes} * n + j) * lanes + i % lanes] = series_weight(T[i], i, n);
  }
  return p;
}

// R series x V order vectors, every coefficient in its own lane:
//   c = 0; for j = 0 .. n - 1: c = c + (w_j * f_j) * 0.5
// exactly as one series at a time sums it; the lanes only run the
// independent sums side by side.
template <class Vec, int R, int V>
[[gnu::always_inline]] inline void expand_block(const double* x, std::size_t x_stride, std::uint32_t n,
                                                const double* weights, double* out, std::size_t out_stride) {
  constexpr std::size_t L = sizeof(Vec) / sizeof(double);
  Vec acc[R][V];
#pragma GCC unroll 8
  for (int s = 0; s < R; ++s)
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[s][v] = Vec{};
  for (std::uint32_t j = 0; j < n; ++j) {
    Vec w[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) __builtin_memcpy(&w[v], weights + (std::size_t(v) * n + j) * L, sizeof(Vec));
#pragma GCC unroll 8
    for (int s = 0; s < R; ++s) {
      const double f = x[s * x_stride + j];
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) acc[s][v] += (w[v] * f) * coefficient_factor;
    }
  }
#pragma GCC unroll 8
  for (int s = 0; s < R; ++s)
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) __builtin_memcpy(out + s * out_stride + v * L, &acc[s][v], sizeof(Vec));
}

template <class Vec, int V>
[[gnu::always_inline]] inline void expand_order_vectors(const double* x, std::size_t x_stride,
                                                        std::uint32_t S, const PackedWeights& p,
                                                        std::uint32_t v0, double* out,
                                                        std::size_t out_stride) {
  const double* w = p.order_vector(v0);
  double* o = out + v0 * p.lanes;
  std::uint32_t s = 0;
  for (; s + series_per_block <= S; s += series_per_block)
    expand_block<Vec, series_per_block, V>(x + s * x_stride, x_stride, p.n, w, o + s * out_stride,
                                           out_stride);
  for (; s < S; ++s)
    expand_block<Vec, 1, V>(x + s * x_stride, x_stride, p.n, w, o + s * out_stride, out_stride);
}

// out[s * out_stride + i] = coefficient i of series s (samples x[s * x_stride + j]).
// The order vectors are the outer loop, so that their weights stay in cache
// while every series passes.
template <class Vec>
[[gnu::always_inline]] inline void expand_all(const double* x, std::size_t x_stride, std::uint32_t S,
                                              const PackedWeights& p, double* out, std::size_t out_stride) {
  std::uint32_t v = 0;
  for (; v + order_vectors_per_block <= p.vectors; v += order_vectors_per_block)
    expand_order_vectors<Vec, order_vectors_per_block>(x, x_stride, S, p, v, out, out_stride);
  for (; v < p.vectors; ++v) expand_order_vectors<Vec, 1>(x, x_stride, S, p, v, out, out_stride);
}

void expand_two_lanes(const double* x, std::size_t x_stride, std::uint32_t S, const PackedWeights& p,
                      double* out, std::size_t out_stride) {
  expand_all<lanes2>(x, x_stride, S, p, out, out_stride);
}

// The same operations on four lanes: AVX2 without FMA rounds every lane as
// the two-lane code does.
[[gnu::target("avx2")]] void expand_four_lanes(const double* x, std::size_t x_stride, std::uint32_t S,
                                               const PackedWeights& p, double* out, std::size_t out_stride) {
  expand_all<lanes4>(x, x_stride, S, p, out, out_stride);
}

// Coefficient (i, k) at values[i * stride + k].
struct Expansion {
  std::vector<double> values;
  std::size_t stride = 0;
};

Expansion expand_2d(const ImageMatrix& image, std::uint32_t N, ChebyshevLanes lanes) {
  const bool four = lanes != ChebyshevLanes::two && chebyshev_four_lanes_available();
  const std::size_t L = four ? 4 : 2;
  const auto expand = four ? expand_four_lanes : expand_two_lanes;
  const std::uint32_t W = image.width, H = image.height;
  if (N == 0) return {};

  PackedWeights weights = pack_weights(W, N, L);
  const std::size_t stride = weights.padded_orders();
  // Row coefficients first, H x order; the column pass later writes its
  // order x order result over them.
  std::vector<double> coefficients(std::size_t{std::max(H, N)} * stride);
  expand(image.grey_plane.data(), W, H, weights, coefficients.data(), stride);

  // For every order i, the H row coefficients form one series.
  std::vector<double> series(std::size_t{N} * H);
  transpose(coefficients.data(), stride, series.data(), H, H, N);
  if (W != H) {
    weights = PackedWeights();
    weights = pack_weights(H, N, L);
  }
  expand(series.data(), H, N, weights, coefficients.data(), stride);
  return {std::move(coefficients), stride};
}

std::uint32_t effective_order(const ImageMatrix& in, std::uint32_t order) {
  return order < smallest_explicit_order ? std::min(in.width, in.height) : order;
}

}  // namespace

double chebyshev_sample_point(std::uint32_t j, std::uint32_t n) {
  // In double: (j + 1) * 2 leaves 32 bits for n of 2^31 and more.
  return (static_cast<double>(j) + 1) * 2 / n - 1;
}

std::vector<double> chebyshev_polynomials(const double* points, std::uint32_t n, std::uint32_t order) {
  std::vector<double> table(std::size_t{n} * order);
  for (std::uint32_t j = 0; j < n; ++j)
    polynomial_row(points[j], order, table.data() + std::size_t{j} * order);
  return table;
}

void chebyshev_series(const double* values, std::uint32_t n, const double* table, std::uint32_t order,
                      double* coefficients) {
  for (std::uint32_t i = 0; i < order; ++i) {
    double c = 0;
    for (std::uint32_t j = 0; j < n; ++j)
      c += (series_weight(table[std::size_t{j} * order + i], i, n) * values[j]) * coefficient_factor;
    coefficients[i] = c;
  }
}

bool chebyshev_four_lanes_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

void chebyshev_2d(const ImageMatrix& image, double* coefficients, std::uint32_t order, ChebyshevLanes lanes) {
  const Expansion e = expand_2d(image, order, lanes);
  for (std::uint32_t i = 0; i < order; ++i)
    std::copy_n(e.values.data() + i * e.stride, order, coefficients + std::size_t{i} * order);
}

void chebyshev_transform(ImageMatrix& out, const ImageMatrix& in, std::uint32_t order) {
  out.copy_metadata(in);
  const std::uint32_t N = effective_order(in, order);
  const Expansion e = expand_2d(in, N, ChebyshevLanes::widest_available);
  out.allocate(N, N);
  pixDataMat& grey = out.writable_grey();
  for (std::uint32_t a = 0; a < N; ++a)
    for (std::uint32_t b = 0; b < N; ++b) grey(a, b) = e.values[a * e.stride + b];
}

void ChebyshevTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  announce();
  chebyshev_transform(out, in, 0);
  out._is_pix_writeable = false;
}
