#include "EdgeFeatures.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cmatrix.h"
#include "textures/lanes.h"
#include "transpose.h"

namespace {

constexpr double tiny_gradient = 1e-201;          // a smaller |Gy| counts as none
constexpr double leftward_direction = 3.1415926;  // as written, not the full-precision pi
constexpr std::uint16_t histogram_bins = 8;

// atan2 of small integer gradients, from a table filled on first use within
// the call. An integer image has integer gradients, most of them small and
// few of them distinct; each distinct pair goes to the C library once, so
// every direction is still exactly atan2's. The table is indexed by the
// gradients themselves, which keeps the common small ones close together.
// Other pairs go to atan2 every time.
class Atan2Table {
 public:
  explicit Atan2Table(std::size_t pixels) {
    while (reach_ < max_reach && side() * side() < pixels) reach_ *= 2;
    values_.assign(side() * side(), not_yet);
  }

  double atan2(double gy, double gx) {
    const double r = reach_;
    if (!(std::fabs(gx) <= r && std::fabs(gy) <= r)) return std::atan2(gy, gx);
    const auto ix = static_cast<std::int32_t>(gx), iy = static_cast<std::int32_t>(gy);
    if (ix != gx || iy != gy) return std::atan2(gy, gx);
    // Both zeros of gx share an entry: atan2(y, -0) and atan2(y, +0) agree for
    // every y but zero, and a zero gy never comes here.
    double& value =
        values_[static_cast<std::size_t>(ix + reach_) * side() + static_cast<std::size_t>(iy + reach_)];
    if (value != value) value = std::atan2(gy, gx);
    return value;
  }

 private:
  static constexpr std::int32_t max_reach = 128;
  // atan2 of numbers is never NaN.
  static constexpr double not_yet = std::numeric_limits<double>::quiet_NaN();
  std::size_t side() const { return 2 * static_cast<std::size_t>(reach_) + 1; }
  std::int32_t reach_ = 8;
  std::vector<double> values_;
};

double gradient_direction(double gx, double gy, Atan2Table& table) {
  if (gy == 0 || std::fabs(gy) < tiny_gradient) return gx < 0 ? leftward_direction : 0.0;
  return table.atan2(gy, gx);
}

// dst[c * dst_stride + r] = src[r * src_stride + c] for r < rows, c < cols,
// two rows by two columns at a time.
void transpose_in_pairs(const double* src, std::size_t src_stride, double* dst, std::size_t dst_stride,
                        std::size_t rows, std::size_t cols) {
  std::size_t r = 0;
  for (; r + 2 <= rows; r += 2) {
    const double* a = src + r * src_stride;
    const double* b = a + src_stride;
    std::size_t c = 0;
    for (; c + 2 <= cols; c += 2) {
      const lanes2 ra = load2(a + c), rb = load2(b + c);
      store2(dst + c * dst_stride + r, lanes2{ra[0], rb[0]});
      store2(dst + (c + 1) * dst_stride + r, lanes2{ra[1], rb[1]});
    }
    if (c < cols) store2(dst + c * dst_stride + r, lanes2{a[c], b[c]});
  }
  if (r < rows)
    for (std::size_t c = 0; c < cols; ++c) dst[c * dst_stride + r] = src[r * src_stride + c];
}

// Source columns x0 - 1 ... x0 + n, each as a contiguous column of
// height + 2 values: a zero, the column top to bottom, a zero; columns
// outside the image are zeros. A zero stands for a neighbour that is left
// out: adding it leaves every Prewitt sum as it is (up to the sign of a
// zero sum, which neither magnitude nor direction can see).
class ColumnStrip {
 public:
  static constexpr std::uint32_t width = 16;

  explicit ColumnStrip(const ImageMatrix& src)
      : src_(src),
        column_(std::size_t{src.height} + 2),
        buffer_((std::min(src.width, width) + 2) * column_, 0.0) {}

  void gather(std::uint32_t x0, std::uint32_t n) {
    const std::uint32_t W = src_.width;
    const std::uint32_t first = x0 == 0 ? 1 : 0;
    const auto last = static_cast<std::uint32_t>(std::min<std::uint64_t>(n + 2, std::uint64_t{W} + 1 - x0));
    for (std::uint32_t j = 0; j < n + 2; ++j)
      if (j < first || j >= last) std::fill_n(buffer_.data() + j * column_, column_, 0.0);
    transpose_in_pairs(src_.grey_plane.data() + (x0 + first - 1), W, buffer_.data() + first * column_ + 1,
                       column_, src_.height, last - first);
  }
  // Strip column j is source column x0 - 1 + j.
  const double* column(std::uint32_t j) const { return buffer_.data() + j * column_; }

 private:
  const ImageMatrix& src_;
  std::size_t column_;
  std::vector<double> buffer_;
};

lanes2 sqrt2(lanes2 v) { return reinterpret_cast<lanes2>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v))); }

// Gx, Gy and the magnitude down one column, from the padded columns left of
// it (L), at it (C) and right of it (R): the three-term sums add top,
// middle, bottom and left, centre, right in that order. Two pixels at a
// time, each lane doing the scalar operations.
void column_gradients(const double* L, const double* C, const double* R, std::uint32_t H, double* gx,
                      double* gy, double* magnitude) {
  // Rows y - 1, y and y + 1 are at y, y + 1 and y + 2 of a padded column.
  std::uint32_t y = 0;
  for (; y + 2 <= H; y += 2) {
    const lanes2 gx2 = ((load2(L + y) + load2(L + y + 1)) + load2(L + y + 2)) -
                       ((load2(R + y) + load2(R + y + 1)) + load2(R + y + 2));
    const lanes2 gy2 = ((load2(L + y) + load2(C + y)) + load2(R + y)) -
                       ((load2(L + y + 2) + load2(C + y + 2)) + load2(R + y + 2));
    store2(gx + y, gx2);
    store2(gy + y, gy2);
    store2(magnitude + y, sqrt2(gx2 * gx2 + gy2 * gy2));
  }
  for (; y < H; ++y) {
    gx[y] = ((L[y] + L[y + 1]) + L[y + 2]) - ((R[y] + R[y + 1]) + R[y + 2]);
    gy[y] = ((L[y] + C[y]) + R[y]) - ((L[y + 2] + C[y + 2]) + R[y + 2]);
    magnitude[y] = std::sqrt(gx[y] * gx[y] + gy[y] * gy[y]);
  }
}

// The magnitude and direction images, both in the order in which the
// pixels are visited and counted: column after column, top to bottom, so
// pixel (y, x) is element x * height + y.
struct GradientImages {
  std::uint32_t width = 0, height = 0;
  std::vector<double> magnitude, direction;
  RunningStats magnitude_stats, direction_stats;
};

// Both running statistics over one column, side by side so that the two
// chains of divisions overlap, and in locals that no call can touch.
void push_column(const double* magnitude, const double* direction, std::uint32_t H, RunningStats& m_stats,
                 RunningStats& d_stats) {
  RunningStats m = m_stats, d = d_stats;
  for (std::uint32_t y = 0; y < H; ++y) {
    m.push(magnitude[y]);
    d.push(direction[y]);
  }
  m_stats = m;
  d_stats = d;
}

GradientImages prewitt_magnitude_and_direction(const ImageMatrix& src) {
  const std::uint32_t W = src.width, H = src.height;
  const std::size_t N = std::size_t{W} * H;
  GradientImages g;
  g.width = W;
  g.height = H;
  g.magnitude.resize(N);
  g.direction.resize(N);
  if (N == 0) return g;
  Atan2Table table(N);
  ColumnStrip strip(src);
  std::vector<double> gx(H), gy(H);
  for (std::uint32_t x0 = 0; x0 < W; x0 += ColumnStrip::width) {
    const std::uint32_t n = std::min(ColumnStrip::width, W - x0);
    strip.gather(x0, n);
    for (std::uint32_t j = 1; j <= n; ++j) {
      double* magnitude = g.magnitude.data() + std::size_t{x0 + j - 1} * H;
      double* direction = g.direction.data() + std::size_t{x0 + j - 1} * H;
      column_gradients(strip.column(j - 1), strip.column(j), strip.column(j + 1), H, gx.data(), gy.data(),
                       magnitude);
      for (std::uint32_t y = 0; y < H; ++y) direction[y] = gradient_direction(gx[y], gy[y], table);
      push_column(magnitude, direction, H, g.magnitude_stats, g.direction_stats);
    }
  }
  return g;
}

// Brackets the middle ranks of a set of values by a sample of them, so that
// the median is selected among the few values inside the bracket rather
// than among all. The values are offered in one pass (in any order): those
// below the bracket and those equal to either end are counted, those
// strictly inside kept. The median of numbers is one number whatever the
// method that finds it.
class MiddleBracket {
 public:
  static constexpr std::size_t sample_size = 4096;

  // Sets of at most four samples are kept whole.
  explicit MiddleBracket(const std::vector<double>& values) : n_(values.size()), k_(values.size() / 2) {
    if (n_ <= 4 * sample_size) {
      inside_.reserve(n_);
      return;
    }
    // Positions spread by the golden ratio, so that no period of the image
    // (a row, a column) biases the sample.
    std::vector<double> sample(sample_size);
    for (std::size_t i = 0; i < sample_size; ++i) {
      const std::uint64_t fraction = (i * 0x9E3779B97F4A7C15u) >> 32;
      sample[i] = values[(fraction * n_) >> 32];
    }
    if (std::any_of(sample.begin(), sample.end(), [](double x) { return x != x; })) {
      nan_ = true;
      return;
    }
    // Five standard deviations of the sample rank of the middle, either side.
    constexpr std::size_t margin = 160;
    const std::size_t at = k_ * sample_size / n_;
    const auto lo_at = sample.begin() + static_cast<std::ptrdiff_t>(at > margin ? at - margin : 0);
    const auto hi_at = sample.begin() + static_cast<std::ptrdiff_t>(std::min(at + margin, sample_size - 1));
    std::nth_element(sample.begin(), lo_at, sample.end());
    std::nth_element(lo_at, hi_at, sample.end());
    lo_ = *lo_at;
    hi_ = *hi_at;
    inside_.reserve(4 * margin * (n_ / sample_size));
  }

  // Offers every value, and passes each to also as well. Nothing here
  // branches on a value, since one falls on either side of the bracket
  // about as often: every value is written to the next free place of a
  // small buffer, which only the ones inside keep.
  template <class Also>
  void offer_all(const std::vector<double>& values, Also also) {
    constexpr std::size_t chunk = 256;
    const double lo = lo_, hi = hi_;
    const std::size_t distinct_ends = lo != hi;
    std::size_t below = 0, at_lo = 0, at_hi = 0, kept = 0;
    bool nan = false;
    std::array<double, chunk> buffer;
    for (const double x : values) {
      also(x);
      below += x < lo;
      at_lo += x == lo;
      at_hi += (x == hi) & distinct_ends;
      nan |= x != x;
      buffer[kept] = x;
      kept += static_cast<std::size_t>(x > lo) & static_cast<std::size_t>(x < hi);
      if (kept == chunk) {
        inside_.insert(inside_.end(), buffer.begin(), buffer.end());
        kept = 0;
      }
    }
    inside_.insert(inside_.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept));
    below_ = below;
    at_lo_ = at_lo;
    at_hi_ = at_hi;
    nan_ = nan_ || nan;
  }

  // The middle element of the ascending order, or the mean of the two
  // middle ones; false when a NaN was offered. The values are read again
  // only when the bracket missed the middle.
  bool median(const std::vector<double>& values, double& median) {
    if (nan_) return false;
    if (n_ == 0) {
      median = 0.0;
      return true;
    }
    const bool even = n_ % 2 == 0;
    const std::size_t lowest_needed = even ? k_ - 1 : k_;
    if (lowest_needed < below_ || k_ >= below_ + at_lo_ + inside_.size() + at_hi_) {
      // The sample misled: select among all values.
      below_ = at_lo_ = at_hi_ = 0;
      inside_ = values;
    }
    const double upper = at_rank(k_);
    median = even ? (upper + at_rank(k_ - 1)) * 0.5 : upper;
    return true;
  }

 private:
  // The value at rank r of all offered values, r within the bracket.
  double at_rank(std::size_t r) {
    r -= below_;
    if (r < at_lo_) return lo_;
    r -= at_lo_;
    if (r >= inside_.size()) return hi_;
    const auto rth = inside_.begin() + static_cast<std::ptrdiff_t>(r);
    std::nth_element(inside_.begin(), rth, inside_.end());
    return *rth;
  }

  std::size_t n_, k_;
  double lo_ = -std::numeric_limits<double>::infinity(), hi_ = std::numeric_limits<double>::infinity();
  std::size_t below_ = 0, at_lo_ = 0, at_hi_ = 0;
  std::vector<double> inside_;
  bool nan_ = false;
};

// The image model's histogram over the values' own range [min, max]: a value
// at max falls into the last bin, and so does whatever lands outside the
// bins. A product in (-1, n_bins) truncates into a bin; that test spares the
// call of trunc.
class RangeHistogram {
 public:
  explicit RangeHistogram(const RunningStats& range)
      : lo_(range.min), scale_(range.max - range.min > 0 ? histogram_bins / (range.max - range.min) : 0) {}
  void count(double v) {
    const double k = (v - lo_) * scale_;
    ++counts_[(k > -1) & (k < histogram_bins) ? static_cast<std::uint32_t>(static_cast<std::int32_t>(k))
                                              : histogram_bins - 1];
  }
  std::array<double, histogram_bins> bins() const {
    std::array<double, histogram_bins> b;
    for (std::size_t i = 0; i < histogram_bins; ++i) b[i] = static_cast<double>(counts_[i]);
    return b;
  }

 private:
  double lo_, scale_;
  std::array<std::uint64_t, histogram_bins> counts_{};
};

struct Summary {
  double mean = 0, median = 0, variance = 0;
  std::array<double, histogram_bins> histogram{};
  std::uint32_t above_mean = 0;
};

// Everything but the mean and variance takes one more pass over the values,
// in which their order does not matter. The mean is the running one, in
// counting order: it can differ from the exact mean in the last bit, which
// moves the count above it when a value lies there.
Summary summarise(const GradientImages& g, const std::vector<double>& values, const RunningStats& stats) {
  Summary s;
  s.mean = stats.mean;
  s.variance = stats.count > 2 ? stats.m2 / static_cast<double>(stats.count - 1) : 0.0;
  RangeHistogram histogram(stats);
  MiddleBracket middle(values);
  std::uint32_t above = 0;
  const double mean = s.mean;
  middle.offer_all(values, [&](double v) {
    histogram.count(v);
    above += v > mean;
  });
  s.histogram = histogram.bins();
  s.above_mean = above;
  // NaN has no place in an ascending order: the image model's own median of
  // the row-major plane decides what an image holding one yields.
  if (!middle.median(values, s.median)) {
    ImageMatrix plane;
    plane.allocate(g.width, g.height);
    transpose(values.data(), g.height, plane.writable_grey().data(), g.width, g.width, g.height);
    s.median = plane.grey_median();
  }
  return s;
}

struct EdgeStatistics {
  std::uint32_t area = 0;
  Summary magnitude, direction;
  double homogeneity = 0;
  std::array<double, 4> direction_difference{};
};

EdgeStatistics edge_statistics(const ImageMatrix& src) {
  const GradientImages g = prewitt_magnitude_and_direction(src);
  EdgeStatistics e;
  e.magnitude = summarise(g, g.magnitude, g.magnitude_stats);
  e.direction = summarise(g, g.direction, g.direction_stats);
  e.area = e.magnitude.above_mean;

  const std::array<double, histogram_bins>& h = e.direction.histogram;
  for (std::size_t i = 0; i < 4; ++i) {
    const double difference = std::fabs(h[i] - h[i + 4]), sum = h[i] + h[i + 4];
    e.direction_difference[i] = sum != 0 ? difference / sum : difference;
  }
  double total = 0;
  for (const double count : h) total += count;
  if (total > 0) e.homogeneity = (h[0] + h[1]) / total;
  return e;
}

}  // namespace

std::vector<double> EdgeFeatures::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  const EdgeStatistics e = edge_statistics(image);
  auto out = result.begin();
  *out++ = e.area;
  out = std::copy(e.direction_difference.begin(), e.direction_difference.end(), out);
  out = std::copy(e.direction.histogram.begin(), e.direction.histogram.end(), out);
  *out++ = e.homogeneity;
  *out++ = e.direction.mean;
  *out++ = e.direction.median;
  *out++ = e.direction.variance;
  out = std::copy(e.magnitude.histogram.begin(), e.magnitude.histogram.end(), out);
  *out++ = e.magnitude.mean;
  *out++ = e.magnitude.median;
  *out++ = e.magnitude.variance;
  return result;
}
