#include "FourierTransform.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cmatrix.h"
#include "suite/fftw_resources.hpp"

// The transform runs in the output plane itself. Image rows are transformed
// two at a time, as the real and imaginary parts of one complex row, and
// stored in halfcomplex order (real parts of x frequencies 0 .. W / 2, then
// imaginary parts from (W - 1) / 2 down to 1), which fits the plane's row
// width exactly. Then, for a narrow strip of x frequencies at a time, the
// complex columns are gathered into a small cache-resident buffer,
// transformed along y and written back as magnitudes into the columns they
// came from. Only x frequencies up to W / 2 are computed; the others follow
// from conjugate symmetry, |F(x, y)| = |F(W - x, H - y)|. Short last
// batches are padded with zeros, so that each size needs two plans only.
namespace {

// Estimated plans depend only on the sizes, never on timings, so every run
// computes the same bits; they take microseconds to a millisecond to make.
constexpr unsigned planner_flags = FFTW_ESTIMATE | FFTW_DESTROY_INPUT;
// x frequencies per strip: two cache lines of each row on either side, so
// that the walks down the columns are few.
constexpr std::uint32_t strip_width = 16;
// Complex rows (image row pairs) per batch.
constexpr std::uint32_t batch_pairs = 4;

// Lengths whose largest prime factor exceeds this go through transforms of
// a length that is a power of two times 1, 3 or 5 (Bluestein's
// algorithm), which FFTW does faster than the large prime.
constexpr std::uint32_t largest_direct_prime = 13;

std::uint32_t largest_prime_factor(std::uint32_t n) {
  std::uint32_t largest = 1;
  for (std::uint32_t p = 2; std::uint64_t{p} * p <= n; ++p)
    while (n % p == 0) {
      largest = p;
      n /= p;
    }
  return n > 1 ? n : largest;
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

#if defined(__SSE2__)
// z * c in one register: (z0 c0 + -(z1 c1), z1 c0 + z0 c1), the same roundings
// as the scalar products and sums.
__m128d product(__m128d z, __m128d c) {
  const __m128d negate_real = _mm_set_pd(0.0, -0.0);
  const __m128d direct = _mm_mul_pd(z, _mm_unpacklo_pd(c, c));
  const __m128d crossed = _mm_mul_pd(_mm_shuffle_pd(z, z, 1), _mm_unpackhi_pd(c, c));
  return _mm_add_pd(direct, _mm_xor_pd(crossed, negate_real));
}

void multiply(fftw_complex& z, const fftw_complex& c) {
  _mm_storeu_pd(z, product(_mm_loadu_pd(z), _mm_loadu_pd(c)));
}

void multiply(const fftw_complex& x, const fftw_complex& c, fftw_complex& z) {
  _mm_storeu_pd(z, product(_mm_loadu_pd(x), _mm_loadu_pd(c)));
}
#else
void multiply(fftw_complex& z, const fftw_complex& c) {
  const double re = z[0] * c[0] - z[1] * c[1];
  const double im = z[0] * c[1] + z[1] * c[0];
  z[0] = re;
  z[1] = im;
}

void multiply(const fftw_complex& x, const fftw_complex& c, fftw_complex& z) {
  z[0] = x[0];
  z[1] = x[1];
  multiply(z, c);
}
#endif

suite::FftwPlan batch_plan(std::uint32_t count, std::uint32_t n, fftw_complex* in, fftw_complex* out,
                           int sign) {
  const int length = static_cast<int>(n);
  return suite::FftwPlan(fftw_plan_many_dft(1, &length, static_cast<int>(count), in, nullptr, 1, length, out,
                                            nullptr, 1, length, sign, planner_flags));
}

// count complex sequences of length n, one after the other, and their
// forward transforms. A batch whose transforms are only read for their
// magnitudes may leave them multiplied by a phase factor of its choosing.
class Batch {
 public:
  enum class Read { spectrum, magnitudes };
  Batch(std::uint32_t c, std::uint32_t n, Read read)
      : count(c),
        length(n),
        read(read),
        input_(suite::fftw_array<fftw_complex>(std::size_t{c} * n)),
        spectrum_(suite::fftw_array<fftw_complex>(std::size_t{c} * n)) {
    if (n > 2 && largest_prime_factor(n) > largest_direct_prime) {
      prepare_chirp_transform();
    } else {
      plans_.emplace_back(batch_plan(count, length, input_.get(), spectrum_.get(), FFTW_FORWARD));
    }
  }

  fftw_complex* sequence(std::uint32_t k) { return input_.get() + std::size_t{k} * length; }
  const fftw_complex* transform(std::uint32_t k) const { return spectrum_.get() + std::size_t{k} * length; }

  void execute() {
    if (plans_.size() == 1) {
      plans_[0].execute();
    } else {
      chirp_transform();
    }
  }

  const std::uint32_t count, length;
  const Read read;

 private:
  // With w(j) = exp(-i pi j^2 / n), jk = (j^2 + k^2 - (k - j)^2) / 2 turns the
  // transform into X(k) = w(k) sum_j x(j) w(j) conj w(k - j): a circular
  // convolution of length M >= 2n - 1, through transforms of length M.
  void prepare_chirp_transform() {
    padded_length_ = fast_length_from(2 * length - 1);
    const std::size_t M = padded_length_;
    chirp_ = suite::fftw_array<fftw_complex>(length);
    kernel_ = suite::fftw_array<fftw_complex>(M);
    // One sequence at a time, so that the long transforms stay in cache.
    padded_ = suite::fftw_array<fftw_complex>(M);
    padded_spectrum_ = suite::fftw_array<fftw_complex>(M);
    plans_.emplace_back(batch_plan(1, padded_length_, padded_.get(), padded_spectrum_.get(), FFTW_FORWARD));
    plans_.emplace_back(batch_plan(1, padded_length_, padded_spectrum_.get(), padded_.get(), FFTW_BACKWARD));

    const double pi = std::acos(-1.0);
    const std::uint64_t period = 2 * std::uint64_t{length};
    for (std::uint64_t j = 0; j < length; ++j) {
      const double angle = pi * static_cast<double>(j * j % period) / length;
      chirp_[j][0] = std::cos(angle);
      chirp_[j][1] = -std::sin(angle);
    }
    std::fill_n(&padded_[0][0], 2 * M, 0.0);
    for (std::size_t j = 0; j < length; ++j) {
      padded_[j][0] = chirp_[j][0];
      padded_[j][1] = -chirp_[j][1];
      if (j != 0) {
        padded_[M - j][0] = chirp_[j][0];
        padded_[M - j][1] = -chirp_[j][1];
      }
    }
    plans_[0].execute();
    // The backward transform leaves the factor M, taken out here once.
    for (std::size_t m = 0; m < M; ++m) {
      kernel_[m][0] = padded_spectrum_[m][0] / static_cast<double>(M);
      kernel_[m][1] = padded_spectrum_[m][1] / static_cast<double>(M);
    }
  }

  void chirp_transform() {
    const std::size_t M = padded_length_;
    fftw_complex* a = padded_.get();
    fftw_complex* A = padded_spectrum_.get();
    for (std::size_t k = 0; k < count; ++k) {
      const fftw_complex* x = input_.get() + k * length;
      for (std::size_t j = 0; j < length; ++j) multiply(x[j], chirp_[j], a[j]);
      std::fill_n(&a[length][0], 2 * (M - length), 0.0);
      plans_[0].execute();
      for (std::size_t m = 0; m < M; ++m) multiply(A[m], kernel_[m]);
      plans_[1].execute();
      fftw_complex* X = spectrum_.get() + k * length;
      // |w(j)| = 1: magnitudes need not the last chirp.
      if (read == Read::magnitudes) {
        std::copy_n(&a[0][0], 2 * std::size_t{length}, &X[0][0]);
      } else {
        for (std::size_t j = 0; j < length; ++j) multiply(a[j], chirp_[j], X[j]);
      }
    }
  }

  suite::FftwArray<fftw_complex> input_, spectrum_;
  std::vector<suite::FftwPlan> plans_;
  std::uint32_t padded_length_ = 0;
  suite::FftwArray<fftw_complex> chirp_, kernel_, padded_, padded_spectrum_;
};

// Rows y0 .. y0 + rows - 1 (rows <= 2 * batch.count) into the batch, two to
// a complex row; what is left over is zero.
void load_row_pairs(const double* image, std::uint32_t W, std::uint32_t y0, std::uint32_t rows,
                    Batch& batch) {
  for (std::uint32_t k = 0; k < batch.count; ++k) {
    fftw_complex* z = batch.sequence(k);
    const std::uint32_t re_row = 2 * k, im_row = 2 * k + 1;
    const double* re = re_row < rows ? image + std::size_t{y0 + re_row} * W : nullptr;
    const double* im = im_row < rows ? image + std::size_t{y0 + im_row} * W : nullptr;
    for (std::uint32_t x = 0; x < W; ++x) {
      z[x][0] = re ? re[x] : 0.0;
      z[x][1] = im ? im[x] : 0.0;
    }
  }
}

// Z = A + iB for real rows a, b: A(u) = (Z(u) + conj Z(W - u)) / 2 and
// B(u) = (Z(u) - conj Z(W - u)) / 2i, stored in halfcomplex order.
void store_row_pairs(const Batch& batch, std::uint32_t rows, double* plane_rows, std::uint32_t W) {
  for (std::uint32_t k = 0; 2 * k < rows; ++k) {
    const fftw_complex* Z = batch.transform(k);
    double* a = plane_rows + std::size_t{2 * k} * W;
    double* b = 2 * k + 1 < rows ? a + W : nullptr;
    a[0] = Z[0][0];
    if (b) b[0] = Z[0][1];
    for (std::uint32_t u = 1; 2 * u <= W; ++u) {
      const fftw_complex &p = Z[u], &q = Z[W - u];
      a[u] = 0.5 * (p[0] + q[0]);
      if (b) b[u] = 0.5 * (p[1] + q[1]);
      if (2 * u == W) break;
      a[W - u] = 0.5 * (p[1] - q[1]);
      if (b) b[W - u] = 0.5 * (q[0] - p[0]);
    }
  }
}

// The plane's halfcomplex rows hold, for x frequency u, the column
// z(y) = re(y, u) + i im(y, W - u); im is absent for u = 0 and u = W / 2.
// Columns past W / 2 are zero.
void gather_columns(const double* plane, std::uint32_t W, std::uint32_t H, std::uint32_t u0, Batch& strip) {
  const std::uint32_t w = W / 2 + 1;
  for (std::uint32_t y = 0; y < H; ++y) {
    const double* row = plane + std::size_t{y} * W;
    for (std::uint32_t k = 0; k < strip.count; ++k) {
      const std::uint32_t u = u0 + k;
      fftw_complex& z = strip.sequence(k)[y];
      z[0] = u < w ? row[u] : 0.0;
      z[1] = u != 0 && 2 * u < W ? row[W - u] : 0.0;
    }
  }
}

// sqrt(re^2 + im^2), two at a time where the vector unit allows: square
// roots round correctly in every width, so the bits are the scalar ones.
void compute_magnitudes(const Batch& strip, std::uint32_t count, double* magnitudes) {
  const fftw_complex* F = strip.transform(0);
  const std::size_t n = std::size_t{count} * strip.length;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= n; i += 2) {
    const __m128d a = _mm_loadu_pd(F[i]), b = _mm_loadu_pd(F[i + 1]);
    const __m128d a2 = _mm_mul_pd(a, a), b2 = _mm_mul_pd(b, b);
    const __m128d sums = _mm_add_pd(_mm_unpacklo_pd(a2, b2), _mm_unpackhi_pd(a2, b2));
    _mm_storeu_pd(magnitudes + i, _mm_sqrt_pd(sums));
  }
#endif
  for (; i < n; ++i) magnitudes[i] = std::sqrt(F[i][0] * F[i][0] + F[i][1] * F[i][1]);
}

// Rows y < h of columns u and W - u: |F(u, y)| and |F(W - u, y)| = |F(u, H - y)|.
void scatter_magnitudes(const double* magnitudes, std::uint32_t count, std::uint32_t u0, double* plane,
                        std::uint32_t W, std::uint32_t H, std::uint32_t h) {
  const std::uint32_t w = W / 2 + 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    double* row = plane + std::size_t{y} * W;
    const std::uint32_t mirrored_y = y == 0 ? 0 : H - y;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t u = u0 + k;
      const double* m = magnitudes + std::size_t{k} * H;
      row[u] = m[y];
      if (u != 0 && W - u >= w) row[W - u] = m[mirrored_y];
    }
  }
}

// The statistics of a spectrum see the values in the order in which they
// were first computed: rows y <= H / 2 column by column, then the mirrored
// rows' first column, then the other mirrored values row after row. They are
// a chain of dependent divisions, as costly as the transform at 512 x 512,
// and many families never read them, so they are counted when first asked
// for. The chain leaves time enough to walk down the columns directly.
// Counted into a local record, which the compiler can keep in registers.
void count_spectrum_stats(const double* plane, std::uint32_t W, std::uint32_t H, RunningStats& counted) {
  const std::uint32_t h = H / 2 + 1;
  RunningStats stats;
  for (std::uint32_t x = 0; x < W; ++x)
    for (std::uint32_t y = 0; y < h; ++y) stats.push(plane[std::size_t{y} * W + x]);
  for (std::uint32_t y = h; y < H; ++y) stats.push(plane[std::size_t{y} * W]);
  for (std::uint32_t y = h; y < H; ++y)
    for (std::uint32_t x = 1; x < W; ++x) stats.push(plane[std::size_t{y} * W + x]);
  counted = stats;
}

// out, with in's metadata, receives the magnitudes of the image, which may be
// out's own grey plane: each batch of rows is read before it is written.
void magnitude_spectrum(const double* image, ImageMatrix& out) {
  const std::uint32_t W = out.width, H = out.height;
  const std::uint32_t h = H / 2 + 1, w = W / 2 + 1;
  if (std::size_t{W} * H == 0) {
    out.allocate(W, H);
    out.writable_grey();
    out._is_pix_writeable = false;
    return;
  }

  // Every working buffer and plan before the output plane.
  Batch row_pairs(std::min(batch_pairs, (H + 1) / 2), W, Batch::Read::spectrum);
  Batch strip(std::min(strip_width, w), H, Batch::Read::magnitudes);
  auto magnitudes = suite::fftw_array<double>(std::size_t{strip.count} * H);
  out.allocate(W, H);
  double* plane = out.writable_grey().data();
  if (!image) image = plane;
  const std::uint32_t batch_rows = 2 * row_pairs.count;
  for (std::uint32_t y0 = 0; y0 < H; y0 += batch_rows) {
    const std::uint32_t rows = std::min(batch_rows, H - y0);
    load_row_pairs(image, W, y0, rows, row_pairs);
    row_pairs.execute();
    store_row_pairs(row_pairs, rows, plane + std::size_t{y0} * W, W);
  }

  gather_columns(plane, W, H, 0, strip);
  for (std::uint32_t u0 = 0; u0 < w; u0 += strip.count) {
    const std::uint32_t count = std::min(strip.count, w - u0);
    strip.execute();
    compute_magnitudes(strip, count, magnitudes.get());
    if (u0 + strip.count < w) gather_columns(plane, W, H, u0 + strip.count, strip);
    scatter_magnitudes(magnitudes.get(), count, u0, plane, W, H, h);
  }

  // A real image's transform is conjugate-symmetric: |F(x, y)| = |F(-x, -y)|.
  for (std::uint32_t y = h; y < H; ++y) {
    double* row = plane + std::size_t{y} * W;
    const double* mirror = plane + std::size_t{H - y} * W;
    row[0] = mirror[0];
    for (std::uint32_t x = 1; x < W; ++x) row[x] = mirror[W - x];
  }
  out.count_stats_later(count_spectrum_stats);
  out._is_pix_writeable = false;
}

}  // namespace

void FourierTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  announce();
  out.copy_metadata(in);
  magnitude_spectrum(in.grey_plane.data(), out);
}

void FourierTransform::execute_consuming(ImageMatrix& in, ImageMatrix& out) const {
  announce();
  out.copy_metadata(in);
  out.take_grey_plane(in);
  magnitude_spectrum(nullptr, out);
}
