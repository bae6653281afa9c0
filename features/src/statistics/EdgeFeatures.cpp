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

double gradient_direction(double gx, double gy) {
  if (gy == 0 || std::fabs(gy) < tiny_gradient) return gx < 0 ? leftward_direction : 0.0;
  return std::atan2(gy, gx);
}

// The directions of small integer gradients, from a table filled as they
// are first asked for within the call. An integer image has integer
// gradients, most of them small and few of them distinct: each distinct
// pair goes to the C library once, so every direction is still exactly
// atan2's. The row gy = 0 holds the two constants of the rule from the
// start. The table is indexed by the gradients themselves, which keeps the
// common small ones close together; other pairs take the rule every time.
class DirectionTable {
 public:
  explicit DirectionTable(std::size_t pixels) {
    while (reach_ < max_reach && side() * side() < pixels) reach_ *= 2;
    // One more entry, never filled, for the pairs without one.
    values_.assign(side() * side() + 1, not_yet);
    for (std::int32_t ix = -reach_; ix <= reach_; ++ix) entry(ix, 0) = gradient_direction(ix, 0.0);
  }

  // The entry of (gx, gy) as it stands, NaN when direction() must be asked.
  // Without branches on the gradients, which vary from pixel to pixel.
  double look_up(double gx, double gy) const {
    const double r = reach_;
    const bool near = (std::fabs(gx) <= r) & (std::fabs(gy) <= r);
    const auto ix = static_cast<std::int32_t>(near ? gx : 0.0),
               iy = static_cast<std::int32_t>(near ? gy : 0.0);
    const bool whole = near & (ix == gx) & (iy == gy);
    return values_[whole ? index(ix, iy) : values_.size() - 1];
  }

  double direction(double gx, double gy) {
    const double r = reach_;
    if (!(std::fabs(gx) <= r && std::fabs(gy) <= r)) return gradient_direction(gx, gy);
    const auto ix = static_cast<std::int32_t>(gx), iy = static_cast<std::int32_t>(gy);
    if (ix != gx || iy != gy) return gradient_direction(gx, gy);
    // Both zeros of gx share an entry: atan2(y, -0) and atan2(y, +0) agree for
    // every y but zero, and a zero gy (of either sign) reads the row gy = 0.
    double& value = entry(ix, iy);
    if (value != value) value = std::atan2(gy, gx);
    return value;
  }

 private:
  static constexpr std::int32_t max_reach = 128;
  // atan2 of numbers is never NaN.
  static constexpr double not_yet = std::numeric_limits<double>::quiet_NaN();
  std::size_t side() const { return 2 * static_cast<std::size_t>(reach_) + 1; }
  std::size_t index(std::int32_t ix, std::int32_t iy) const {
    return static_cast<std::size_t>(ix + reach_) * side() + static_cast<std::size_t>(iy + reach_);
  }
  double& entry(std::int32_t ix, std::int32_t iy) { return values_[index(ix, iy)]; }
  std::int32_t reach_ = 8;
  std::vector<double> values_;
};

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

// The extremes of the values that RunningStats counts (neither NaN nor
// beyond the single-precision range), two lanes at a time. Which zero an
// extreme of zero keeps is left open: no use of the range can tell.
class CountedRange {
 public:
  void take(const double* v, std::uint32_t n) {
    std::uint32_t i = 0;
    for (; i + 2 <= n; i += 2) take2(load2(v + i));
    for (; i < n; ++i) take2(lanes2{v[i], v[i]});
  }
  double min() const { return std::min(min_[0], min_[1]); }
  double max() const { return std::max(max_[0], max_[1]); }

 private:
  void take2(lanes2 x) {
    const __m128d v = reinterpret_cast<__m128d>(x);
    const __m128d counted =
        _mm_and_pd(_mm_cmple_pd(v, _mm_set1_pd(float_range)), _mm_cmpge_pd(v, _mm_set1_pd(-float_range)));
    const __m128d lower = _mm_and_pd(counted, _mm_cmplt_pd(v, reinterpret_cast<__m128d>(min_)));
    const __m128d higher = _mm_and_pd(counted, _mm_cmpgt_pd(v, reinterpret_cast<__m128d>(max_)));
    min_ = reinterpret_cast<lanes2>(
        _mm_or_pd(_mm_and_pd(lower, v), _mm_andnot_pd(lower, reinterpret_cast<__m128d>(min_))));
    max_ = reinterpret_cast<lanes2>(
        _mm_or_pd(_mm_and_pd(higher, v), _mm_andnot_pd(higher, reinterpret_cast<__m128d>(max_))));
  }
  static constexpr double float_range = 3.4028234663852886e38;
  lanes2 min_ = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  lanes2 max_ = {-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
};

// The magnitude and direction images, both in the order in which the
// pixels are visited and counted: column after column, top to bottom, so
// pixel (y, x) is element x * height + y.
struct GradientImages {
  std::uint32_t width = 0, height = 0;
  std::vector<double> magnitude, direction;
  RunningStats magnitude_stats, direction_stats;
  CountedRange magnitude_range, direction_range;
};

// Both running statistics over one column, side by side so that the two
// chains of divisions overlap.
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

// The directions of one column from the table, those it lacks collected
// and asked for afterwards; meanwhile the previous column's values are
// counted. The running means wait on their divisions, the look-ups do not,
// so the two share the loop; atan2's calls stay out of it, since every
// call would make the running statistics leave their registers.
void column_directions_counting_previous(const double* gx, const double* gy, std::uint32_t H,
                                         DirectionTable& table, double* direction, std::uint32_t* asked,
                                         const double* previous_magnitude, const double* previous_direction,
                                         RunningStats& m_stats, RunningStats& d_stats) {
  RunningStats m = m_stats, d = d_stats;
  std::uint32_t n_asked = 0;
  for (std::uint32_t y = 0; y < H; ++y) {
    const double v = table.look_up(gx[y], gy[y]);
    direction[y] = v;
    asked[n_asked] = y;
    n_asked += v != v;
    m.push(previous_magnitude[y]);
    d.push(previous_direction[y]);
  }
  m_stats = m;
  d_stats = d;
  for (std::uint32_t i = 0; i < n_asked; ++i)
    direction[asked[i]] = table.direction(gx[asked[i]], gy[asked[i]]);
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
  DirectionTable table(N);
  ColumnStrip strip(src);
  std::vector<double> gx(H), gy(H);
  std::vector<std::uint32_t> asked(H);
  for (std::uint32_t x0 = 0; x0 < W; x0 += ColumnStrip::width) {
    const std::uint32_t n = std::min(ColumnStrip::width, W - x0);
    strip.gather(x0, n);
    for (std::uint32_t j = 1; j <= n; ++j) {
      const std::size_t x = x0 + j - 1;
      double* magnitude = g.magnitude.data() + x * H;
      double* direction = g.direction.data() + x * H;
      column_gradients(strip.column(j - 1), strip.column(j), strip.column(j + 1), H, gx.data(), gy.data(),
                       magnitude);
      if (x == 0) {
        for (std::uint32_t y = 0; y < H; ++y) direction[y] = table.direction(gx[y], gy[y]);
      } else {
        column_directions_counting_previous(gx.data(), gy.data(), H, table, direction, asked.data(),
                                            magnitude - H, direction - H, g.magnitude_stats,
                                            g.direction_stats);
      }
      g.magnitude_range.take(magnitude, H);
      g.direction_range.take(direction, H);
    }
  }
  push_column(g.magnitude.data() + (N - H), g.direction.data() + (N - H), H, g.magnitude_stats,
              g.direction_stats);
  return g;
}

// Brackets the middle ranks of a set of values by a sample of them, so that
// the median is selected among the few values inside the bracket rather
// than among all. The values are offered in one pass: those below the
// bracket and those equal to either end are counted, those strictly inside
// kept. The median of numbers is one number whatever the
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

  // Offers every value, in any order, two at a time. Nothing here branches
  // on a value, since one falls on either side of the bracket about as
  // often: every value is written to the next free place of a small buffer,
  // which only the ones inside keep. A NaN, which falls nowhere, is looked
  // for only when the count of the running statistics says there may be one.
  void offer_all(const std::vector<double>& values, bool may_hold_nan) {
    const __m128d lo = _mm_set1_pd(lo_), hi = _mm_set1_pd(hi_);
    const __m128i distinct_ends = _mm_set1_epi64x(lo_ != hi_ ? -1 : 0);
    __m128i below = _mm_setzero_si128(), at_lo = below, at_hi = below;
    std::array<double, 256> buffer;
    std::size_t kept = 0;
    const auto keep = [&](double x, int inside) {
      buffer[kept] = x;
      kept += static_cast<std::size_t>(inside);
      if (kept == buffer.size()) {
        inside_.insert(inside_.end(), buffer.begin(), buffer.end());
        kept = 0;
      }
    };
    const std::size_t n = values.size();
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
      const __m128d x = _mm_loadu_pd(values.data() + i);
      // A true comparison is all ones, -1 as an integer: subtracting counts it.
      below = _mm_sub_epi64(below, _mm_castpd_si128(_mm_cmplt_pd(x, lo)));
      at_lo = _mm_sub_epi64(at_lo, _mm_castpd_si128(_mm_cmpeq_pd(x, lo)));
      at_hi = _mm_sub_epi64(at_hi, _mm_and_si128(_mm_castpd_si128(_mm_cmpeq_pd(x, hi)), distinct_ends));
      const int inside = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(x, lo), _mm_cmplt_pd(x, hi)));
      keep(values[i], inside & 1);
      keep(values[i + 1], inside >> 1);
    }
    const auto lanes_sum = [](__m128i v) {
      std::uint64_t lane[2];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), v);
      return static_cast<std::size_t>(lane[0] + lane[1]);
    };
    below_ = lanes_sum(below);
    at_lo_ = lanes_sum(at_lo);
    at_hi_ = lanes_sum(at_hi);
    for (; i < n; ++i) {
      const double x = values[i];
      below_ += x < lo_;
      at_lo_ += x == lo_;
      at_hi_ += (x == hi_) & (lo_ != hi_);
      keep(x, (x > lo_) & (x < hi_));
    }
    inside_.insert(inside_.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept));
    if (may_hold_nan)
      nan_ = nan_ || std::any_of(values.begin(), values.end(), [](double x) { return x != x; });
  }

  // The middle element of the ascending order, or the mean of the two
  // middle ones, once every value has been offered; false when a NaN was.
  // The values are read again only when the bracket missed the middle.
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
  bool nan_ = false;
  std::vector<double> inside_;
};

// The image model's histogram over the values' own range [min, max]: a value
// at max falls into the last bin, and so does whatever lands outside the
// bins. A product in (-1, n_bins) truncates into a bin; that test spares the
// call of trunc. Successive values count into two sets of counters in
// turn, so that a run of one bin does not wait on its own increments.
std::array<double, histogram_bins> histogram_of(const std::vector<double>& values,
                                                const CountedRange& range) {
  const double lo = range.min(), hi = range.max();
  const double scale = hi - lo > 0 ? histogram_bins / (hi - lo) : 0;
  const auto bin = [lo, scale](double v) {
    const double k = (v - lo) * scale;
    return (k > -1) & (k < histogram_bins) ? static_cast<std::uint32_t>(static_cast<std::int32_t>(k))
                                           : histogram_bins - 1;
  };
  std::array<std::uint64_t, histogram_bins> even{}, odd{};
  const std::size_t n = values.size();
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    ++even[bin(values[i])];
    ++odd[bin(values[i + 1])];
  }
  if (i < n) ++even[bin(values[i])];
  std::array<double, histogram_bins> bins;
  for (std::size_t b = 0; b < histogram_bins; ++b) bins[b] = static_cast<double>(even[b] + odd[b]);
  return bins;
}

struct Summary {
  double mean = 0, median = 0, variance = 0;
  std::array<double, histogram_bins> histogram{};
};

// NaN has no place in an ascending order: the image model's own median of
// the row-major plane decides what an image holding one yields.
double median_of(const GradientImages& g, const std::vector<double>& values, const RunningStats& stats) {
  MiddleBracket middle(values);
  middle.offer_all(values, stats.count < values.size());
  double median;
  if (middle.median(values, median)) return median;
  ImageMatrix plane;
  plane.allocate(g.width, g.height);
  transpose(values.data(), g.height, plane.writable_grey().data(), g.width, g.width, g.height);
  return plane.grey_median();
}

Summary summarise(const GradientImages& g, const std::vector<double>& values, const RunningStats& stats,
                  const CountedRange& range) {
  Summary s;
  s.mean = stats.mean;
  s.variance = stats.count > 2 ? stats.m2 / static_cast<double>(stats.count - 1) : 0.0;
  s.histogram = histogram_of(values, range);
  s.median = median_of(g, values, stats);
  return s;
}

// The mean is the running one, in counting order: it can differ from the
// exact mean in the last bit, which moves the count when a value lies there.
std::uint32_t edge_area(const std::vector<double>& magnitude, double mean) {
  std::uint32_t area = 0;
  for (const double m : magnitude) area += m > mean;
  return area;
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
  e.magnitude = summarise(g, g.magnitude, g.magnitude_stats, g.magnitude_range);
  e.direction = summarise(g, g.direction, g.direction_stats, g.direction_range);
  e.area = edge_area(g.magnitude, e.magnitude.mean);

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
