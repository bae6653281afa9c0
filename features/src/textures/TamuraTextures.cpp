// Reference in the tests: features/tests/tamura_test.cpp, literal_tamura (docs/design.md).
#include "TamuraTextures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "cmatrix.h"
#include "statistics/RunningMoments.h"

namespace {

constexpr int coarseness_levels = 7;  // windows of 2, 4, ..., 128 pixels
constexpr std::uint16_t coarseness_bins = 3;
constexpr std::int64_t coarseness_margin = 32;  // D = (H - 32) * (W - 32)
constexpr std::uint16_t direction_bins = 125;
constexpr double gradient_threshold = 0.0001;
constexpr double angle_offset = 1.5717963267948964;  // as used, not pi/2
constexpr double direction_log_offset = 1e-7;
constexpr double flat_contrast_sigma = 2.220446049250313e-16;
constexpr double kurtosis_root = 0.25;
constexpr double sigma_power = 4;
// The kernels as used (not the Sobel pair), row 0 on top.
constexpr double KH[3][3] = {{-1, 2, 1}, {-2, 0, 2}, {-1, -2, -1}};
constexpr double KV[3][3] = {{1, 0, 0}, {0, 0, 0}, {-1, 0, 0}};

constexpr double float_range = 3.4028234663852886e38;

template <class T>
std::unique_ptr<T[]> uninitialised(std::size_t n) {
  return std::unique_ptr<T[]>(new T[n]);
}

// t = (v - min) / max: divided by the maximum, not by the range.
struct Normalisation {
  double min = 0, max = 0;
  double operator()(double v) const { return (v - min) / max; }
};

Normalisation normalisation_of(const ImageMatrix& image) {
  RunningStats stats;
  image.fetch_stats(stats);
  return {stats.min, stats.max};
}

// The extremes a RunningStats would hold after the same pushes.
struct Extremes {
  double min = std::numeric_limits<double>::max();
  double max = -std::numeric_limits<double>::max();
  void add(double x) {
    if (std::isnan(x) || x > float_range || x < -float_range) return;
    if (x > max) max = x;
    if (x < min) min = x;
  }
};

// The bin rule of ImageMatrix::grey_histogram with the range of the values'
// own extremes: truncated toward zero, and whatever falls outside the bins
// (NaN included) goes to the last one.
struct HistogramScale {
  double lo = 0, scale = 0;
  std::uint16_t bins = 0;
  HistogramScale(const Extremes& range, std::uint16_t n_bins)
      : lo(range.min),
        scale(range.max - range.min > 0 ? n_bins / (range.max - range.min) : 0),
        bins(n_bins) {}
  std::uint32_t bin(double v) const {
    const double k = std::trunc((v - lo) * scale);
    if (k >= 0 && k < bins) return static_cast<std::uint32_t>(k);
    return bins - 1u;
  }
};

// ---- Coarseness -----------------------------------------------------------

// The integral image with a zero row above and a zero column to the left:
// element (y + 1, x + 1) holds S[y][x], so the terms at index -1 read 0.
struct IntegralImage {
  std::size_t W, H, stride;
  std::unique_ptr<double[]> S;
  const double* row(std::int64_t y) const { return S.get() + static_cast<std::size_t>(y + 1) * stride + 1; }
};

// S[y][x] = I(y, x) + S[y][x - 1] + S[y - 1][x] - S[y - 1][x - 1], with I the
// normalised image (computed here, so that coarseness needs no copy of it).
IntegralImage integral_image(const ImageMatrix& image, const Normalisation& normalised) {
  const std::size_t W = image.width, H = image.height, stride = W + 1;
  IntegralImage I{W, H, stride, uninitialised<double>((H + 1) * stride)};
  double* S = I.S.get();
  std::fill_n(S, stride, 0.0);
  const double* v = image.grey_plane.data();
  for (std::size_t y = 0; y < H; ++y) {
    const double* above = S + y * stride;
    double* here = S + (y + 1) * stride;
    here[0] = 0.0;
    for (std::size_t x = 0; x < W; ++x) {
      here[x + 1] = normalised(v[y * W + x]) + here[x] + above[x + 1] - above[x];
    }
  }
  return I;
}

// window_mean for every pixel at one level: the mean over the window of
// size 2h whose top left corner is h up and h to the left, clipped to the
// image. Where the window lies inside the image its area is (2h)^2, and
// dividing by a power of two is the same as multiplying by its reciprocal.
void window_means(const IntegralImage& I, std::int64_t h, double* A) {
  const std::int64_t W = I.W, H = I.H;
  const double inside = 1.0 / static_cast<double>(4 * h * h);
  for (std::int64_t y = 0; y < H; ++y) {
    const std::int64_t y1 = std::max<std::int64_t>(0, y - h), y2 = std::min(H - 1, y + h - 1);
    const double* top = I.row(y1 - 1);
    const double* bottom = I.row(y2);
    const std::int64_t rows = y2 - y1 + 1;
    double* out = A + y * W;
    const auto clipped = [&](std::int64_t x) {
      const std::int64_t x1 = std::max<std::int64_t>(0, x - h), x2 = std::min(W - 1, x + h - 1);
      const double sum = bottom[x2] - bottom[x1 - 1] - top[x2] + top[x1 - 1];
      out[x] = sum / static_cast<double>((x2 - x1 + 1) * rows);
    };
    const std::int64_t x_begin = std::min(h, W), x_end = std::max(x_begin, W - h + 1);
    for (std::int64_t x = 0; x < x_begin; ++x) clipped(x);
    if (rows == 2 * h) {
      for (std::int64_t x = x_begin; x < x_end; ++x) {
        const double sum = bottom[x + h - 1] - bottom[x - h - 1] - top[x + h - 1] + top[x - h - 1];
        out[x] = sum * inside;
      }
    } else {
      for (std::int64_t x = x_begin; x < x_end; ++x) clipped(x);
    }
    for (std::int64_t x = x_end; x < W; ++x) clipped(x);
  }
}

// The running best of one level: Eh_k, then Ev_k, each replacing the best
// only when strictly larger, so that ties keep the lower level and, within a
// level, the horizontal difference. A difference that does not exist is 0
// and never replaces the best.
void keep_largest_differences(const double* A, std::int64_t W, std::int64_t H, std::int64_t d,
                              std::uint8_t level, double* best, std::uint8_t* kbest) {
  for (std::int64_t y = 0; y < H; ++y) {
    const double* a = A + y * W;
    const bool vertical = y - d >= 0 && y + d < H;
    const double* up = vertical ? A + (y - d) * W : a;
    const double* down = vertical ? A + (y + d) * W : a;
    double* b = best + y * W;
    std::uint8_t* k = kbest + y * W;
    for (std::int64_t x = 0; x < W; ++x) {
      if (x - d >= 0 && x + d < W) {
        const double eh = std::fabs(a[x + d] - a[x - d]);
        if (eh > b[x]) {
          b[x] = eh;
          k[x] = level;
        }
      }
      if (vertical) {
        const double ev = std::fabs(down[x] - up[x]);
        if (ev > b[x]) {
          b[x] = ev;
          k[x] = level;
        }
      }
    }
  }
}

// Per pixel, the level (1 ... 7, or 0 when every difference is 0) of the
// largest window-mean difference.
std::unique_ptr<std::uint8_t[]> best_levels(const ImageMatrix& image, const Normalisation& normalised) {
  const std::int64_t W = image.width, H = image.height;
  const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  auto kbest = uninitialised<std::uint8_t>(n);
  std::fill_n(kbest.get(), n, std::uint8_t{0});
  const IntegralImage I = integral_image(image, normalised);
  auto best = uninitialised<double>(n);
  std::fill_n(best.get(), n, 0.0);
  auto A = uninitialised<double>(n);
  for (int k = 1; k <= coarseness_levels; ++k) {
    const std::int64_t d = std::int64_t{1} << (k - 1);  // half the window size
    window_means(I, d, A.get());
    keep_largest_differences(A.get(), W, H, d, static_cast<std::uint8_t>(k), best.get(), kbest.get());
  }
  return kbest;
}

// (H - 32)(W - 32) for images of at least 33 rows and columns; otherwise the
// rule for a side of 32, (H - 31)(W - 31), with each factor at least 1.
std::uint64_t coarseness_divisor(std::int64_t W, std::int64_t H) {
  if (H > coarseness_margin && W > coarseness_margin) {
    return static_cast<std::uint64_t>((H - coarseness_margin) * (W - coarseness_margin));
  }
  const std::int64_t rows = std::max<std::int64_t>(H - (coarseness_margin - 1), 1);
  const std::int64_t cols = std::max<std::int64_t>(W - (coarseness_margin - 1), 1);
  return static_cast<std::uint64_t>(rows * cols);
}

// Writes the three histogram values and returns the coarseness. The levels
// are small whole numbers, so counting each level once gives the same sum
// and the same bin counts as adding pixel by pixel.
double tamura_coarseness(const ImageMatrix& image, const Normalisation& normalised, double* histogram) {
  const std::size_t n = std::size_t{image.width} * image.height;
  const std::unique_ptr<std::uint8_t[]> kbest = best_levels(image, normalised);
  std::uint64_t level_counts[coarseness_levels + 1] = {};
  for (std::size_t i = 0; i < n; ++i) ++level_counts[kbest[i]];

  Extremes range;
  double sum = 0;
  for (int level = 0; level <= coarseness_levels; ++level) {
    if (level_counts[level] == 0) continue;
    range.add(level);
    sum += static_cast<double>(level) * static_cast<double>(level_counts[level]);
  }
  const HistogramScale scale(range, coarseness_bins);
  double bins[coarseness_bins] = {};
  for (int level = 0; level <= coarseness_levels; ++level) {
    bins[scale.bin(level)] += static_cast<double>(level_counts[level]);
  }
  const auto largest = static_cast<std::uint64_t>(*std::max_element(bins, bins + coarseness_bins));
  for (int b = 0; b < coarseness_bins; ++b) histogram[b] = bins[b] / static_cast<double>(largest);
  return sum / static_cast<double>(coarseness_divisor(image.width, image.height));
}

// ---- Directionality -------------------------------------------------------

struct Plane {
  const double* data;
  std::int64_t W, H;
  double operator()(std::int64_t y, std::int64_t x) const { return data[y * W + x]; }
};

// The correlation with a 3 x 3 kernel at (y, x), terms in kernel order,
// positions outside the image skipped.
double correlate_clipped(const Plane& t, const double (&K)[3][3], std::int64_t y, std::int64_t x) {
  double s = 0;
  for (std::int64_t r = 0; r < 3; ++r) {
    const std::int64_t yy = y + r - 1;
    if (yy < 0 || yy >= t.H) continue;
    for (std::int64_t c = 0; c < 3; ++c) {
      const std::int64_t xx = x + c - 1;
      if (xx < 0 || xx >= t.W) continue;
      s += K[r][c] * t(yy, xx);
    }
  }
  return s;
}

struct Gradients {
  double h, v;
};

// Inside the image, with every term present. A term with a zero weight adds
// a zero when the pixel is finite, which leaves the sum as it is (the sum
// starts at +0 and so is never -0); only an infinite or undefined pixel
// needs it.
template <bool AllFinite>
Gradients gradients_inside(const Plane& t, std::int64_t y, std::int64_t x) {
  const double* u = t.data + (y - 1) * t.W + x;
  const double* m = u + t.W;
  const double* d = m + t.W;
  if (AllFinite) {
    double h = 0;
    h += KH[0][0] * u[-1];
    h += KH[0][1] * u[0];
    h += KH[0][2] * u[1];
    h += KH[1][0] * m[-1];
    h += KH[1][2] * m[1];
    h += KH[2][0] * d[-1];
    h += KH[2][1] * d[0];
    h += KH[2][2] * d[1];
    double v = 0;
    v += KV[0][0] * u[-1];
    v += KV[2][0] * d[-1];
    return {h, v};
  }
  const double* rows[3] = {u, m, d};
  double h = 0, v = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      h += KH[r][c] * rows[r][c - 1];
      v += KV[r][c] * rows[r][c - 1];
    }
  return {h, v};
}

struct DirectionAngles {
  std::vector<double> angles;  // of the pixels that pass the gradient test
  std::size_t flat = 0;        // pixels that do not, each an angle of 0
  Extremes range;
  double sum = 0;

  void add(const Gradients& g) {
    if (g.h >= gradient_threshold) {
      const double theta = std::atan(g.v / g.h) + angle_offset;
      angles.push_back(theta);
      range.add(theta);
      sum += g.v * g.v + g.h * g.h + theta * theta;
    } else {
      ++flat;
      range.add(0.0);
    }
  }
};

template <bool AllFinite>
void collect_angles(const Plane& t, DirectionAngles& out) {
  for (std::int64_t y = 0; y < t.H; ++y) {
    const bool inner_row = y > 0 && y + 1 < t.H;
    for (std::int64_t x = 0; x < t.W; ++x) {
      if (inner_row && x > 0 && x + 1 < t.W) {
        out.add(gradients_inside<AllFinite>(t, y, x));
      } else {
        out.add({correlate_clipped(t, KH, y, x), correlate_clipped(t, KV, y, x)});
      }
    }
  }
}

double tamura_directionality(const Plane& t, bool all_finite) {
  DirectionAngles a;
  a.angles.reserve(static_cast<std::size_t>(t.W * t.H));
  if (all_finite) {
    collect_angles<true>(t, a);
  } else {
    collect_angles<false>(t, a);
  }
  const HistogramScale scale(a.range, direction_bins);
  double h[direction_bins] = {};
  h[scale.bin(0.0)] += static_cast<double>(a.flat);
  for (const double theta : a.angles) h[scale.bin(theta)] += 1;

  // The first bin strictly greater than every earlier one.
  int peak = 0;
  double highest = 0;
  for (int i = 0; i < direction_bins; ++i) {
    if (h[i] > highest) {
      highest = h[i];
      peak = i;
    }
  }
  // The peak bin itself weighs 1.
  double total = 0;
  for (int i = 0; i < direction_bins; ++i) {
    const int offset = i - peak + 1;
    total += (offset * offset) * h[i];
  }
  return std::fabs(std::log(total / a.sum + direction_log_offset));
}

// ---- Contrast ---------------------------------------------------------------

double tamura_contrast(const Plane& t) {
  RunningMoments R;
  for (std::int64_t x = 0; x < t.W; ++x)
    for (std::int64_t y = 0; y < t.H; ++y) {
      const double v = t(y, x);
      if (!std::isnan(v)) R.push(v);
    }
  const double n = static_cast<double>(R.count);
  const double sigma = R.count > 2 ? std::sqrt(R.m2 / (n - 1)) : 0.0;
  const double kappa = R.count > 4 ? n * R.m4 / (R.m2 * R.m2) : 0.0;
  if (sigma < flat_contrast_sigma) return 0.0;
  // kappa is already normalised by the squared variance; dividing by
  // sigma^4 once more is part of the measure.
  return sigma / std::pow(kappa / std::pow(sigma, sigma_power), kurtosis_root);
}

}  // namespace

std::vector<double> TamuraTextures::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  image.tamura_textures(result.data());
  return result;
}

void ImageMatrix::tamura_textures(double* values) const {
  const Normalisation normalised = normalisation_of(*this);
  values[5] = tamura_coarseness(*this, normalised, values);

  const std::int64_t W = width, H = height;
  const std::size_t n = static_cast<std::size_t>(W * H);
  const auto t = uninitialised<double>(n);
  bool all_finite = true;
  const double* v = grey_plane.data();
  for (std::size_t i = 0; i < n; ++i) {
    t[i] = normalised(v[i]);
    all_finite = all_finite && std::isfinite(t[i]);
  }
  const Plane plane{t.get(), W, H};
  values[4] = tamura_directionality(plane, all_finite);
  values[3] = tamura_contrast(plane);
}
