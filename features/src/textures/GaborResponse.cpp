#include "textures/GaborResponse.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int K = gabor_kernel_size;
constexpr std::size_t pad = gabor_kernel_size - 1;  // zero rows and columns on every side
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
// Absolute allowance for products and sums that underflow (at most about
// 3000 of them, each off by at most 2^-1075).
constexpr double component_floor = 1e-300;
// Relative allowance for rounding in evaluating the bound itself.
constexpr double evaluation_slack = 1 + 1e-9;

// gamma(n) = n u / (1 - n u): the relative error bound of a sum of n
// rounded products, taken term by term in any order.
double gamma_of(double n) { return n * unit_roundoff / (1 - n * unit_roundoff); }

template <int L>
struct Lane {
  typedef double type __attribute__((vector_size(8 * L)));
};

#define GABOR_INLINE inline __attribute__((always_inline))

template <class V>
GABOR_INLINE void load(V& v, const double* p) {
  __builtin_memcpy(&v, p, sizeof v);
}

template <class V>
GABOR_INLINE void store(double* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// L consecutive outputs of one row of the full convolution, at full
// coordinates (Y, X .. X + L - 1).
struct Chunk {
  std::uint32_t Y, X;
};

struct SumInputs {
  const double* padded;
  std::size_t stride;
  const double* kernel_re;
  const double* kernel_im;
};

// out(Y, X) = sum over a = 0 .. 37, then b = 0 .. 37, of K(a, b) * I(Y - a, X - b),
// real and imaginary parts apart, in exactly that order for every lane.
// Terms outside the image read the zero padding: each adds +0 or -0 to a
// sum that started at +0 and so can never be -0, which leaves the sum as
// it is, just as if the term were skipped.
template <int L>
GABOR_INLINE void sum_chunk_group(const SumInputs& in, const Chunk* c, double* re, double* im) {
  using V = typename Lane<L>::type;
  V r0{}, r1{}, r2{}, r3{}, i0{}, i1{}, i2{}, i3{};
  for (std::size_t a = 0; a < K; ++a) {
    const double* p0 = in.padded + (c[0].Y + pad - a) * in.stride + c[0].X + pad;
    const double* p1 = in.padded + (c[1].Y + pad - a) * in.stride + c[1].X + pad;
    const double* p2 = in.padded + (c[2].Y + pad - a) * in.stride + c[2].X + pad;
    const double* p3 = in.padded + (c[3].Y + pad - a) * in.stride + c[3].X + pad;
    const double* kr_row = in.kernel_re + a * K;
    const double* ki_row = in.kernel_im + a * K;
    for (std::size_t b = 0; b < K; ++b) {
      const double kr = kr_row[b], ki = ki_row[b];
      V q;
      load(q, p0 - b);
      r0 += kr * q;
      i0 += ki * q;
      load(q, p1 - b);
      r1 += kr * q;
      i1 += ki * q;
      load(q, p2 - b);
      r2 += kr * q;
      i2 += ki * q;
      load(q, p3 - b);
      r3 += kr * q;
      i3 += ki * q;
    }
  }
  store(re, r0);
  store(re + L, r1);
  store(re + 2 * L, r2);
  store(re + 3 * L, r3);
  store(im, i0);
  store(im + L, i1);
  store(im + 2 * L, i2);
  store(im + 3 * L, i3);
}

// n_groups groups of four chunks; re and im receive 4 L values per group.
template <int L>
GABOR_INLINE void sum_chunks(const SumInputs& in, const Chunk* chunks, std::size_t n_groups, double* re,
                             double* im) {
  for (std::size_t g = 0; g < n_groups; ++g)
    sum_chunk_group<L>(in, chunks + g * group, re + g * group * L, im + g * group * L);
}

__attribute__((target("avx512f"))) void sum_chunks_8(const SumInputs& in, const Chunk* chunks, std::size_t n,
                                                     double* re, double* im) {
  sum_chunks<8>(in, chunks, n, re, im);
}

__attribute__((target("avx2"))) void sum_chunks_4(const SumInputs& in, const Chunk* chunks, std::size_t n,
                                                  double* re, double* im) {
  sum_chunks<4>(in, chunks, n, re, im);
}

void sum_chunks_2(const SumInputs& in, const Chunk* chunks, std::size_t n, double* re, double* im) {
  sum_chunks<2>(in, chunks, n, re, im);
}

void sum_chunks_with(GaborLanes lanes, const SumInputs& in, const Chunk* chunks, std::size_t n, double* re,
                     double* im) {
  switch (lanes) {
    case GaborLanes::eight:
      return sum_chunks_8(in, chunks, n, re, im);
    case GaborLanes::four:
      return sum_chunks_4(in, chunks, n, re, im);
    case GaborLanes::two:
      return sum_chunks_2(in, chunks, n, re, im);
  }
}

// Runs the chunks in batches; done(chunk, re, im) receives the L sums of each.
template <class Done>
void for_each_chunk_sum(GaborLanes lanes, const SumInputs& in, std::vector<Chunk>& chunks, Done done) {
  if (chunks.empty()) return;
  const std::size_t L = static_cast<std::size_t>(lanes);
  const std::size_t n = chunks.size();
  // A short last group repeats the last chunk; the repeats are not reported.
  chunks.resize((n + group - 1) / group * group, chunks.back());
  constexpr std::size_t batch_groups = 64;
  std::vector<double> re(batch_groups * group * L), im(batch_groups * group * L);
  for (std::size_t first = 0; first < n; first += batch_groups * group) {
    const std::size_t groups = std::min(batch_groups, (chunks.size() - first) / group);
    sum_chunks_with(lanes, in, chunks.data() + first, groups, re.data(), im.data());
    for (std::size_t k = 0; k < groups * group && first + k < n; ++k)
      done(chunks[first + k], re.data() + k * L, im.data() + k * L);
  }
}

// The separable estimate of one central row y: first the kernel's column
// factor down the rows, V(c) = sum_a column(a) * I(y + 19 - a, c), then the
// row weights along it, t(x) = sum_b weight(b) * V(x + 19 - b). Its rounding
// is bounded in set_kernel, whatever the order of the sums.
struct EstimateInputs {
  const double* padded;
  std::size_t stride;
  const double* column_re;
  const double* column_im;
  const double* row_weight;
  std::size_t n_columns;  // of V, a multiple of 4 L
  std::size_t n_outputs;  // of t, a multiple of 4 L
};

template <int L>
GABOR_INLINE void estimate_row(const EstimateInputs& in, std::size_t y, double* v_re, double* v_im,
                               double* t_re, double* t_im) {
  using V = typename Lane<L>::type;
  // V(c) for c = i - 19, i = 0 .. n_columns - 1, from padded column i + 18.
  for (std::size_t i = 0; i < in.n_columns; i += group * L) {
    V r0{}, r1{}, r2{}, r3{}, i0{}, i1{}, i2{}, i3{};
    for (std::size_t a = 0; a < K; ++a) {
      const double* p = in.padded + (y + centre + pad - a) * in.stride + i + pad - centre;
      const double ur = in.column_re[a], ui = in.column_im[a];
      V q;
      load(q, p);
      r0 += ur * q;
      i0 += ui * q;
      load(q, p + L);
      r1 += ur * q;
      i1 += ui * q;
      load(q, p + 2 * L);
      r2 += ur * q;
      i2 += ui * q;
      load(q, p + 3 * L);
      r3 += ur * q;
      i3 += ui * q;
    }
    store(v_re + i, r0);
    store(v_re + i + L, r1);
    store(v_re + i + 2 * L, r2);
    store(v_re + i + 3 * L, r3);
    store(v_im + i, i0);
    store(v_im + i + L, i1);
    store(v_im + i + 2 * L, i2);
    store(v_im + i + 3 * L, i3);
  }
  // t(x) reads V(x + 19 - b), stored at index x + 38 - b.
  for (std::size_t x = 0; x < in.n_outputs; x += 2 * L) {
    V r0{}, r1{}, i0{}, i1{};
    for (std::size_t b = 0; b < K; ++b) {
      const double w = in.row_weight[b];
      const std::size_t at = x + 2 * centre - b;
      V q;
      load(q, v_re + at);
      r0 += w * q;
      load(q, v_re + at + L);
      r1 += w * q;
      load(q, v_im + at);
      i0 += w * q;
      load(q, v_im + at + L);
      i1 += w * q;
    }
    store(t_re + x, r0);
    store(t_re + x + L, r1);
    store(t_im + x, i0);
    store(t_im + x + L, i1);
  }
}

struct RowBuffers {
  std::vector<double> v_re, v_im, t_re, t_im;
};

template <int L>
GABOR_INLINE void estimate_all(const EstimateInputs& in, std::uint32_t W, std::uint32_t H, RowBuffers& rows,
                               double* estimates) {
  for (std::size_t y = 0; y < H; ++y) {
    estimate_row<L>(in, y, rows.v_re.data(), rows.v_im.data(), rows.t_re.data(), rows.t_im.data());
    double* out = estimates + y * W;
    for (std::size_t x = 0; x < W; ++x) {
      const double re = rows.t_re[x], im = rows.t_im[x];
      out[x] = std::sqrt(re * re + im * im);
    }
  }
}

__attribute__((target("avx512f"))) void estimate_all_8(const EstimateInputs& in, std::uint32_t W,
                                                       std::uint32_t H, RowBuffers& rows, double* estimates) {
  estimate_all<8>(in, W, H, rows, estimates);
}

__attribute__((target("avx2"))) void estimate_all_4(const EstimateInputs& in, std::uint32_t W,
                                                    std::uint32_t H, RowBuffers& rows, double* estimates) {
  estimate_all<4>(in, W, H, rows, estimates);
}

void estimate_all_2(const EstimateInputs& in, std::uint32_t W, std::uint32_t H, RowBuffers& rows,
                    double* estimates) {
  estimate_all<2>(in, W, H, rows, estimates);
}

std::size_t round_up(std::size_t n, std::size_t m) { return (n + m - 1) / m * m; }

double magnitude(double re, double im) { return std::sqrt(re * re + im * im); }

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

GaborResponse::GaborResponse(const double* pixels, std::uint32_t W, std::uint32_t H, GaborLanes lanes)
    : W_(W), H_(H), lanes_(lanes), stride_(std::size_t{W} + 2 * pad + stride_slack) {
  padded_.assign((std::size_t{H} + 2 * pad) * stride_, 0.0);
  for (std::size_t r = 0; r < H; ++r) {
    const double* src = pixels + r * W;
    std::copy(src, src + W, padded_.data() + (r + pad) * stride_ + pad);
    for (std::size_t c = 0; c < W; ++c) {
      const double v = src[c];
      if (!std::isfinite(v)) estimable_ = false;
      peak_ = std::max(peak_, std::fabs(v));
    }
  }
  if (!(peak_ <= largest_estimable_pixel)) estimable_ = false;
  find_constant_windows();
}

// The window of pixel (y, x) covers the padded rows y + 19 .. y + 56 and
// columns x + 19 .. x + 56. One pass down the padded rows: the length of
// the run of equal values ending at each column tells whether a row's
// stretch of the window is constant, and a run count per column of such
// stretches with one value tells whether the whole window is.
void GaborResponse::find_constant_windows() {
  constexpr std::size_t side = gabor_kernel_size;
  constexpr std::size_t last = pad + centre;  // offset of the window's last row and column
  constant_window_.assign(std::size_t{W_} * H_, 0);
  if (W_ == 0 || H_ == 0) return;
  const std::size_t row_length = std::size_t{W_} + 2 * pad;
  std::vector<std::uint32_t> row_run(row_length), column_run(W_, 0);
  std::vector<double> column_value(W_, 0.0);
  for (std::size_t r = 0; r < std::size_t{H_} + last; ++r) {
    const double* row = padded_.data() + r * stride_;
    row_run[0] = 1;
    for (std::size_t q = 1; q < row_length; ++q) row_run[q] = row[q] == row[q - 1] ? row_run[q - 1] + 1 : 1;
    for (std::size_t x = 0; x < W_; ++x) {
      const double v = row[x + last];
      if (row_run[x + last] < side) {
        column_run[x] = 0;
      } else {
        column_run[x] = column_run[x] > 0 && column_value[x] == v ? column_run[x] + 1 : 1;
        column_value[x] = v;
      }
    }
    if (r >= last) {
      std::uint8_t* flags = constant_window_.data() + (r - last) * W_;
      for (std::size_t x = 0; x < W_; ++x) flags[x] = column_run[x] >= side;
    }
  }
}

double GaborResponse::window_value(std::size_t pixel) const {
  const std::size_t y = pixel / W_, x = pixel % W_;
  return padded_[(y + pad + centre) * stride_ + x + pad + centre];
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
// kernel's centre column and weight its centre row divided by the centre.
// For the real part (the imaginary one alike), with P the largest |pixel|:
//   exact sums s:  |s - sum K I| <= gamma(1444) P sum |K|          (1444 rounded products)
//   estimate t:    |t - sum A I| <= (2 gamma(38) + gamma(38)^2) P sum|column| sum|weight|
//                                   (two passes of 38 rounded products each)
//   model:         |sum (K - A) I| <= P sum |K - A|, and
//                  |K - A| <= |K - fl(column * weight)| + u |column| |weight|.
// Underflowing products and sums add at most about 3000 * 2^-1075 in all.
// The magnitudes then differ by at most the sum D of the two component
// bounds, plus their own rounding (below 3u each, relative) and, for
// squares that underflow, 2^-537 each; error_bound adds those and the
// rounding of estimate -/+ bound.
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

  double kernel_re_sum = 0, kernel_im_sum = 0, column_re_sum = 0, column_im_sum = 0, weight_sum = 0;
  double model_re = 0, model_im = 0;
  for (std::size_t a = 0; a < K; ++a) {
    column_re_sum += std::fabs(column_re_[a]);
    column_im_sum += std::fabs(column_im_[a]);
    for (std::size_t b = 0; b < K; ++b) {
      const std::size_t i = a * K + b;
      kernel_re_sum += std::fabs(kernel_re_[i]);
      kernel_im_sum += std::fabs(kernel_im_[i]);
      model_re += std::fabs(kernel_re_[i] - column_re_[a] * row_weight_[b]);
      model_im += std::fabs(kernel_im_[i] - column_im_[a] * row_weight_[b]);
    }
  }
  for (std::size_t b = 0; b < K; ++b) weight_sum += std::fabs(row_weight_[b]);

  const double exact_rounding = gamma_of(K * K);
  const double estimate_rounding = gamma_of(2 * K + 4) + 2 * unit_roundoff;
  const double re_bound =
      kernel_re_sum * exact_rounding + column_re_sum * weight_sum * estimate_rounding + model_re;
  const double im_bound =
      kernel_im_sum * exact_rounding + column_im_sum * weight_sum * estimate_rounding + model_im;
  component_bound_ = peak_ * (re_bound + im_bound) * evaluation_slack + 2 * component_floor;
  if (!std::isfinite(component_bound_)) estimable_ = false;
}

void GaborResponse::full_convolution(std::complex<double>* out) const {
  const std::size_t L = static_cast<std::size_t>(lanes_);
  const std::size_t out_w = std::size_t{W_} + pad, out_h = std::size_t{H_} + pad;
  const SumInputs in{padded_.data(), stride_, kernel_re_.data(), kernel_im_.data()};
  std::vector<Chunk> chunks;
  for (std::size_t Y = 0; Y < out_h; ++Y) {
    chunks.clear();
    for (std::size_t X = 0; X < out_w; X += L)
      chunks.push_back({static_cast<std::uint32_t>(Y), static_cast<std::uint32_t>(X)});
    for_each_chunk_sum(lanes_, in, chunks, [&](const Chunk& c, const double* re, const double* im) {
      for (std::size_t l = 0; l < L && c.X + l < out_w; ++l) out[c.Y * out_w + c.X + l] = {re[l], im[l]};
    });
  }
}

void GaborResponse::exact_magnitudes(double* magnitudes) const {
  const std::size_t L = static_cast<std::size_t>(lanes_);
  const SumInputs in{padded_.data(), stride_, kernel_re_.data(), kernel_im_.data()};
  std::vector<Chunk> chunks;
  for (std::size_t y = 0; y < H_; ++y) {
    chunks.clear();
    for (std::size_t x = 0; x < W_; x += L)
      chunks.push_back({static_cast<std::uint32_t>(y + centre), static_cast<std::uint32_t>(x + centre)});
    for_each_chunk_sum(lanes_, in, chunks, [&](const Chunk& c, const double* re, const double* im) {
      const std::size_t x0 = c.X - centre;
      for (std::size_t l = 0; l < L && x0 + l < W_; ++l)
        magnitudes[y * W_ + x0 + l] = magnitude(re[l], im[l]);
    });
  }
}

void GaborResponse::exact_magnitudes_at(const std::vector<std::uint32_t>& pixels, double* magnitudes,
                                        std::vector<std::uint8_t>& exact) const {
  const std::size_t L = static_cast<std::size_t>(lanes_);
  const SumInputs in{padded_.data(), stride_, kernel_re_.data(), kernel_im_.data()};
  std::vector<Chunk> chunks;
  for (const std::uint32_t p : pixels) {
    const std::uint32_t y = p / W_, x = p % W_;
    const Chunk c{static_cast<std::uint32_t>(y + centre), static_cast<std::uint32_t>(x / L * L + centre)};
    if (chunks.empty() || chunks.back().Y != c.Y || chunks.back().X != c.X) chunks.push_back(c);
  }
  for_each_chunk_sum(lanes_, in, chunks, [&](const Chunk& c, const double* re, const double* im) {
    const std::size_t y = c.Y - centre, x0 = c.X - centre;
    for (std::size_t l = 0; l < L && x0 + l < W_; ++l) {
      magnitudes[y * W_ + x0 + l] = magnitude(re[l], im[l]);
      exact[y * W_ + x0 + l] = 1;
    }
  });
}

void GaborResponse::estimated_magnitudes(double* estimates) const {
  const std::size_t L = static_cast<std::size_t>(lanes_);
  const std::size_t n_outputs = round_up(std::max<std::size_t>(W_, 1), group * L);
  const std::size_t n_columns = round_up(n_outputs + 2 * centre, group * L);
  RowBuffers rows{std::vector<double>(n_columns), std::vector<double>(n_columns),
                  std::vector<double>(n_outputs), std::vector<double>(n_outputs)};
  const EstimateInputs in{padded_.data(),     stride_,   column_re_.data(), column_im_.data(),
                          row_weight_.data(), n_columns, n_outputs};
  switch (lanes_) {
    case GaborLanes::eight:
      return estimate_all_8(in, W_, H_, rows, estimates);
    case GaborLanes::four:
      return estimate_all_4(in, W_, H_, rows, estimates);
    case GaborLanes::two:
      return estimate_all_2(in, W_, H_, rows, estimates);
  }
}
