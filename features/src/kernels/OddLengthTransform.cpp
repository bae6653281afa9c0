// Reference in the tests: features/tests/odd_length_transform_test.cpp, literal_dft (docs/design.md).
#include "kernels/OddLengthTransform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ODD_LENGTH_AVX2 1
#endif

#include "suite/host_call.hpp"

namespace {

// Estimated plans depend only on the sizes, never on timings, so every run
// computes the same bits.
constexpr unsigned planner_flags = FFTW_ESTIMATE | FFTW_DESTROY_INPUT;
// Lengths whose prime factors are all at most this FFTW does at its usual
// speed with estimated plans.
constexpr std::uint32_t largest_direct_prime = 13;

// The cost model behind method_for, in nanoseconds per transform of one
// sequence, fitted once to estimated plans run 16 sequences at a time on an
// x86-64 core (BM_OddLength): FFTW takes about 0.2 ns * m log2 m for
// m = 2^a, 3 * 2^a, 5 * 2^a (1024: 1.79 us, 1280: 2.39 us, 3072: 8.9 us),
// twice that for other smooth m (600: 1.74 us, 198: 0.64 us, 42: 0.115 us),
// 0.5 ns * m^2 for short lengths with a larger prime factor, and some 5 ns
// per call on top. A pointwise product costs 0.15 ns, a move through an
// index table 1 ns (Good-Thomas on 597 takes 5.3 us with its two passes
// through the tables, 4.1 us without). By this model 601 goes through
// Rader's algorithm, 473 = 11 * 43 and 559 = 13 * 43 through Good-Thomas,
// 1411 = 17 * 83 through Bluestein's, and 597 = 3 * 199 through
// Good-Thomas in permuted placement (4.1 us against Bluestein's 5.0 us) but
// through Bluestein's in natural order (5.3 us against 5.1 us), as measured.
constexpr double fast_ns_per_m_log_m = 0.2;
constexpr double smooth_ns_per_m_log_m = 0.4;
constexpr double generic_ns_per_m_squared = 0.5;
constexpr double ns_per_transform = 5.0;
constexpr double ns_per_product = 0.15;
constexpr double ns_per_indexed_move = 1.0;

std::uint32_t largest_prime_factor(std::uint32_t n) {
  std::uint32_t largest = 1;
  for (std::uint32_t p = 2; std::uint64_t{p} * p <= n; ++p)
    while (n % p == 0) {
      largest = p;
      n /= p;
    }
  return n > 1 ? n : largest;
}

bool is_smooth(std::uint32_t n) { return largest_prime_factor(n) <= largest_direct_prime; }

bool is_fast_length(std::uint32_t n) {
  while (n % 2 == 0) n /= 2;
  return n == 1 || n == 3 || n == 5;
}

// The smallest 2^a, 3 * 2^a or 5 * 2^a >= n: the lengths FFTW does fastest.
std::uint32_t fast_length_from(std::uint32_t n) {
  std::uint32_t best = 1;
  while (best < n) best *= 2;
  for (const std::uint32_t odd : {3u, 5u}) {
    std::uint32_t m = odd;
    while (m < n) m *= 2;
    best = std::min(best, m);
  }
  return best;
}

std::uint32_t power_mod(std::uint64_t base, std::uint32_t exponent, std::uint32_t p) {
  std::uint64_t result = 1;
  for (base %= p; exponent != 0; exponent >>= 1) {
    if (exponent & 1) result = result * base % p;
    base = base * base % p;
  }
  return static_cast<std::uint32_t>(result);
}

// The smallest g whose powers run through 1 .. p - 1 (p prime).
std::uint32_t primitive_root(std::uint32_t p) {
  std::vector<std::uint32_t> factors;
  for (std::uint32_t m = p - 1, f = 2; m > 1; ++f) {
    if (std::uint64_t{f} * f > m) f = m;
    if (m % f != 0) continue;
    factors.push_back(f);
    while (m % f == 0) m /= f;
  }
  for (std::uint32_t g = 2;; ++g) {
    bool generates = true;
    for (const std::uint32_t f : factors) generates = generates && power_mod(g, (p - 1) / f, p) != 1;
    if (generates) return g;
  }
}

// The prime factor p of n that Good-Thomas splits off (the largest), or 0
// when it occurs more than once.
std::uint32_t split_prime(std::uint32_t n) {
  const std::uint32_t p = largest_prime_factor(n);
  return p == n || (n / p) % p == 0 ? 0 : p;
}

double log2_of(std::uint32_t m) { return std::log2(static_cast<double>(m)); }

double direct_cost(std::uint32_t m) {
  if (m < 2) return ns_per_transform;
  if (!is_smooth(m)) return ns_per_transform + generic_ns_per_m_squared * m * m;
  return ns_per_transform +
         (is_fast_length(m) ? fast_ns_per_m_log_m : smooth_ns_per_m_log_m) * m * log2_of(m);
}

double bluestein_cost(std::uint32_t n) {
  const std::uint32_t M = fast_length_from(2 * n - 1);
  // The products with the chirp and the kernel, and the zeros.
  return 2 * direct_cost(M) + (2.0 * M + 2.0 * n) * ns_per_product;
}

// In permuted placement Rader's and Good-Thomas' passes through their
// tables fall away.
double rader_cost(std::uint32_t p, bool permuted) {
  const double passes = permuted ? 0.0 : 2.0 * p * ns_per_indexed_move;
  return 2 * direct_cost(p - 1) + (p - 1) * ns_per_product + passes;
}

bool rader_applies(std::uint32_t n) { return n > 2 && largest_prime_factor(n) == n && is_smooth(n - 1); }

// The rows of Good-Thomas, by Rader's algorithm in their grid's order where
// that is cheaper than Bluestein's.
bool rows_by_rader(std::uint32_t p) { return rader_applies(p) && rader_cost(p, true) < bluestein_cost(p); }

double good_thomas_cost(std::uint32_t n, bool permuted) {
  const std::uint32_t p = split_prime(n), a = n / p;
  const double rows = rows_by_rader(p) ? rader_cost(p, true) : bluestein_cost(p);
  return p * direct_cost(a) + a * rows + (permuted ? 0.0 : 2.0 * n * ns_per_indexed_move);
}

#if defined(__SSE2__)
// z * c in one register: (z0 c0 + -(z1 c1), z1 c0 + z0 c1), the same roundings
// as the scalar products and sums.
__m128d product(__m128d z, __m128d c) {
  const __m128d negate_real = _mm_set_pd(0.0, -0.0);
  const __m128d direct = _mm_mul_pd(z, _mm_unpacklo_pd(c, c));
  const __m128d crossed = _mm_mul_pd(_mm_shuffle_pd(z, z, 1), _mm_unpackhi_pd(c, c));
  return _mm_add_pd(direct, _mm_xor_pd(crossed, negate_real));
}

void multiply_baseline(const fftw_complex* x, const fftw_complex* c, fftw_complex* z, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) _mm_storeu_pd(z[i], product(_mm_loadu_pd(x[i]), _mm_loadu_pd(c[i])));
}
#else
void multiply_baseline(const fftw_complex* x, const fftw_complex* c, fftw_complex* z, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double re = x[i][0] * c[i][0] - x[i][1] * c[i][1];
    const double im = x[i][0] * c[i][1] + x[i][1] * c[i][0];
    z[i][0] = re;
    z[i][1] = im;
  }
}
#endif

void magnitudes_baseline(const fftw_complex* z, std::size_t n, double* magnitudes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= n; i += 2) {
    const __m128d a = _mm_loadu_pd(z[i]), b = _mm_loadu_pd(z[i + 1]);
    const __m128d a2 = _mm_mul_pd(a, a), b2 = _mm_mul_pd(b, b);
    const __m128d sums = _mm_add_pd(_mm_unpacklo_pd(a2, b2), _mm_unpackhi_pd(a2, b2));
    _mm_storeu_pd(magnitudes + i, _mm_sqrt_pd(sums));
  }
#endif
  for (; i < n; ++i) magnitudes[i] = std::sqrt(z[i][0] * z[i][0] + z[i][1] * z[i][1]);
}

#if defined(ODD_LENGTH_AVX2)
// Two complex numbers per register, lane by lane the SSE2 operations: the
// same bits.
__attribute__((target("avx2"))) void multiply_avx2(const fftw_complex* x, const fftw_complex* c,
                                                   fftw_complex* z, std::size_t n) {
  const __m256d negate_real = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m256d zv = _mm256_loadu_pd(x[i]), cv = _mm256_loadu_pd(c[i]);
    const __m256d direct = _mm256_mul_pd(zv, _mm256_unpacklo_pd(cv, cv));
    const __m256d crossed = _mm256_mul_pd(_mm256_shuffle_pd(zv, zv, 5), _mm256_unpackhi_pd(cv, cv));
    _mm256_storeu_pd(z[i], _mm256_add_pd(direct, _mm256_xor_pd(crossed, negate_real)));
  }
  multiply_baseline(x + i, c + i, z + i, n - i);
}

__attribute__((target("avx2"))) void magnitudes_avx2(const fftw_complex* z, std::size_t n,
                                                     double* magnitudes) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d a = _mm256_loadu_pd(z[i]), b = _mm256_loadu_pd(z[i + 2]);
    const __m256d a2 = _mm256_mul_pd(a, a), b2 = _mm256_mul_pd(b, b);
    // Lane by lane |z(i)|^2, |z(i + 2)|^2, |z(i + 1)|^2, |z(i + 3)|^2.
    const __m256d sums = _mm256_add_pd(_mm256_unpacklo_pd(a2, b2), _mm256_unpackhi_pd(a2, b2));
    _mm256_storeu_pd(magnitudes + i, _mm256_sqrt_pd(_mm256_permute4x64_pd(sums, 0xd8)));
  }
  magnitudes_baseline(z + i, n - i, magnitudes + i);
}

#endif

void multiply_products(const fftw_complex* x, const fftw_complex* c, fftw_complex* z, std::size_t n) {
  static const bool wide = OddLengthTransform::has_wide_vectors();
  OddLengthTransform::multiply(x, c, z, n, wide);
}

suite::FftwPlan batch_plan(std::uint32_t count, std::uint32_t n, fftw_complex* in, fftw_complex* out,
                           int sign, unsigned flags = planner_flags) {
  const int length = static_cast<int>(n);
  return suite::FftwPlan(fftw_plan_many_dft(1, &length, static_cast<int>(count), in, nullptr, 1, length, out,
                                            nullptr, 1, length, sign, flags));
}

// exp(-2 pi i r / n) for an integer r reduced modulo n.
void unit_root(std::uint64_t r, std::uint64_t n, fftw_complex& w) {
  const double angle = 2 * std::acos(-1.0) * static_cast<double>(r % n) / static_cast<double>(n);
  w[0] = std::cos(angle);
  w[1] = -std::sin(angle);
}

}  // namespace

bool OddLengthTransform::has_wide_vectors() {
#if defined(ODD_LENGTH_AVX2)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void OddLengthTransform::multiply(const fftw_complex* x, const fftw_complex* c, fftw_complex* z,
                                  std::size_t n, bool wide) {
#if defined(ODD_LENGTH_AVX2)
  if (wide && has_wide_vectors()) return multiply_avx2(x, c, z, n);
#endif
  (void)wide;
  multiply_baseline(x, c, z, n);
}

void OddLengthTransform::magnitudes(const fftw_complex* z, std::size_t n, double* magnitudes, bool wide) {
#if defined(ODD_LENGTH_AVX2)
  if (wide && has_wide_vectors()) return magnitudes_avx2(z, n, magnitudes);
#endif
  (void)wide;
  magnitudes_baseline(z, n, magnitudes);
}

OddLengthTransform::Method OddLengthTransform::method_for(std::uint32_t n, Placement placement) {
  const bool permuted = placement == Placement::permuted;
  if (n <= 2 || is_smooth(n)) return Method::direct;
  if (rader_applies(n))
    return rader_cost(n, permuted) < bluestein_cost(n) ? Method::rader : Method::bluestein;
  if (split_prime(n) != 0 && good_thomas_cost(n, permuted) < bluestein_cost(n)) return Method::good_thomas;
  return Method::bluestein;
}

bool OddLengthTransform::applies(Method method, std::uint32_t n) {
  switch (method) {
    case Method::direct:
    case Method::bluestein:
      return n >= 1;
    case Method::rader:
      return rader_applies(n);
    case Method::good_thomas:
      return n > 2 && split_prime(n) != 0 && split_prime(n) != n;
  }
  return false;
}

OddLengthTransform::OddLengthTransform(std::uint32_t c, std::uint32_t n, fftw_complex* in, fftw_complex* out,
                                       Read r, Placement placement)
    : OddLengthTransform(c, n, in, out, r, method_for(n, placement), placement) {}

OddLengthTransform::OddLengthTransform(std::uint32_t c, std::uint32_t n, fftw_complex* in, fftw_complex* out,
                                       Read r, Method m, Placement placement)
    : count(c),
      length(n),
      read(r),
      method(m),
      in_(in),
      out_(out),
      permuted_(placement == Placement::permuted && (m == Method::rader || m == Method::good_thomas)) {
  SUITE_ASSERT(applies(m, n), "OddLengthTransform: method does not apply to the length");
  switch (method) {
    case Method::direct:
      plans_.emplace_back(batch_plan(count, length, in_, out_, FFTW_FORWARD));
      break;
    case Method::rader:
      prepare_rader();
      break;
    case Method::good_thomas:
      prepare_good_thomas();
      break;
    case Method::bluestein:
      prepare_bluestein();
      break;
  }
}

OddLengthTransform::~OddLengthTransform() = default;

void OddLengthTransform::execute() {
  switch (method) {
    case Method::direct:
      plans_[0].execute();
      break;
    case Method::rader:
      rader();
      break;
    case Method::good_thomas:
      good_thomas();
      break;
    case Method::bluestein:
      bluestein();
      break;
  }
}

// With a generator g of the nonzero residues modulo p, j = g^m and k = g^-q
// turn X(k) - x(0) = sum_j x(j) w^(jk), w = exp(-2 pi i / p), into the cyclic
// convolution sum_m x(g^m) b(q - m) with b(m) = w^(g^-m), of length p - 1;
// X(0) is x(0) plus the zero frequency of the permuted sequence.
void OddLengthTransform::prepare_rader() {
  const std::uint32_t p = length, L = p - 1;
  const std::uint32_t g = primitive_root(p), g_inverse = power_mod(g, p - 2, p);
  gather_.resize(L);
  scatter_.resize(L);
  for (std::uint32_t m = 0, gm = 1, gq = 1; m < L; ++m) {
    gather_[m] = gm;
    scatter_[m] = gq;
    gm = static_cast<std::uint32_t>(std::uint64_t{gm} * g % p);
    gq = static_cast<std::uint32_t>(std::uint64_t{gq} * g_inverse % p);
  }
  if (permuted_) {
    input_positions_.resize(p);
    output_positions_.resize(p);
    input_positions_[0] = output_positions_[0] = 0;
    for (std::uint32_t m = 0; m < L; ++m) {
      input_positions_[gather_[m]] = m + 1;
      output_positions_[scatter_[m]] = m + 1;
    }
  }
  const std::size_t work = std::size_t{count} * L;
  work_spectrum_ = suite::fftw_array<fftw_complex>(work);
  kernel_ = suite::fftw_array<fftw_complex>(L);
  const int l = static_cast<int>(L), howmany = static_cast<int>(count), sequence = static_cast<int>(p);
  if (permuted_) {
    // Straight from the sequences past x(0), and back into them.
    plans_.emplace_back(fftw_plan_many_dft(1, &l, howmany, in_ + 1, nullptr, 1, sequence,
                                           work_spectrum_.get(), nullptr, 1, l, FFTW_FORWARD, planner_flags));
    plans_.emplace_back(fftw_plan_many_dft(1, &l, howmany, work_spectrum_.get(), nullptr, 1, l, out_ + 1,
                                           nullptr, 1, sequence, FFTW_BACKWARD, planner_flags));
  } else {
    work_ = suite::fftw_array<fftw_complex>(work);
    plans_.emplace_back(batch_plan(count, L, work_.get(), work_spectrum_.get(), FFTW_FORWARD));
    plans_.emplace_back(batch_plan(count, L, work_spectrum_.get(), work_.get(), FFTW_BACKWARD));
  }

  // The kernel's transform through a plan of its own, on arrays it may
  // overwrite; the backward transform's factor L is taken out here once.
  auto b = suite::fftw_array<fftw_complex>(L), B = suite::fftw_array<fftw_complex>(L);
  const suite::FftwPlan kernel_plan(batch_plan(1, L, b.get(), B.get(), FFTW_FORWARD));
  for (std::uint32_t m = 0; m < L; ++m) unit_root(scatter_[m], p, b[m]);
  kernel_plan.execute();
  for (std::uint32_t m = 0; m < L; ++m) {
    kernel_[m][0] = B[m][0] / static_cast<double>(L);
    kernel_[m][1] = B[m][1] / static_cast<double>(L);
  }
}

void OddLengthTransform::rader() {
  const std::uint32_t p = length, L = p - 1;
  if (!permuted_)
    for (std::size_t s = 0; s < count; ++s) {
      const fftw_complex* x = in_ + s * p;
      fftw_complex* a = work_.get() + s * L;
      for (std::uint32_t m = 0; m < L; ++m) {
        a[m][0] = x[gather_[m]][0];
        a[m][1] = x[gather_[m]][1];
      }
    }
  plans_[0].execute();
  for (std::size_t s = 0; s < count; ++s) {
    const fftw_complex* x = in_ + s * p;
    fftw_complex* A = work_spectrum_.get() + s * L;
    out_[s * p][0] = x[0][0] + A[0][0];
    out_[s * p][1] = x[0][1] + A[0][1];
    multiply_products(A, kernel_.get(), A, L);
    // The backward transform spreads frequency 0 over every output: x(0)
    // joins them all there.
    A[0][0] = A[0][0] + x[0][0];
    A[0][1] = A[0][1] + x[0][1];
  }
  plans_[1].execute();
  if (permuted_) return;
  for (std::size_t s = 0; s < count; ++s) {
    const fftw_complex* c = work_.get() + s * L;
    fftw_complex* X = out_ + s * p;
    for (std::uint32_t q = 0; q < L; ++q) {
      X[scatter_[q]][0] = c[q][0];
      X[scatter_[q]][1] = c[q][1];
    }
  }
}

// For n = a p with a and p coprime, j = (j1 p + j2 a) mod n and
// k = (k1 p (p^-1 mod a) + k2 a (a^-1 mod p)) mod n give jk = j1 k1 p^2 (..)
// + j2 k2 a^2 (..) mod n, so that X(k) is the two-dimensional transform of
// x(j1, j2) with no twiddle factors: length-a transforms down the grid's
// columns (FFTW, strided), then length-p transforms along its rows, which
// are one contiguous batch.
void OddLengthTransform::prepare_good_thomas() {
  const std::uint32_t n = length, p = split_prime(n), a = n / p;
  factor_ = a;
  // The rows are the last stage: a phase factor there leaves magnitudes be.
  // Rader's permutations of the rows commute with the column transforms, so
  // they join the grid's own.
  const bool by_rader = rows_by_rader(p);
  const Method rows = by_rader ? Method::rader : Method::bluestein;
  const int columns = static_cast<int>(a), stride = static_cast<int>(p);
  if (permuted_) {
    // The caller's sequences are the grids: all of them at once, in place.
    const fftw_iodim column{columns, stride, stride};
    const fftw_iodim grids[] = {{static_cast<int>(count), static_cast<int>(n), static_cast<int>(n)},
                                {stride, 1, 1}};
    plans_.emplace_back(fftw_plan_guru_dft(1, &column, 2, grids, in_, in_, FFTW_FORWARD, planner_flags));
    inner_ = std::make_unique<OddLengthTransform>(count * a, p, in_, out_, read, rows, Placement::permuted);
  } else {
    // One sequence at a time, so that the grid and the row transforms' work
    // stay in the first-level cache.
    work_ = suite::fftw_array<fftw_complex>(n);
    work_spectrum_ = suite::fftw_array<fftw_complex>(n);
    plans_.emplace_back(fftw_plan_many_dft(1, &columns, stride, work_.get(), nullptr, stride, 1, work_.get(),
                                           nullptr, stride, 1, FFTW_FORWARD, planner_flags));
    inner_ = std::make_unique<OddLengthTransform>(a, p, work_.get(), work_spectrum_.get(), read, rows,
                                                  Placement::permuted);
  }
  std::vector<std::uint32_t> row_in(p), row_out(p);
  for (std::uint32_t t = 0; t < p; ++t) {
    row_in[t] = !by_rader ? t : t == 0 ? 0 : inner_->gather_[t - 1];
    row_out[t] = !by_rader ? t : t == 0 ? 0 : inner_->scatter_[t - 1];
  }
  gather_.resize(n);
  scatter_.resize(n);
  // p^-1 mod a by search: a is small and need not be prime.
  std::uint32_t e1 = 0;
  while (std::uint64_t{p} * e1 % a != 1) ++e1;
  const std::uint32_t e2 = power_mod(a, p - 2, p);
  const std::uint64_t k1_step = std::uint64_t{p} * e1 % n, k2_step = std::uint64_t{a} * e2 % n;
  for (std::uint32_t j1 = 0; j1 < a; ++j1)
    for (std::uint32_t t = 0; t < p; ++t) {
      gather_[j1 * p + t] =
          static_cast<std::uint32_t>((std::uint64_t{j1} * p + std::uint64_t{row_in[t]} * a) % n);
      scatter_[j1 * p + t] = static_cast<std::uint32_t>((j1 * k1_step + row_out[t] * k2_step) % n);
    }
  if (permuted_) {
    input_positions_.resize(n);
    output_positions_.resize(n);
    for (std::uint32_t t = 0; t < n; ++t) {
      input_positions_[gather_[t]] = t;
      output_positions_[scatter_[t]] = t;
    }
  }
}

void OddLengthTransform::good_thomas() {
  if (permuted_) {
    plans_[0].execute();
    inner_->execute();
    return;
  }
  const std::uint32_t n = length;
  fftw_complex* grid = work_.get();
  const fftw_complex* spectrum = work_spectrum_.get();
  for (std::size_t s = 0; s < count; ++s) {
    const fftw_complex* x = in_ + s * n;
    for (std::uint32_t i = 0; i < n; ++i) {
      grid[i][0] = x[gather_[i]][0];
      grid[i][1] = x[gather_[i]][1];
    }
    plans_[0].execute();
    inner_->execute();
    fftw_complex* X = out_ + s * n;
    for (std::uint32_t i = 0; i < n; ++i) {
      X[scatter_[i]][0] = spectrum[i][0];
      X[scatter_[i]][1] = spectrum[i][1];
    }
  }
}

// With w(j) = exp(-i pi j^2 / n), jk = (j^2 + k^2 - (k - j)^2) / 2 turns the
// transform into X(k) = w(k) sum_j x(j) w(j) conj w(k - j): a circular
// convolution of length M >= 2n - 1, through transforms of length M, one
// sequence at a time, so that the long transforms stay in cache.
void OddLengthTransform::prepare_bluestein() {
  padded_length_ = fast_length_from(2 * length - 1);
  const std::size_t M = padded_length_;
  chirp_ = suite::fftw_array<fftw_complex>(length);
  kernel_ = suite::fftw_array<fftw_complex>(M);
  padded_ = suite::fftw_array<fftw_complex>(M);
  work_ = suite::fftw_array<fftw_complex>(M);
  work_spectrum_ = suite::fftw_array<fftw_complex>(M);
  // The forward transform keeps its input, whose zeros past n then stay.
  plans_.emplace_back(batch_plan(1, padded_length_, padded_.get(), work_spectrum_.get(), FFTW_FORWARD,
                                 FFTW_ESTIMATE | FFTW_PRESERVE_INPUT));
  plans_.emplace_back(batch_plan(1, padded_length_, work_spectrum_.get(), work_.get(), FFTW_BACKWARD));

  const double pi = std::acos(-1.0);
  const std::uint64_t period = 2 * std::uint64_t{length};
  for (std::uint64_t j = 0; j < length; ++j) {
    const double angle = pi * static_cast<double>(j * j % period) / length;
    chirp_[j][0] = std::cos(angle);
    chirp_[j][1] = -std::sin(angle);
  }
  fftw_complex* padded = padded_.get();
  std::fill_n(&padded[0][0], 2 * M, 0.0);
  for (std::size_t j = 0; j < length; ++j) {
    padded[j][0] = chirp_[j][0];
    padded[j][1] = -chirp_[j][1];
    if (j != 0) {
      padded[M - j][0] = chirp_[j][0];
      padded[M - j][1] = -chirp_[j][1];
    }
  }
  plans_[0].execute();
  // The backward transform leaves the factor M, taken out here once.
  for (std::size_t m = 0; m < M; ++m) {
    kernel_[m][0] = work_spectrum_[m][0] / static_cast<double>(M);
    kernel_[m][1] = work_spectrum_[m][1] / static_cast<double>(M);
  }
  std::fill_n(&padded[0][0], 2 * M, 0.0);
}

void OddLengthTransform::bluestein() {
  const std::size_t M = padded_length_;
  fftw_complex* a = work_.get();
  fftw_complex* A = work_spectrum_.get();
  for (std::size_t k = 0; k < count; ++k) {
    multiply_products(in_ + k * length, chirp_.get(), padded_.get(), length);
    plans_[0].execute();
    multiply_products(A, kernel_.get(), A, M);
    plans_[1].execute();
    fftw_complex* X = out_ + k * length;
    // |w(j)| = 1: magnitudes need not the last chirp.
    if (read == Read::magnitudes) {
      std::copy_n(&a[0][0], 2 * std::size_t{length}, &X[0][0]);
    } else {
      multiply_products(a, chirp_.get(), X, length);
    }
  }
}
