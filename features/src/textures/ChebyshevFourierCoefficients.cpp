// Reference in the tests: features/tests/chebyshev_test.cpp, literal_chebyshev_fourier_magnitudes.
#include "textures/ChebyshevFourierCoefficients.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ChebyshevTransform.h"
#include "cmatrix.h"
#include "kernels/lanes.h"

namespace {

constexpr std::uint32_t largest_unreduced_pixels = 90000;
constexpr double reduced_side = 300.0;  // pixels on the longer scaled side
constexpr std::uint32_t smallest_side = 2;
constexpr std::uint32_t largest_harmonic = 11;  // N: harmonics -N .. N, radial orders 0 .. 2N
constexpr double zero_harmonic_weight = 0.5;
constexpr double zero_order_value = 0.5;
constexpr std::size_t bin_count = 32;
constexpr double initial_minimum = 1e201;
constexpr double initial_maximum = -1e201;

constexpr std::uint64_t fibonacci_hash_multiplier = 0x9E3779B97F4A7C15ull;  // 2^64 / golden ratio

// The 2N + 1 <= 23 radial orders of one harmonic, padded to a whole number
// of vectors of two or four lanes.
constexpr std::size_t order_stride = 24;

// Large images are reduced by area averaging so that no side exceeds 300
// pixels. The reduction reads the pixels from the image itself, so its
// working copy needs only the metadata.
bool reduced(const ImageMatrix& image) { return image.width * image.height > largest_unreduced_pixels; }

double reduction_ratio(const ImageMatrix& image) {
  return std::min(reduced_side / image.width, reduced_side / image.height);
}

const ImageMatrix& working_image(const ImageMatrix& image, ImageMatrix& reduction) {
  if (!reduced(image)) return image;
  const double ratio = reduction_ratio(image);
  reduction.copy_metadata(image);
  reduction.scale_down(image, ratio, ratio);
  return reduction;
}

// Whether the working image has a side below smallest_side, told from the
// sides alone: a reduction has each side times the ratio, truncated. A
// thin image reduces to nothing, and averaging its long side in windows
// of thousands of pixels would take seconds for it.
bool working_image_too_thin(const ImageMatrix& image) {
  const auto side = [&](std::uint32_t n) {
    return reduced(image) ? static_cast<std::uint32_t>(n * reduction_ratio(image)) : n;
  };
  return side(image.width) < smallest_side || side(image.height) < smallest_side;
}

// The polynomial values of every distinct radius, computed once: the grid
// is symmetric, so that many pixels share their radius exactly (about one in
// six is new on a 300 x 300 image), and equal radii give equal values.
// Rows of order_stride doubles, zero past the last order.
class RadialTable {
 public:
  RadialTable(std::size_t most_radii, std::uint32_t orders) : orders_(orders) {
    std::size_t capacity = 1;
    unsigned bits = 0;
    while (capacity < 2 * most_radii) {
      capacity *= 2;
      ++bits;
    }
    shift_ = 64 - bits;
    keys_.assign(capacity, 0);
    rows_.assign(capacity, empty);
  }

  std::uint32_t row_of(double rho) {
    std::uint64_t key;
    std::memcpy(&key, &rho, sizeof key);
    const std::size_t mask = keys_.size() - 1;
    // Fibonacci hashing of the bit pattern, linear probing.
    for (std::size_t i = shift_ == 64 ? 0 : (key * fibonacci_hash_multiplier) >> shift_;;
         i = (i + 1) & mask) {
      if (rows_[i] == empty) {
        keys_[i] = key;
        rows_[i] = add_row(rho);
        return rows_[i];
      }
      if (keys_[i] == key) return rows_[i];
    }
  }

  const double* row(std::uint32_t r) const { return values_.data() + std::size_t{r} * order_stride; }

  // Gives up the lookup of radii, once every radius has its row.
  void release_lookup() {
    std::vector<std::uint64_t>().swap(keys_);
    std::vector<std::uint32_t>().swap(rows_);
  }

 private:
  static constexpr std::uint32_t empty = UINT32_MAX;

  std::uint32_t add_row(double rho) {
    const auto r = static_cast<std::uint32_t>(values_.size() / order_stride);
    values_.resize(values_.size() + order_stride, 0.0);
    chebyshev_values(2 * rho - 1, orders_, values_.data() + std::size_t{r} * order_stride);
    return r;
  }

  std::uint32_t orders_;
  unsigned shift_ = 64;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> rows_;
  std::vector<double> values_;
};

struct InsidePixel {
  std::size_t offset;  // in the plane, row after row
  double theta;
  std::uint32_t row;
  std::uint32_t radial;  // row of the radial table
};

// The pixels strictly inside the unit ellipse of a W x H image, column after
// column and row after row within a column: x = (2 / (W - 1)) c - 1,
// y = (2 / (H - 1)) r - 1, rho = sqrt(x^2 + y^2), theta = -atan2(y, x).
struct InsidePixels {
  std::vector<InsidePixel> pixels;
  std::vector<std::size_t> column_end;  // the pixels of column c end before column_end[c]
};

InsidePixels inside_pixels(std::uint32_t W, std::uint32_t H, RadialTable& radial) {
  const double sx = 2.0 / (W - 1), sy = 2.0 / (H - 1);
  std::vector<double> ys(H);
  for (std::uint32_t r = 0; r < H; ++r) ys[r] = sy * r - 1;
  InsidePixels inside;
  inside.column_end.reserve(W);
  for (std::uint32_t c = 0; c < W; ++c) {
    const double x = sx * c - 1;
    for (std::uint32_t r = 0; r < H; ++r) {
      const double y = ys[r];
      const double rho = std::sqrt(x * x + y * y);
      if (rho < 1)
        inside.pixels.push_back({std::size_t{r} * W + c, -std::atan2(y, x), r, radial.row_of(rho)});
    }
    inside.column_end.push_back(inside.pixels.size());
  }
  return inside;
}

// cos(l theta) a and sin(-l theta) a for the harmonics l = k = 0 .. N, with
// a = 0.5 for l = 0 and 1 otherwise.
void harmonic_weights(double theta, std::uint32_t N, double* cos_weight, double* sin_weight) {
  const double zero_angle = 0.0 * theta;
  cos_weight[0] = std::cos(zero_angle) * zero_harmonic_weight;
  sin_weight[0] = std::sin(zero_angle) * zero_harmonic_weight;
  for (std::uint32_t k = 1; k <= N; ++k) {
    const int l = static_cast<int>(k);
    cos_weight[k] = std::cos(l * theta);
    sin_weight[k] = std::sin(-l * theta);
  }
}

bool same_bits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// The harmonic weights of one column's pixels, N + 1 of each kind per pixel.
// Rows r and H - 1 - r often lie mirrored to the last bit (theta of one is
// exactly -theta of the other); the later one then takes the earlier one's
// cosines and negated sines, which are its own by the symmetry of glibc's cos
// and sin.
class ColumnWeights {
 public:
  ColumnWeights(std::uint32_t H, std::uint32_t N) : H_(H), stride_(N + 1), N_(N), slot_of_row_(H, none) {}

  void fill(const InsidePixel* px, std::size_t count) {
    cos_.resize(count * stride_);
    sin_.resize(count * stride_);
    for (std::size_t i = 0; i < count; ++i) slot_of_row_[px[i].row] = i;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t mirror_row = H_ - 1 - px[i].row;
      const std::size_t j = mirror_row < px[i].row ? slot_of_row_[mirror_row] : none;
      if (j != none && same_bits(px[i].theta, -px[j].theta)) {
        for (std::size_t k = 0; k < stride_; ++k) {
          cos_[i * stride_ + k] = cos_[j * stride_ + k];
          sin_[i * stride_ + k] = -sin_[j * stride_ + k];
        }
      } else {
        harmonic_weights(px[i].theta, N_, &cos_[i * stride_], &sin_[i * stride_]);
      }
    }
    for (std::size_t i = 0; i < count; ++i) slot_of_row_[px[i].row] = none;
  }

  const std::vector<double>& cos_weights() const { return cos_; }
  const std::vector<double>& sin_weights() const { return sin_; }

 private:
  static constexpr std::size_t none = SIZE_MAX;
  std::uint32_t H_;
  std::size_t stride_;
  std::uint32_t N_;
  std::vector<std::size_t> slot_of_row_;
  std::vector<double> cos_, sin_;
};

// What the expansion needs of the working image's size alone: the pixels
// inside the ellipse with their angles and radial rows, and the harmonic
// weights of each, N + 1 of a kind per pixel in the pixels' order. Every
// image of that size shares them.
struct EllipseGeometry {
  EllipseGeometry(std::uint32_t w, std::uint32_t h, std::uint32_t n)
      : W(w), H(h), N(n), radial(std::size_t{w} * h, 2 * n + 1), inside(inside_pixels(w, h, radial)) {
    radial.release_lookup();
    ColumnWeights column(H, N);
    const std::size_t stride = N + 1;
    cos_weights.reserve(inside.pixels.size() * stride);
    sin_weights.reserve(inside.pixels.size() * stride);
    std::size_t begin = 0;
    for (const std::size_t end : inside.column_end) {
      column.fill(inside.pixels.data() + begin, end - begin);
      const std::size_t n_weights = (end - begin) * stride;
      cos_weights.insert(cos_weights.end(), column.cos_weights().begin(),
                         column.cos_weights().begin() + n_weights);
      sin_weights.insert(sin_weights.end(), column.sin_weights().begin(),
                         column.sin_weights().begin() + n_weights);
      begin = end;
    }
  }

  std::uint32_t W, H, N;
  RadialTable radial;
  InsidePixels inside;
  std::vector<double> cos_weights, sin_weights;
};

// The geometry of the last size asked for is kept (under 20 MB at the
// largest working sizes, 300 x 300 or 90000 pixels), so that the images of
// a set, which mostly share their size, compute the angles, radii and
// harmonics once.
std::shared_ptr<const EllipseGeometry> geometry_of(std::uint32_t W, std::uint32_t H, std::uint32_t N) {
  static std::mutex guard;
  static std::shared_ptr<const EllipseGeometry> last;
  {
    const std::lock_guard<std::mutex> lock(guard);
    if (last && last->W == W && last->H == H && last->N == N) return last;
  }
  auto geometry = std::make_shared<const EllipseGeometry>(W, H, N);
  const std::lock_guard<std::mutex> lock(guard);
  last = geometry;
  return geometry;
}

// Re[k][m] += ((cos(l theta) a) T[m]) I and Im[k][m] += ((sin(-l theta) a) T[m]) I
// for l = k >= 0, the pixels in their recorded order; P pixels per load and
// store of the accumulators, each adding in turn, and the lanes over the
// radial orders m. The weights of pixel q start at q * (N + 1).
template <class Vec, int P>
[[gnu::always_inline]] inline void add_pixels(const InsidePixel* px, const double* plane,
                                              const double* cos_weights, const double* sin_weights,
                                              const RadialTable& radial, std::uint32_t N, double* re,
                                              double* im) {
  constexpr std::size_t L = sizeof(Vec) / sizeof(double);
  const std::size_t vectors = (2 * N + 1 + L - 1) / L;
  const double* cos_weight[P];
  const double* sin_weight[P];
  for (int q = 0; q < P; ++q) {
    cos_weight[q] = cos_weights + std::size_t(q) * (N + 1);
    sin_weight[q] = sin_weights + std::size_t(q) * (N + 1);
  }
  for (std::size_t v = 0; v < vectors; ++v) {
    Vec T[P];
    double I[P];
#pragma GCC unroll 4
    for (int q = 0; q < P; ++q) {
      __builtin_memcpy(&T[q], radial.row(px[q].radial) + v * L, sizeof(Vec));
      I[q] = plane[px[q].offset];
    }
    for (std::uint32_t k = 0; k <= N; ++k) {
      double* pr = re + k * order_stride + v * L;
      double* pi = im + k * order_stride + v * L;
      Vec r, i;
      __builtin_memcpy(&r, pr, sizeof(Vec));
      __builtin_memcpy(&i, pi, sizeof(Vec));
#pragma GCC unroll 4
      for (int q = 0; q < P; ++q) {
        r += (cos_weight[q][k] * T[q]) * I[q];
        i += (sin_weight[q][k] * T[q]) * I[q];
      }
      __builtin_memcpy(pr, &r, sizeof(Vec));
      __builtin_memcpy(pi, &i, sizeof(Vec));
    }
  }
}

constexpr int pixels_per_pass = 2;

template <class Vec>
[[gnu::always_inline]] inline void accumulate(const EllipseGeometry& g, const double* plane, double* re,
                                              double* im) {
  const std::size_t stride = g.N + 1;
  const InsidePixel* px = g.inside.pixels.data();
  const double* cos_weights = g.cos_weights.data();
  const double* sin_weights = g.sin_weights.data();
  // Columns were passed pixels_per_pass at a time, a last odd pixel alone.
  std::size_t begin = 0;
  for (const std::size_t end : g.inside.column_end) {
    std::size_t i = begin;
    for (; i + pixels_per_pass <= end; i += pixels_per_pass)
      add_pixels<Vec, pixels_per_pass>(px + i, plane, cos_weights + i * stride, sin_weights + i * stride,
                                       g.radial, g.N, re, im);
    for (; i < end; ++i)
      add_pixels<Vec, 1>(px + i, plane, cos_weights + i * stride, sin_weights + i * stride, g.radial, g.N, re,
                         im);
    begin = end;
  }
}

void accumulate_two_lanes(const EllipseGeometry& g, const double* plane, double* re, double* im) {
  accumulate<lanes2>(g, plane, re, im);
}

// AVX2 without FMA rounds every lane as the two-lane code does.
[[gnu::target("avx2")]] void accumulate_four_lanes(const EllipseGeometry& g, const double* plane, double* re,
                                                   double* im) {
  accumulate<lanes4>(g, plane, re, im);
}

}  // namespace

void chebyshev_values(double x, std::uint32_t count, double* values) {
  if (x > 1) x = 1;
  if (x < -1) x = -1;
  const double a = std::acos(x);
  for (std::uint32_t i = 1; i < count; ++i) values[i] = std::cos(i * a);
  if (count > 0) values[0] = zero_order_value;
}

void magnitude_histogram(const double* magnitudes, std::size_t count, double* values) {
  double lo = initial_minimum, hi = initial_maximum;
  for (std::size_t i = 0; i < count; ++i) {
    if (magnitudes[i] < lo) lo = magnitudes[i];
    if (magnitudes[i] > hi) hi = magnitudes[i];
  }
  std::fill_n(values, bin_count, 0.0);
  if (lo == hi) return;
  for (std::size_t i = 0; i < count; ++i) {
    const double B = magnitudes[i];
    if (std::isnan(B)) continue;
    if (B == hi) {
      values[bin_count - 1] += 1;
      continue;
    }
    // Below the maximum, yet the quotient can round to exactly 1.
    const double k = std::trunc((B - lo) / (hi - lo) * bin_count);
    values[static_cast<std::size_t>(std::clamp(k, 0.0, double(bin_count - 1)))] += 1;
  }
}

std::vector<double> chebyshev_fourier_magnitudes(const ImageMatrix& image, ChebyshevLanes lanes) {
  if (working_image_too_thin(image)) return {};
  ImageMatrix reduction;
  const ImageMatrix& work = working_image(image, reduction);
  const std::uint32_t W = work.width, H = work.height;
  const std::uint32_t N = std::min(largest_harmonic, (std::min(W, H) - 1) / 2);
  const std::uint32_t M = 2 * N + 1;

  const std::shared_ptr<const EllipseGeometry> geometry = geometry_of(W, H, N);
  // The harmonics l = 0 .. N only. Those of -l have the same terms for the
  // real part and negated ones for the imaginary part, since glibc's cos is
  // even and its sin odd to the last bit (both work on |x| and restore the
  // sign) and (-l) theta = -(l theta) exactly: their sums, and so their
  // magnitudes, are the same.
  std::vector<double> re((N + 1) * order_stride, 0.0), im((N + 1) * order_stride, 0.0);
  const double* plane = work.grey_plane.data();
  if (lanes != ChebyshevLanes::two && chebyshev_four_lanes_available()) {
    accumulate_four_lanes(*geometry, plane, re.data(), im.data());
  } else {
    accumulate_two_lanes(*geometry, plane, re.data(), im.data());
  }

  std::vector<double> magnitudes(std::size_t{M} * M);
  for (std::uint32_t h = 0; h < M; ++h) {
    const std::uint32_t k = h < N ? N - h : h - N;
    for (std::uint32_t m = 0; m < M; ++m) {
      const double a = re[k * order_stride + m], b = im[k * order_stride + m];
      magnitudes[std::size_t{h} * M + m] = std::sqrt(a * a + b * b);
    }
  }
  return magnitudes;
}

void chebyshev_fourier_histogram(const ImageMatrix& image, double* values, ChebyshevLanes lanes) {
  const std::vector<double> magnitudes = chebyshev_fourier_magnitudes(image, lanes);
  magnitude_histogram(magnitudes.data(), magnitudes.size(), values);
}

std::vector<double> ChebyshevFourierCoefficients::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  chebyshev_fourier_histogram(image, result.data());
  return result;
}
