// Reference in the tests: features/tests/gabor_test.cpp, literal_magnitude (docs/design.md).
#include "textures/GaborResponse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

// The plane: `slow` rows of `stride` values, each row its `fast` values
// with `pad` zeros before them and at least as many after. Rows beyond the
// plane read as one shared row of zeros, so that a thin image needs no
// rows of padding.
struct GaborPlane {
  const double* rows;
  const double* zero_row;
  std::size_t stride;
  std::ptrdiff_t fast, slow;
  const double* row(std::ptrdiff_t r) const { return r >= 0 && r < slow ? rows + r * stride : zero_row; }
};

namespace {

constexpr int K = gabor_kernel_size;
constexpr std::size_t pad = gabor_kernel_size - 1;  // zero columns before every plane row
// Columns beyond the padding that the widest vector loops may read.
constexpr std::size_t stride_slack = 128 - 2 * pad;
// Output pixels of the central part sit 19 rows and columns into the full convolution.
constexpr std::size_t centre = gabor_kernel_centre;
// Vectors of one group, summed side by side so that their additions overlap.
constexpr std::size_t group = 4;

// Above this the squares of the sums could overflow; the estimate's bound
// assumes they do not.
constexpr double largest_estimable_pixel = 1e150;
constexpr double unit_roundoff = 0x1p-53;
// Relative allowance for rounding in evaluating the bound itself.
constexpr double evaluation_slack = 1 + 1e-9;
// The estimate leaves out the kernel's outer rows and columns while what
// they could add stays below this share of the separable model's own
// departure from the kernel, each of the two cuts: the bound grows by at
// most twice the share, and the high frequencies need far fewer terms.
constexpr double truncation_share = 1.0 / 8;

// gamma(n) = n u / (1 - n u): the relative error bound of a sum of n
// rounded products, taken term by term in any order.
double gamma_of(double n) { return n * unit_roundoff / (1 - n * unit_roundoff); }

// L consecutive outputs of one row of the full convolution of the plane,
// at full plane coordinates (Y, X .. X + L - 1): row Y along the plane's
// slow axis, columns X .. along its fast one.
struct Chunk {
  std::uint32_t Y, X;
};

struct SumInputs {
  GaborPlane plane;
  const double* kernel_re;
  const double* kernel_im;
};

// Kernel offsets [first, last] along one axis of the plane that read the
// plane itself, not its zero padding, for some output of a group.
struct Offsets {
  std::ptrdiff_t first = K, last = -1;
  void include(std::ptrdiff_t lo, std::ptrdiff_t hi) {
    first = std::min(first, std::max<std::ptrdiff_t>(lo, 0));
    last = std::max(last, std::min<std::ptrdiff_t>(hi, K - 1));
  }
};

// One term of each of the four chunks of a group, at the given addresses.
template <class V>
GABOR_INLINE void add_terms(double kr, double ki, const double* p0, const double* p1, const double* p2,
                            const double* p3, V* re, V* im) {
  V q;
  load(q, p0);
  re[0] += kr * q;
  im[0] += ki * q;
  load(q, p1);
  re[1] += kr * q;
  im[1] += ki * q;
  load(q, p2);
  re[2] += kr * q;
  im[2] += ki * q;
  load(q, p3);
  re[3] += kr * q;
  im[3] += ki * q;
}

// out(Y, X) = sum over a = 0 .. 37, then b = 0 .. 37, of K(a, b) * I(Y - a, X - b)
// in image coordinates, real and imaginary parts apart, in exactly that
// order for every lane. Along rows the plane is the image and a moves
// along its slow axis; down columns the plane is the transpose and a moves
// along the fast axis. Terms that read the zero padding add +0 or -0 to a
// sum that started at +0 and so can never be -0, which leaves the sum as
// it is: the loops skip the offsets at which every lane reads padding.
template <int L, bool Columns>
GABOR_INLINE void sum_chunk_group(const SumInputs& in, const Chunk* c, double* re, double* im) {
  using V = typename GaborVector<L>::type;
  Offsets slow, fast;
  for (std::size_t k = 0; k < group; ++k) {
    slow.include(std::ptrdiff_t{c[k].Y} - in.plane.slow + 1, c[k].Y);
    fast.include(std::ptrdiff_t{c[k].X} - in.plane.fast + 1, std::ptrdiff_t{c[k].X} + L - 1);
  }
  // rows[k][i]: where chunk k reads at slow offset i and fast offset 0.
  const double* rows[group][K];
  for (std::size_t k = 0; k < group; ++k)
    for (std::ptrdiff_t i = slow.first; i <= slow.last; ++i)
      rows[k][i] = in.plane.row(std::ptrdiff_t{c[k].Y} - i) + c[k].X + pad;
  V r[group] = {}, m[group] = {};
  if constexpr (Columns) {
    for (std::ptrdiff_t a = fast.first; a <= fast.last; ++a) {
      const double* kr_row = in.kernel_re + a * K;
      const double* ki_row = in.kernel_im + a * K;
      for (std::ptrdiff_t b = slow.first; b <= slow.last; ++b)
        add_terms(kr_row[b], ki_row[b], rows[0][b] - a, rows[1][b] - a, rows[2][b] - a, rows[3][b] - a, r, m);
    }
  } else {
    for (std::ptrdiff_t a = slow.first; a <= slow.last; ++a) {
      const double* kr_row = in.kernel_re + a * K;
      const double* ki_row = in.kernel_im + a * K;
      const double *p0 = rows[0][a], *p1 = rows[1][a], *p2 = rows[2][a], *p3 = rows[3][a];
      for (std::ptrdiff_t b = fast.first; b <= fast.last; ++b)
        add_terms(kr_row[b], ki_row[b], p0 - b, p1 - b, p2 - b, p3 - b, r, m);
    }
  }
  for (std::size_t k = 0; k < group; ++k) {
    store(re + k * L, r[k]);
    store(im + k * L, m[k]);
  }
}

// n_groups groups of four chunks; re and im receive 4 L values per group.
template <bool Columns>
struct ChunkSums {
  const SumInputs& in;
  const Chunk* chunks;
  std::size_t n_groups;
  double* re;
  double* im;

  template <int L>
  GABOR_INLINE void run() {
    for (std::size_t g = 0; g < n_groups; ++g)
      sum_chunk_group<L, Columns>(in, chunks + g * group, re + g * group * L, im + g * group * L);
  }
};

// The sums of scattered pixels, two vectors of L pixels at a time, each lane
// its own pixel: lane l reads its pixel's window term by term in the same
// order as a chunk's lanes do, so its sums are the same values. Where few of
// a chunk's lanes would be wanted, this reads no neighbours.
template <bool Columns>
struct ScatterSums {
  const SumInputs& in;
  const std::uint32_t* pixels;  // plane indices, a multiple of 2 L of them
  std::size_t n;
  double* re;
  double* im;

  template <int L>
  GABOR_INLINE void run() {
    using V = typename GaborVector<L>::type;
    constexpr int lanes = 2 * L;
    const std::size_t fast = static_cast<std::size_t>(in.plane.fast);
    for (std::size_t g = 0; g < n; g += lanes) {
      Offsets slow, along;
      std::ptrdiff_t S[lanes], F[lanes];
      for (int l = 0; l < lanes; ++l) {
        S[l] = static_cast<std::ptrdiff_t>(pixels[g + l] / fast + centre);
        F[l] = static_cast<std::ptrdiff_t>(pixels[g + l] % fast + centre);
        slow.include(S[l] - in.plane.slow + 1, S[l]);
        along.include(F[l] - in.plane.fast + 1, F[l]);
      }
      // at[i][l]: where lane l reads at slow offset i and fast offset 0.
      const double* at[K][lanes];
      for (std::ptrdiff_t i = slow.first; i <= slow.last; ++i)
        for (int l = 0; l < lanes; ++l) at[i][l] = in.plane.row(S[l] - i) + F[l] + pad;
      V r0{}, m0{}, r1{}, m1{};
      const auto add = [&](double kr, double ki, const double* const* p, std::ptrdiff_t offset)
          __attribute__((always_inline)) {
        V q0, q1;
        for (int l = 0; l < L; ++l) {
          q0[l] = p[l][offset];
          q1[l] = p[L + l][offset];
        }
        r0 += kr * q0;
        m0 += ki * q0;
        r1 += kr * q1;
        m1 += ki * q1;
      };
      if constexpr (Columns) {
        for (std::ptrdiff_t a = along.first; a <= along.last; ++a)
          for (std::ptrdiff_t b = slow.first; b <= slow.last; ++b)
            add(in.kernel_re[a * K + b], in.kernel_im[a * K + b], at[b], -a);
      } else {
        for (std::ptrdiff_t a = slow.first; a <= slow.last; ++a)
          for (std::ptrdiff_t b = along.first; b <= along.last; ++b)
            add(in.kernel_re[a * K + b], in.kernel_im[a * K + b], at[a], -b);
      }
      store(re + g, r0);
      store(re + g + L, r1);
      store(im + g, m0);
      store(im + g + L, m1);
    }
  }
};

// The tasks are templates on the layout (Columns); this calls
// task(std::true_type{}) for columns and task(std::false_type{}) for rows, so
// that each is written out once.
template <class Task>
decltype(auto) in_layout(GaborLayout layout, Task&& task) {
  if (layout == GaborLayout::columns) return task(std::true_type{});
  return task(std::false_type{});
}

// Runs the chunks in batches; done(chunk, re, im) receives the L sums of each.
template <class Done>
void for_each_chunk_sum(GaborLanes lanes, GaborLayout layout, const SumInputs& in, std::vector<Chunk>& chunks,
                        Done done) {
  if (chunks.empty()) return;
  const std::size_t L = static_cast<std::size_t>(lanes);
  const std::size_t n = chunks.size();
  // A short last group repeats the last chunk; the repeats are not reported.
  chunks.resize((n + group - 1) / group * group, chunks.back());
  constexpr std::size_t batch_groups = 64;
  std::vector<double> re(batch_groups * group * L), im(batch_groups * group * L);
  for (std::size_t first = 0; first < n; first += batch_groups * group) {
    const std::size_t groups = std::min(batch_groups, (chunks.size() - first) / group);
    in_layout(layout, [&](auto columns) {
      ChunkSums<columns()> sums{in, chunks.data() + first, groups, re.data(), im.data()};
      run_with_lanes(lanes, sums);
    });
    for (std::size_t k = 0; k < groups * group && first + k < n; ++k)
      done(chunks[first + k], re.data() + k * L, im.data() + k * L);
  }
}

// The separable estimate takes the kernel as the product of a real factor
// (its centre row over its centre, by b) and a complex one (its centre
// column, by a). Along rows the real factor runs along the plane's fast
// axis, down columns along its slow axis. The real pass goes first, so that
// the complex pass, twice the work per term, runs over the outputs alone.
// Its rounding is bounded in build_separable_estimate, whatever the order
// of the sums; rows beyond the plane are zero and skipped.
struct EstimateInputs {
  GaborPlane plane;
  const double* weight;
  const double* column_re;
  const double* column_im;
  std::ptrdiff_t a_first, a_last, b_first, b_last;  // the kept offsets
  // weight(19 + j) = weight(19 - j); column(19 + j) the conjugate of column(19 - j)
  bool weight_even, column_even;
};

// The estimate runs through the plane in blocks of columns, each block
// down all rows, so that what one output row reads stays in cache however
// wide the plane: along rows the 38 real rows of a block (39 KB, in a
// first-level cache of 48 KB), down columns the 38 plane rows of one.
template <bool Columns>
constexpr std::size_t estimate_block = Columns ? 512 : 128;

std::size_t round_up(std::size_t n, std::size_t m) { return (n + m - 1) / m * m; }

// The offsets [first, last] of a factor that reach plane rows for output
// row S (full coordinates): rows S - first .. S - last.
std::pair<std::ptrdiff_t, std::ptrdiff_t> rows_reached(std::ptrdiff_t first, std::ptrdiff_t last,
                                                       std::ptrdiff_t S, std::ptrdiff_t slow) {
  return {std::max(first, S - slow + 1), std::min(last, S)};
}

// |t| for t = (re, im) of 2 L outputs, into out.
template <class V, int L>
GABOR_INLINE void store_magnitudes(const V& r0, const V& i0, const V& r1, const V& i1, double* out) {
  store(out, r0 * r0 + i0 * i0);
  store(out + L, r1 * r1 + i1 * i1);
  // Built without errno for square roots, the compiler takes these as
  // vector roots.
  for (int l = 0; l < 2 * L; ++l) out[l] = __builtin_sqrt(out[l]);
}

// The offsets centre - j and centre + j, j = 1 .. pairs, of a factor even
// (or odd) about the centre and kept on both sides: one product serves both.
// The singles are first .. single_end, the centre when pairs > 0, and
// pair_end + 1 .. last.
struct FactorPairs {
  std::ptrdiff_t pairs, single_end, pair_end;
  FactorPairs(bool symmetric, std::ptrdiff_t first, std::ptrdiff_t last) {
    constexpr auto mid = static_cast<std::ptrdiff_t>(centre);
    pairs = symmetric && first < mid && mid < last ? std::min(mid - first, last - mid) : 0;
    single_end = pairs > 0 ? mid - pairs - 1 : last;
    pair_end = pairs > 0 ? mid + pairs : last;
  }
};

// The real factor's pass: v[k] = sum over b = first .. last of
// weight(b) * origin[k - b * step] for k = 0 .. n - 1 (n a multiple of 4 L).
// With even weights, pairs of offsets add their pixels first.
template <int L>
GABOR_INLINE void real_pass(const double* origin, std::ptrdiff_t step, const double* weight,
                            std::ptrdiff_t first, std::ptrdiff_t last, std::size_t n, double* v, bool even) {
  using V = typename GaborVector<L>::type;
  constexpr auto mid = static_cast<std::ptrdiff_t>(centre);
  const FactorPairs folded(even, first, last);
  const auto add = [&](V * r, double w, const double* p) __attribute__((always_inline)) {
    V q0, q1, q2, q3;
    load(q0, p);
    load(q1, p + L);
    load(q2, p + 2 * L);
    load(q3, p + 3 * L);
    r[0] += w * q0;
    r[1] += w * q1;
    r[2] += w * q2;
    r[3] += w * q3;
  };
  for (std::size_t k = 0; k < n; k += group * L) {
    V r[group] = {};
    for (std::ptrdiff_t b = first; b <= folded.single_end; ++b) add(r, weight[b], origin + k - b * step);
    if (folded.pairs > 0) {
      add(r, weight[mid], origin + k - mid * step);
      for (std::ptrdiff_t j = 1; j <= folded.pairs; ++j) {
        const double* p = origin + k - (mid + j) * step;
        const double* q = origin + k - (mid - j) * step;
        V s0, s1, s2, s3, t0, t1, t2, t3;
        load(s0, p);
        load(s1, p + L);
        load(s2, p + 2 * L);
        load(s3, p + 3 * L);
        load(t0, q);
        load(t1, q + L);
        load(t2, q + 2 * L);
        load(t3, q + 3 * L);
        const double w = weight[mid + j];
        r[0] += w * (s0 + t0);
        r[1] += w * (s1 + t1);
        r[2] += w * (s2 + t2);
        r[3] += w * (s3 + t3);
      }
    }
    for (std::ptrdiff_t b = folded.pair_end + 1; b <= last; ++b) add(r, weight[b], origin + k - b * step);
    store(v + k, r[0]);
    store(v + k + L, r[1]);
    store(v + k + 2 * L, r[2]);
    store(v + k + 3 * L, r[3]);
  }
}

// The complex factor's pass: |sum over a = first .. last of column(a) * real[a][x]|
// for x = 0 .. n - 1 (n a multiple of 2 L), real[a] where the real values
// that column(a) multiplies start. With a column whose real part is even
// and imaginary part odd, pairs of offsets add and subtract their real
// values first.
template <int L>
GABOR_INLINE void complex_pass(const EstimateInputs& in, std::ptrdiff_t first, std::ptrdiff_t last,
                               const double* const* real, std::size_t n, double* out) {
  using V = typename GaborVector<L>::type;
  constexpr auto mid = static_cast<std::ptrdiff_t>(centre);
  const FactorPairs folded(in.column_even, first, last);
  for (std::size_t x = 0; x < n; x += 2 * L) {
    V r0{}, r1{}, i0{}, i1{};
    const auto add = [&](std::ptrdiff_t a) __attribute__((always_inline)) {
      const double cr = in.column_re[a], ci = in.column_im[a];
      V q0, q1;
      load(q0, real[a] + x);
      load(q1, real[a] + x + L);
      r0 += cr * q0;
      r1 += cr * q1;
      i0 += ci * q0;
      i1 += ci * q1;
    };
    for (std::ptrdiff_t a = first; a <= folded.single_end; ++a) add(a);
    if (folded.pairs > 0) {
      add(mid);
      for (std::ptrdiff_t j = 1; j <= folded.pairs; ++j) {
        const double cr = in.column_re[mid + j], ci = in.column_im[mid + j];
        V p0, p1, q0, q1;
        load(p0, real[mid + j] + x);
        load(p1, real[mid + j] + x + L);
        load(q0, real[mid - j] + x);
        load(q1, real[mid - j] + x + L);
        r0 += cr * (p0 + q0);
        r1 += cr * (p1 + q1);
        i0 += ci * (p0 - q0);
        i1 += ci * (p1 - q1);
      }
    }
    for (std::ptrdiff_t a = folded.pair_end + 1; a <= last; ++a) add(a);
    store_magnitudes<V, L>(r0, i0, r1, i1, out + x);
  }
}

// Down columns, output row s: V(k) = sum_b weight(b) * P(s + 19 - b, x0 + k - 19)
// for k = 0 .. n + 37 (rounded up), then t(x) = sum_a column(a) * V(x + 38 - a)
// for x = 0 .. n - 1 (n a multiple of 4 L).
template <int L>
GABOR_INLINE void estimate_row_down(const EstimateInputs& in, std::ptrdiff_t s, std::size_t x0, std::size_t n,
                                    double* v, double* out) {
  const std::ptrdiff_t S = s + std::ptrdiff_t{centre};
  const auto [b_first, b_last] = rows_reached(in.b_first, in.b_last, S, in.plane.slow);
  const double* origin = in.plane.rows + S * in.plane.stride + x0 + pad - centre;
  real_pass<L>(origin, static_cast<std::ptrdiff_t>(in.plane.stride), in.weight, b_first, b_last,
               round_up(n + 2 * centre, group * L), v, in.weight_even);
  const double* real[K];
  for (std::ptrdiff_t a = in.a_first; a <= in.a_last; ++a) real[a] = v + 2 * centre - a;
  complex_pass<L>(in, in.a_first, in.a_last, real, n, out);
}

// Along rows, the real pass of plane row r: V(x) = sum_b weight(b) * P(r, x0 + x + 19 - b)
// for x = 0 .. n - 1 (n a multiple of 4 L).
template <int L>
GABOR_INLINE void real_pass_along(const EstimateInputs& in, std::ptrdiff_t r, std::size_t x0, std::size_t n,
                                  double* v) {
  const double* row = in.plane.rows + r * in.plane.stride + x0 + pad + centre;
  real_pass<L>(row, 1, in.weight, in.b_first, in.b_last, n, v, in.weight_even);
}

// Along rows, the complex pass of output row s: t(x) = sum_a column(a) * V_(s + 19 - a)(x),
// with the real rows kept in a ring of 38, plane row r in slot r mod 38.
template <int L>
GABOR_INLINE void complex_pass_down(const EstimateInputs& in, std::ptrdiff_t s, const double* ring,
                                    std::size_t n, double* out) {
  const std::ptrdiff_t S = s + std::ptrdiff_t{centre};
  const auto [a_first, a_last] = rows_reached(in.a_first, in.a_last, S, in.plane.slow);
  const double* real[K];
  for (std::ptrdiff_t a = a_first; a <= a_last; ++a)
    real[a] = ring + static_cast<std::size_t>((S - a) % K) * n;
  complex_pass<L>(in, a_first, a_last, real, n, out);
}

// Every block of columns, down all plane rows; each row's magnitudes go to
// `estimates`, or as brackets [max(0, v - e), v + e] to `lower` and `upper`
// with e the error bound (the same operations as GaborResponse::error_bound
// in every lane).
template <bool Columns>
struct Estimates {
  const EstimateInputs& in;
  std::size_t fast;
  double* estimates;
  double* lower;
  double* upper;
  const double* window_peaks;  // by span of GaborResponse::peak_span, peak_spans a row
  std::size_t peak_spans;
  double relative_bound, component_floor, bound_slack, bound_slope, underflow_zone, underflow_floor;
  // The largest lower and the smallest upper end of the brackets.
  double max_lower = -std::numeric_limits<double>::infinity();
  double min_upper = std::numeric_limits<double>::infinity();

  template <int L>
  GABOR_INLINE void run() {
    using V = typename GaborVector<L>::type;
    constexpr std::size_t block = estimate_block<Columns>;
    const std::size_t widest = round_up(std::min(block, std::max<std::size_t>(fast, 1)), group * L);
    std::vector<double> real(Columns ? round_up(widest + 2 * centre, group * L) : K * widest), out(widest);
    V most = V{} + max_lower, least = V{} + min_upper;
    for (std::size_t x0 = 0; x0 < fast; x0 += block) {
      const std::size_t n = std::min(block, fast - x0), width = round_up(n, group * L);
      std::ptrdiff_t next_real_row = 0;
      for (std::ptrdiff_t s = 0; s < in.plane.slow; ++s) {
        if (Columns) {
          estimate_row_down<L>(in, s, x0, width, real.data(), out.data());
        } else {
          // The real rows this output row reads, up to s + 19 - a_first.
          const std::ptrdiff_t needed = std::min(s + std::ptrdiff_t{centre} - in.a_first, in.plane.slow - 1);
          for (; next_real_row <= needed; ++next_real_row)
            real_pass_along<L>(in, next_real_row, x0, width, real.data() + (next_real_row % K) * width);
          complex_pass_down<L>(in, s, real.data(), width, out.data());
        }
        emit<L>(out.data(), s, x0, n, most, least);
      }
    }
    for (int l = 0; l < L; ++l) {
      max_lower = std::max(max_lower, most[l]);
      min_upper = std::min(min_upper, least[l]);
    }
  }

  template <int L, class V>
  GABOR_INLINE void emit(const double* t, std::size_t s, std::size_t x0, std::size_t n, V& most, V& least) {
    const std::size_t at = s * fast + x0;
    if (estimates) {
      std::copy(t, t + n, estimates + at);
      return;
    }
    // x0 and x are multiples of L, which divides the span: each vector lies in one.
    static_assert(GaborResponse::peak_span % L == 0 &&
                  estimate_block<Columns> % GaborResponse::peak_span == 0);
    const double* spans = window_peaks + s * peak_spans;
    const auto peak = [&](std::size_t x) { return spans[(x0 + x) / GaborResponse::peak_span]; };
    const V zero{};
    double *lo = lower + at, *hi = upper + at;
    std::size_t x = 0;
    for (; x + L <= n; x += L) {
      V v;
      load(v, t + x);
      const V p = V{} + peak(x);
      V e = (p * relative_bound + 2 * component_floor) * bound_slack + v * bound_slope;
      e += v - e < underflow_zone ? V{} + underflow_floor : zero;
      const V d = v - e, a = zero < d ? d : zero, b = v + e;
      store(lo + x, a);
      store(hi + x, b);
      most = a > most ? a : most;
      least = b < least ? b : least;
    }
    for (; x < n; ++x) {
      double e = (peak(x) * relative_bound + 2 * component_floor) * bound_slack + t[x] * bound_slope;
      e += t[x] - e < underflow_zone ? underflow_floor : 0.0;
      lo[x] = std::max(0.0, t[x] - e);
      hi[x] = t[x] + e;
      max_lower = std::max(max_lower, lo[x]);
      min_upper = std::min(min_upper, hi[x]);
    }
  }
};

// The largest |pixel| of the windows of every span of plane pixels, the
// plane's rows outside it counting as 0: along the rows in blocks, each
// block's row maxima over 38 columns by doubling (over 2, 4, .. 32 columns,
// then two windows of 32 six apart), then the largest of 38 of those down
// the rows, from a ring, and of the span's pixels.
struct WindowPeaks {
  GaborPlane plane;
  double* peaks;  // zero on entry
  std::size_t spans;

  template <int L>
  GABOR_INLINE void run() {
    using V = typename GaborVector<L>::type;
    constexpr std::size_t block = 128;  // a ring of 38 x 128 in the first-level cache
    const std::size_t fast = static_cast<std::size_t>(plane.fast),
                      slow = static_cast<std::size_t>(plane.slow);
    const std::size_t widest = round_up(std::min(block, fast), group * L);
    std::vector<double> ring(K * widest), span(widest + 2 * K + group * L, 0.0);
    for (std::size_t x0 = 0; x0 < fast; x0 += block) {
      const std::size_t n = std::min(block, fast - x0), width = round_up(n, group * L);
      std::size_t next_row = 0;
      for (std::size_t s = 0; s < slow; ++s) {
        for (; next_row < slow && next_row <= s + centre; ++next_row)
          row_maxima<L>(plane.rows + next_row * plane.stride + pad + x0 - (centre - 1), width, span.data(),
                        ring.data() + next_row % K * width);
        const std::size_t first = s >= centre - 1 ? s - (centre - 1) : 0,
                          last = std::min(s + centre, slow - 1);
        double* out = peaks + s * spans;
        for (std::size_t x = 0; x < n; x += L) {
          V m{};
          for (std::size_t r = first; r <= last; ++r) {
            V q;
            load(q, ring.data() + r % K * width + x);
            m = q > m ? q : m;
          }
          for (std::size_t l = 0; l < L && x + l < n; ++l) {
            double& span = out[(x0 + x + l) / GaborResponse::peak_span];
            span = std::max(span, m[l]);
          }
        }
      }
    }
  }

  // maxima[x] = the largest |row[x + j]|, j = 0 .. 37, for x = 0 .. width - 1.
  template <int L>
  GABOR_INLINE void row_maxima(const double* row, std::size_t width, double* span, double* maxima) {
    using V = typename GaborVector<L>::type;
    const std::size_t length = width + K;
    for (std::size_t k = 0; k < length; k += L) {
      V q;
      load(q, row + k);
      store(span + k, q < 0 ? -q : q);
    }
    // span[k] becomes the largest of span[k .. k + 2 w - 1] for w = 1 .. 16.
    for (std::size_t w = 1; w <= 16; w *= 2)
      for (std::size_t k = 0; k < length; k += L) {
        V a, b;
        load(a, span + k);
        load(b, span + k + w);
        store(span + k, b > a ? b : a);
      }
    for (std::size_t x = 0; x < width; x += L) {
      V a, b;
      load(a, span + x);
      load(b, span + x + K - 32);
      store(maxima + x, b > a ? b : a);
    }
  }
};

double magnitude(double re, double im) { return std::sqrt(re * re + im * im); }

// Narrows [first, last] from both ends, the lighter end first, while the
// mass of what is left out stays within the budget.
void trim_light_ends(const double* mass, double budget, std::size_t& first, std::size_t& last) {
  first = 0;
  last = K - 1;
  double dropped = 0;
  while (first < last) {
    const bool front = mass[first] <= mass[last];
    const double m = front ? mass[first] : mass[last];
    if (!(dropped + m <= budget)) break;
    dropped += m;
    if (front) {
      ++first;
    } else {
      --last;
    }
  }
}

}  // namespace

std::vector<GaborLanes> supported_gabor_lanes() {
  __builtin_cpu_init();
  std::vector<GaborLanes> lanes{GaborLanes::two};
  if (__builtin_cpu_supports("avx2")) lanes.push_back(GaborLanes::four);
  if (__builtin_cpu_supports("avx512f")) lanes.push_back(GaborLanes::eight);
  return lanes;
}

GaborLanes widest_gabor_lanes() {
  static const GaborLanes widest = supported_gabor_lanes().back();
  return widest;
}

// Down columns the real pass of the estimate reads 38 plane rows for each
// output row, against one along rows: columns pay only for images narrow
// enough that vectors along their rows would be mostly padding.
GaborLayout natural_gabor_layout(std::uint32_t W, std::uint32_t H) {
  constexpr std::uint32_t narrow = 256;
  return H > W && W < narrow ? GaborLayout::columns : GaborLayout::rows;
}

GaborResponse::GaborResponse(const double* pixels, std::uint32_t W, std::uint32_t H, GaborLanes lanes)
    : GaborResponse(pixels, W, H, lanes, natural_gabor_layout(W, H)) {}

GaborResponse::GaborResponse(const double* pixels, std::uint32_t W, std::uint32_t H, GaborLanes lanes,
                             GaborLayout layout)
    : W_(W),
      H_(H),
      lanes_(lanes),
      layout_(layout),
      fast_(layout == GaborLayout::columns ? H : W),
      slow_(layout == GaborLayout::columns ? W : H),
      stride_(std::size_t{fast_} + 2 * pad + stride_slack) {
  plane_ = GaborBuffer(std::size_t{slow_} * stride_);
  zero_row_.assign(stride_, 0.0);
  const bool columns = layout == GaborLayout::columns;
  for (std::size_t r = 0; r < H; ++r) {
    const double* src = pixels + r * W;
    for (std::size_t c = 0; c < W; ++c) {
      const double v = src[c];
      const std::size_t s = columns ? c : r, f = columns ? r : c;
      plane_[s * stride_ + f + pad] = v;
      if (!std::isfinite(v)) estimable_ = false;
      peak_ = std::max(peak_, std::fabs(v));
    }
  }
  if (!(peak_ <= largest_estimable_pixel)) estimable_ = false;
  windows_ = GaborWindows(plane_.data(), stride_, fast_, slow_);
}

GaborPlane GaborResponse::plane() const { return {plane_.data(), zero_row_.data(), stride_, fast_, slow_}; }

std::size_t GaborResponse::index_of(std::uint32_t y, std::uint32_t x) const {
  return layout_ == GaborLayout::columns ? std::size_t{x} * H_ + y : std::size_t{y} * W_ + x;
}

void GaborResponse::to_image_order(const double* in_layout_order, double* row_after_row) const {
  for (std::uint32_t y = 0; y < H_; ++y)
    for (std::uint32_t x = 0; x < W_; ++x)
      row_after_row[std::size_t{y} * W_ + x] = in_layout_order[index_of(y, x)];
}

void GaborResponse::prepare_estimate() const {
  if (estimate_prepared_) return;
  find_uniform_runs();
  find_window_peaks();
  estimate_prepared_ = true;
}

// The window of plane pixel (s, f) covers the padded rows s + 19 .. s + 56
// and columns f + 19 .. f + 56. One pass down the padded rows: the length
// of the run of equal values ending at each column tells whether a row's
// stretch of the window is uniform, a count per column of such stretches in
// a row tells whether the whole window is, and a second count of those with
// one value whether it is constant.
// A uniform window is uniform along its own plane row too: without 38 equal
// values in a row of the plane (its padding included) ending at a window's
// last column, there is none, and the rows of zeros around the plane need
// not be looked at.
bool GaborResponse::any_uniform_stretch(std::size_t row_length) const {
  constexpr std::size_t side = gabor_kernel_size;
  constexpr std::size_t last = pad + centre;
  for (std::size_t s = 0; s < slow_; ++s) {
    const double* row = plane_.data() + s * stride_;
    std::size_t run = 1;
    for (std::size_t q = 1; q < row_length; ++q) {
      run = row[q] == row[q - 1] ? run + 1 : 1;
      if (run >= side && q >= last && q < fast_ + last) return true;
    }
  }
  return false;
}

void GaborResponse::find_uniform_runs() const {
  constexpr std::size_t side = gabor_kernel_size;
  constexpr std::size_t last = pad + centre;  // offset of the window's last row and column
  uniform_runs_.clear();
  if (fast_ == 0 || slow_ == 0) return;
  const std::size_t row_length = std::size_t{fast_} + 2 * pad;
  if (!any_uniform_stretch(row_length)) return;
  std::vector<std::uint32_t> row_run(row_length), uniform_rows(fast_, 0), constant_rows(fast_, 0);
  std::vector<double> column_value(fast_, 0.0);
  for (std::size_t r = 0; r < std::size_t{slow_} + last; ++r) {
    const double* row = plane().row(static_cast<std::ptrdiff_t>(r) - static_cast<std::ptrdiff_t>(pad));
    row_run[0] = 1;
    for (std::size_t q = 1; q < row_length; ++q) row_run[q] = row[q] == row[q - 1] ? row_run[q - 1] + 1 : 1;
    for (std::size_t x = 0; x < fast_; ++x) {
      const double v = row[x + last];
      if (row_run[x + last] < side) {
        uniform_rows[x] = constant_rows[x] = 0;
      } else {
        ++uniform_rows[x];
        constant_rows[x] = constant_rows[x] > 0 && column_value[x] == v ? constant_rows[x] + 1 : 1;
        column_value[x] = v;
      }
    }
    if (r < last) continue;
    const std::size_t first = (r - last) * fast_;
    for (std::size_t x = 0; x < fast_;) {
      if (uniform_rows[x] < side) {
        ++x;
        continue;
      }
      std::size_t end = x + 1;
      while (end < fast_ && uniform_rows[end] >= side) ++end;
      uniform_runs_.push_back({static_cast<std::uint32_t>(first + x), static_cast<std::uint32_t>(end - x),
                               constant_rows[x] >= side});
      x = end;
    }
  }
}

void GaborResponse::find_window_peaks() const {
  if (!estimable_) return;
  peak_spans_ = (std::size_t{fast_} + peak_span - 1) / peak_span;
  window_peak_ = GaborBuffer(peak_spans_ * slow_);
  WindowPeaks task{plane(), window_peak_.data(), peak_spans_};
  run_with_lanes(lanes_, task);
}

double GaborResponse::window_value(std::size_t pixel) const {
  const std::size_t s = pixel / fast_, f = pixel % fast_;
  return plane().row(static_cast<std::ptrdiff_t>(s + centre))[f + pad + centre];
}

void GaborResponse::set_kernel(const GaborKernel& kernel) {
  kernel_re_.resize(K * K);
  kernel_im_.resize(K * K);
  for (std::size_t i = 0; i < std::size_t{K} * K; ++i) {
    kernel_re_[i] = kernel[i].real();
    kernel_im_[i] = kernel[i].imag();
  }
  build_separable_estimate();
}

// The kernels are nearly separable (their orientation is a hair below a
// right angle): K(a, b) ~ A(a, b) = column(a) * weight(b), with column the
// kernel's centre column and weight its centre row divided by the centre,
// for a and b within the kept rows and columns, A = 0 outside them.
// For the real part (the imaginary one alike), with P the largest |pixel|:
//   exact sums s:  |s - sum K I| <= gamma(1444) P sum |K|          (1444 rounded products)
//   estimate t:    |t - sum A I| <= (2 gamma(38) + gamma(38)^2) P sum|column| sum|weight|
//                                   (two passes of at most 38 rounded products each;
//                                   pairs summed before their product give at most
//                                   21 roundings in a row)
//   model:         |sum (K - A) I| <= P sum |K - A|, and inside the kept box
//                  |K - A| <= |K - fl(column * weight)| + u |column| |weight|.
// Underflowing products and sums add at most about 3000 * 2^-1075 in all.
// The magnitudes then differ by at most the sum D of the two component
// bounds, plus their own rounding (below 3u each, relative) and, for
// squares that underflow, 2^-537 each where a magnitude may lie below
// 2^-510 (at most 2^-53 of it, relative, above); error_bound adds those and
// the rounding of estimate -/+ bound. P may be the largest |pixel| of the
// window alone, since every term of a pixel's sums reads its window.
void GaborResponse::build_separable_estimate() {
  column_re_.resize(K);
  column_im_.resize(K);
  row_weight_.resize(K);
  const double centre_re = kernel_re_[centre * K + centre];
  for (std::size_t a = 0; a < K; ++a) {
    column_re_[a] = kernel_re_[a * K + centre];
    column_im_[a] = kernel_im_[a * K + centre];
  }
  for (std::size_t b = 0; b < K; ++b) row_weight_[b] = kernel_re_[centre * K + b] / centre_re;
  // Symmetric about the centre, as the kernels are when their arithmetic
  // is (then the passes share products); checked, since a library's
  // cosine or sine need not be exactly even or odd.
  weight_even_ = column_even_ = true;
  for (std::size_t j = 1; j < centre; ++j) {
    weight_even_ = weight_even_ && row_weight_[centre + j] == row_weight_[centre - j];
    column_even_ = column_even_ && column_re_[centre + j] == column_re_[centre - j] &&
                   column_im_[centre + j] == -column_im_[centre - j];
  }

  const auto departure = [&](std::size_t a, std::size_t b, bool kept) {
    const std::size_t i = a * K + b;
    const double re = kept ? column_re_[a] * row_weight_[b] : 0,
                 im = kept ? column_im_[a] * row_weight_[b] : 0;
    return std::fabs(kernel_re_[i] - re) + std::fabs(kernel_im_[i] - im);
  };
  double full_model = 0;
  double row_mass[K] = {}, column_mass[K] = {};
  for (std::size_t a = 0; a < K; ++a)
    for (std::size_t b = 0; b < K; ++b) {
      full_model += departure(a, b, true);
      row_mass[a] += departure(a, b, false);
    }
  const double budget = truncation_share * full_model;
  trim_light_ends(row_mass, budget, a_first_, a_last_);
  for (std::size_t b = 0; b < K; ++b)
    for (std::size_t a = a_first_; a <= a_last_; ++a) column_mass[b] += departure(a, b, false);
  trim_light_ends(column_mass, budget, b_first_, b_last_);

  double kernel_re_sum = 0, kernel_im_sum = 0, column_re_sum = 0, column_im_sum = 0, weight_sum = 0;
  double model_re = 0, model_im = 0;
  for (std::size_t a = 0; a < K; ++a) {
    column_re_sum += std::fabs(column_re_[a]);
    column_im_sum += std::fabs(column_im_[a]);
    for (std::size_t b = 0; b < K; ++b) {
      const std::size_t i = a * K + b;
      const bool kept = a >= a_first_ && a <= a_last_ && b >= b_first_ && b <= b_last_;
      kernel_re_sum += std::fabs(kernel_re_[i]);
      kernel_im_sum += std::fabs(kernel_im_[i]);
      model_re += std::fabs(kernel_re_[i] - (kept ? column_re_[a] * row_weight_[b] : 0));
      model_im += std::fabs(kernel_im_[i] - (kept ? column_im_[a] * row_weight_[b] : 0));
    }
  }
  for (std::size_t b = 0; b < K; ++b) weight_sum += std::fabs(row_weight_[b]);

  const double exact_rounding = gamma_of(K * K);
  const double estimate_rounding = gamma_of(2 * K + 4) + 2 * unit_roundoff;
  const double re_bound =
      kernel_re_sum * exact_rounding + column_re_sum * weight_sum * estimate_rounding + model_re;
  const double im_bound =
      kernel_im_sum * exact_rounding + column_im_sum * weight_sum * estimate_rounding + model_im;
  relative_bound_ = (re_bound + im_bound) * evaluation_slack;
  if (!std::isfinite(bound_constant(peak_))) estimable_ = false;
}

void GaborResponse::full_convolution(std::complex<double>* out) const {
  const std::size_t L = static_cast<std::size_t>(lanes_);
  const std::size_t out_fast = std::size_t{fast_} + pad, out_slow = std::size_t{slow_} + pad;
  const std::size_t out_w = std::size_t{W_} + pad;
  const bool columns = layout_ == GaborLayout::columns;
  const SumInputs in{plane(), kernel_re_.data(), kernel_im_.data()};
  std::vector<Chunk> chunks;
  for (std::size_t Y = 0; Y < out_slow; ++Y) {
    chunks.clear();
    for (std::size_t X = 0; X < out_fast; X += L)
      chunks.push_back({static_cast<std::uint32_t>(Y), static_cast<std::uint32_t>(X)});
    for_each_chunk_sum(lanes_, layout_, in, chunks, [&](const Chunk& c, const double* re, const double* im) {
      for (std::size_t l = 0; l < L && c.X + l < out_fast; ++l) {
        const std::size_t at = columns ? (c.X + l) * out_w + c.Y : c.Y * out_w + c.X + l;
        out[at] = {re[l], im[l]};
      }
    });
  }
}

void GaborResponse::exact_magnitudes(double* magnitudes) const {
  const std::size_t L = static_cast<std::size_t>(lanes_);
  const SumInputs in{plane(), kernel_re_.data(), kernel_im_.data()};
  std::vector<Chunk> chunks;
  for (std::size_t s = 0; s < slow_; ++s) {
    chunks.clear();
    for (std::size_t f = 0; f < fast_; f += L)
      chunks.push_back({static_cast<std::uint32_t>(s + centre), static_cast<std::uint32_t>(f + centre)});
    for_each_chunk_sum(lanes_, layout_, in, chunks, [&](const Chunk& c, const double* re, const double* im) {
      const std::size_t f0 = c.X - centre;
      for (std::size_t l = 0; l < L && f0 + l < fast_; ++l)
        magnitudes[s * fast_ + f0 + l] = magnitude(re[l], im[l]);
    });
  }
}

void GaborResponse::exact_magnitudes_at(const std::vector<std::uint32_t>& pixels, double* magnitudes) const {
  const std::size_t L = static_cast<std::size_t>(lanes_);
  const SumInputs in{plane(), kernel_re_.data(), kernel_im_.data()};
  // A chunk serves the pixels of its L lanes, if enough of them are wanted;
  // the others are summed lane by lane.
  const std::size_t enough = L >= 4 ? L / 2 : 1;
  std::vector<Chunk> chunks;
  std::vector<std::size_t> chunk_first;  // the first pixel (index into pixels) of each chunk
  std::vector<std::uint32_t> scattered, scattered_slot;
  for (std::size_t k = 0; k < pixels.size();) {
    const std::uint32_t s = pixels[k] / fast_, f = pixels[k] % fast_, f0 = f / L * L;
    const std::size_t end = std::size_t{s} * fast_ + std::min<std::size_t>(f0 + L, fast_);
    std::size_t next = k;
    while (next < pixels.size() && pixels[next] < end) ++next;
    if (next - k >= enough) {
      chunks.push_back({static_cast<std::uint32_t>(s + centre), static_cast<std::uint32_t>(f0 + centre)});
      chunk_first.push_back(k);
    } else {
      for (; k < next; ++k) {
        scattered.push_back(pixels[k]);
        scattered_slot.push_back(static_cast<std::uint32_t>(k));
      }
    }
    k = next;
  }
  std::size_t j = 0;
  for_each_chunk_sum(lanes_, layout_, in, chunks, [&](const Chunk& c, const double* re, const double* im) {
    const std::size_t f0 = c.X - centre, first = (std::size_t{c.Y} - centre) * fast_ + f0;
    const std::size_t end = first + std::min(L, fast_ - f0);
    for (std::size_t k = chunk_first[j++]; k < pixels.size() && pixels[k] < end; ++k)
      magnitudes[k] = magnitude(re[pixels[k] - first], im[pixels[k] - first]);
  });
  if (scattered.empty()) return;
  const std::size_t count = scattered.size();
  scattered.resize(round_up(count, 2 * L), scattered.back());
  std::vector<double> re(scattered.size()), im(scattered.size());
  in_layout(layout_, [&](auto columns) {
    ScatterSums<columns()> task{in, scattered.data(), scattered.size(), re.data(), im.data()};
    run_with_lanes(lanes_, task);
  });
  for (std::size_t i = 0; i < count; ++i) magnitudes[scattered_slot[i]] = magnitude(re[i], im[i]);
}

void GaborResponse::estimated_magnitudes(double* estimates) const { estimate(estimates, nullptr, nullptr); }

GaborResponse::BracketEnds GaborResponse::estimated_brackets(double* lower, double* upper) const {
  return estimate(nullptr, lower, upper);
}

GaborResponse::BracketEnds GaborResponse::estimate(double* estimates, double* lower, double* upper) const {
  prepare_estimate();
  const EstimateInputs in{plane(),
                          row_weight_.data(),
                          column_re_.data(),
                          column_im_.data(),
                          static_cast<std::ptrdiff_t>(a_first_),
                          static_cast<std::ptrdiff_t>(a_last_),
                          static_cast<std::ptrdiff_t>(b_first_),
                          static_cast<std::ptrdiff_t>(b_last_),
                          weight_even_,
                          column_even_};
  return in_layout(layout_, [&](auto columns) -> BracketEnds {
    Estimates<columns()> task{in,
                              fast_,
                              estimates,
                              lower,
                              upper,
                              window_peak_.data(),
                              peak_spans_,
                              relative_bound_,
                              component_floor,
                              bound_slack,
                              relative_slack,
                              underflow_zone,
                              underflow_floor};
    run_with_lanes(lanes_, task);
    return {task.max_lower, task.min_upper};
  });
}
