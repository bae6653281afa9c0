// Reference in the tests: features/tests/edge_features_test.cpp, literal_edge_features (docs/design.md).
#include "EdgeFeatures.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cmatrix.h"
#include "kernels/lanes.h"
#include "kernels/transpose.h"

// The magnitude and direction images are never stored whole. A first pass
// over the columns, in the order in which the pixels are visited and
// counted (column after column, top to bottom), yields the running
// statistics, the extremes and a sample for the median; a second pass
// computes the same columns again for the histograms, the edge area and the
// median. Directions are kept between the passes only where the second
// cannot take them from the table of small integer gradients.

namespace {

constexpr double tiny_gradient = 1e-201;          // a smaller |Gy| counts as none
constexpr double leftward_direction = 3.1415926;  // as written, not the full-precision pi
constexpr std::uint16_t histogram_bins = 8;

double gradient_direction(double gx, double gy) {
  if (gy == 0 || std::fabs(gy) < tiny_gradient) return gx < 0 ? leftward_direction : 0.0;
  return std::atan2(gy, gx);
}

// The directions of small integer gradients, filled as they are first met
// within the call. An integer image has integer gradients, most of them
// small and few of them distinct: each distinct pair goes to the C library
// once, so every direction is still exactly atan2's. The row gy = 0 holds
// the two constants of the rule from the start. The table is indexed by the
// gradients themselves, which keeps the common small ones close together.
class DirectionTable {
 public:
  explicit DirectionTable(std::size_t pixels) {
    while (reach_ < max_reach && side() * side() < pixels) reach_ *= 2;
    values_.assign(side() * side(), not_yet);
    for (std::int32_t ix = -reach_; ix <= reach_; ++ix) values_[index(ix, 0)] = gradient_direction(ix, 0.0);
  }

  // The entry of (gx, gy) as it stands: NaN when the pair has none or it is
  // not filled yet. Without branches on the gradients, which vary from
  // pixel to pixel: both gradients in one register, an index that is valid
  // whatever they are, and the entry read from it kept only when the pair
  // has one.
  double look_up(double gx, double gy) const {
    const __m128d g = _mm_set_pd(gy, gx);
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), g);
    const __m128d near = _mm_cmple_pd(magnitude, _mm_set1_pd(reach_));
    // Zero where a gradient lies beyond the table, so that it converts.
    const __m128i whole = _mm_cvttpd_epi32(_mm_and_pd(g, near));
    const __m128d exact = _mm_and_pd(near, _mm_cmpeq_pd(_mm_cvtepi32_pd(whole), g));
    const std::int32_t ix = _mm_cvtsi128_si32(whole), iy = _mm_cvtsi128_si32(_mm_srli_si128(whole, 4));
    const __m128d both = _mm_and_pd(exact, _mm_shuffle_pd(exact, exact, 1));
    const __m128d entry = _mm_set_sd(values_[index(ix, iy)]);
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(both, entry), _mm_andnot_pd(both, _mm_set_sd(not_yet))));
  }

  // The entry of (gx, gy), or nullptr for a pair that has none. Both zeros
  // of gx share an entry: atan2(y, -0) and atan2(y, +0) agree for every y
  // but zero, and a zero gy of either sign reads the row gy = 0.
  double* entry_of(double gx, double gy) {
    const double r = reach_;
    if (!(std::fabs(gx) <= r && std::fabs(gy) <= r)) return nullptr;
    const auto ix = static_cast<std::int32_t>(gx), iy = static_cast<std::int32_t>(gy);
    if (ix != gx || iy != gy) return nullptr;
    return &values_[index(ix, iy)];
  }

 private:
  static constexpr std::int32_t max_reach = 128;
  // atan2 of numbers is never NaN.
  static constexpr double not_yet = std::numeric_limits<double>::quiet_NaN();
  std::size_t side() const { return 2 * static_cast<std::size_t>(reach_) + 1; }
  std::size_t index(std::int32_t ix, std::int32_t iy) const {
    return static_cast<std::size_t>(ix + reach_) * side() + static_cast<std::size_t>(iy + reach_);
  }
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

// What the first pass gives for one of the two images.
struct FirstLook {
  RunningStats stats;
  CountedRange range;
  std::vector<double> sample;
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

// The Prewitt columns of an image, computed twice: once to find the
// directions (asking atan2 where the table has none yet) and count them,
// and once more with every direction at hand.
class PrewittColumns {
 public:
  explicit PrewittColumns(const ImageMatrix& src)
      : src_(src), H_(src.height), table_(std::size_t{src.width} * src.height), strip_(src) {
    for (std::vector<double>* column :
         {&gx_, &gy_, &magnitude_[0], &magnitude_[1], &direction_[0], &direction_[1]})
      column->resize(H_);
    asked_.resize(H_);
  }

  // The running statistics and extremes of both images, in counting order,
  // and their values at the given positions (ascending, in counting order).
  void first_pass(const std::vector<std::size_t>& sample_at, FirstLook& magnitude, FirstLook& direction) {
    std::size_t next_sample = 0;
    for_each_column([&](std::uint32_t x, std::uint32_t j) {
      const int now = x % 2, before = 1 - now;
      double* m = magnitude_[now].data();
      double* d = direction_[now].data();
      column_gradients(strip_.column(j - 1), strip_.column(j), strip_.column(j + 1), H_, gx_.data(),
                       gy_.data(), m);
      if (x == 0) {
        look_up_directions(d, nullptr, nullptr, magnitude.stats, direction.stats);
      } else {
        look_up_directions(d, magnitude_[before].data(), direction_[before].data(), magnitude.stats,
                           direction.stats);
      }
      magnitude.range.take(m, H_);
      direction.range.take(d, H_);
      const std::size_t end = (std::size_t{x} + 1) * H_;
      for (; next_sample < sample_at.size() && sample_at[next_sample] < end; ++next_sample) {
        const std::size_t y = sample_at[next_sample] - std::size_t{x} * H_;
        magnitude.sample.push_back(m[y]);
        direction.sample.push_back(d[y]);
      }
    });
    const int last = (src_.width - 1) % 2;
    push_column(magnitude_[last].data(), direction_[last].data(), H_, magnitude.stats, direction.stats);
    // One more, read but never used, so that the second pass may read one
    // ahead instead of branching.
    untabled_.push_back(0.0);
  }

  // Calls visit(magnitude, direction) for every column in order again.
  template <class Visit>
  void second_pass(Visit visit) {
    std::size_t next_untabled = 0;
    for_each_column([&](std::uint32_t, std::uint32_t j) {
      double* m = magnitude_[0].data();
      double* d = direction_[0].data();
      column_gradients(strip_.column(j - 1), strip_.column(j), strip_.column(j + 1), H_, gx_.data(),
                       gy_.data(), m);
      for (std::uint32_t y = 0; y < H_; ++y) {
        // The next remembered direction where the table has none, without a branch.
        const __m128d tabled = _mm_set_sd(table_.look_up(gx_[y], gy_[y]));
        const __m128d untabled = _mm_cmpunord_sd(tabled, tabled);
        const __m128d remembered = _mm_set_sd(untabled_[next_untabled]);
        d[y] = _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(untabled, remembered), _mm_andnot_pd(untabled, tabled)));
        next_untabled += static_cast<std::size_t>(_mm_movemask_pd(untabled) & 1);
      }
      visit(static_cast<const double*>(m), static_cast<const double*>(d));
    });
  }

 private:
  // Calls step(x, j) for every column x, strip column j holding it.
  template <class Step>
  void for_each_column(Step step) {
    const std::uint32_t W = src_.width;
    for (std::uint32_t x0 = 0; x0 < W; x0 += ColumnStrip::width) {
      const std::uint32_t n = std::min(ColumnStrip::width, W - x0);
      strip_.gather(x0, n);
      for (std::uint32_t j = 1; j <= n; ++j) step(x0 + j - 1, j);
    }
  }

  // The directions of the current column from the table, those it lacks
  // collected and worked out afterwards; meanwhile the previous column's
  // values (if any) are counted. The running means wait on their
  // divisions, the look-ups do not, so the two share the loop; atan2's
  // calls stay out of it, since every call would make the running
  // statistics leave their registers.
  void look_up_directions(double* direction, const double* previous_magnitude,
                          const double* previous_direction, RunningStats& m_stats, RunningStats& d_stats) {
    std::uint32_t n_asked = 0;
    if (previous_magnitude) {
      RunningStats m = m_stats, d = d_stats;
      for (std::uint32_t y = 0; y < H_; ++y) {
        const double v = table_.look_up(gx_[y], gy_[y]);
        direction[y] = v;
        asked_[n_asked] = y;
        n_asked += v != v;
        m.push(previous_magnitude[y]);
        d.push(previous_direction[y]);
      }
      m_stats = m;
      d_stats = d;
    } else {
      for (std::uint32_t y = 0; y < H_; ++y) {
        const double v = table_.look_up(gx_[y], gy_[y]);
        direction[y] = v;
        asked_[n_asked] = y;
        n_asked += v != v;
      }
    }
    for (std::uint32_t i = 0; i < n_asked; ++i) {
      const std::uint32_t y = asked_[i];
      double* entry = table_.entry_of(gx_[y], gy_[y]);
      if (entry) {
        if (*entry != *entry) *entry = std::atan2(gy_[y], gx_[y]);
        direction[y] = *entry;
      } else {
        direction[y] = gradient_direction(gx_[y], gy_[y]);
        untabled_.push_back(direction[y]);
      }
    }
  }

  const ImageMatrix& src_;
  std::uint32_t H_;
  DirectionTable table_;
  ColumnStrip strip_;
  std::vector<double> gx_, gy_;
  std::vector<double> magnitude_[2], direction_[2];  // this column and the one before
  std::vector<std::uint32_t> asked_;
  std::vector<double> untabled_;  // directions without a table entry, in counting order
};

// Brackets the middle ranks of a set of values by a sample of them, so that
// the median is selected among the few values inside the bracket rather
// than among all. The values are offered in any order: those below the
// bracket and those equal to either end are counted, those strictly inside
// kept. The median of numbers is one number whatever the method that finds
// it.
class MiddleBracket {
 public:
  static constexpr std::size_t sample_size = 4096;

  // Where to sample n values, ascending: positions spread by the golden
  // ratio, so that no period of the image (a row, a column) biases the
  // sample. Sets of at most four samples are kept whole and not sampled.
  static std::vector<std::size_t> sample_positions(std::size_t n) {
    std::vector<std::size_t> at;
    if (n <= 4 * sample_size) return at;
    for (std::size_t i = 0; i < sample_size; ++i) {
      const std::uint64_t fraction = (i * 0x9E3779B97F4A7C15u) >> 32;
      at.push_back(static_cast<std::size_t>((fraction * n) >> 32));
    }
    std::sort(at.begin(), at.end());
    return at;
  }

  MiddleBracket(std::size_t n, std::vector<double> sample) : n_(n), k_(n / 2) {
    if (sample.empty()) {
      inside_.reserve(n_);
      return;
    }
    if (std::any_of(sample.begin(), sample.end(), [](double x) { return x != x; })) {
      nan_ = true;
      return;
    }
    // Five standard deviations of the sample rank of the middle, either side.
    constexpr std::size_t margin = 160;
    const std::size_t at = k_ * sample.size() / n_;
    const auto lo_at = sample.begin() + static_cast<std::ptrdiff_t>(at > margin ? at - margin : 0);
    const auto hi_at = sample.begin() + static_cast<std::ptrdiff_t>(std::min(at + margin, sample.size() - 1));
    // The middle of the sample lies far from both its ends, so hi_at lies
    // beyond lo_at.
    std::nth_element(sample.begin(), lo_at, sample.end());
    std::nth_element(lo_at + 1, hi_at, sample.end());
    lo_ = *lo_at;
    hi_ = *hi_at;
    inside_.reserve(4 * margin * (n_ / sample.size()));
  }

  // Offers count values, two at a time. Nothing here branches on a value,
  // since one falls on either side of the bracket about as often: every
  // value is written to the next free place of a small buffer, which only
  // the ones inside keep. A NaN, which falls nowhere, is looked for only
  // when the count of the running statistics says there may be one.
  void offer(const double* values, std::size_t count, bool may_hold_nan) {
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
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
      const __m128d x = _mm_loadu_pd(values + i);
      // A true comparison is all ones, -1 as an integer: subtracting counts it.
      below = _mm_sub_epi64(below, _mm_castpd_si128(_mm_cmplt_pd(x, lo)));
      at_lo = _mm_sub_epi64(at_lo, _mm_castpd_si128(_mm_cmpeq_pd(x, lo)));
      at_hi = _mm_sub_epi64(at_hi, _mm_and_si128(_mm_castpd_si128(_mm_cmpeq_pd(x, hi)), distinct_ends));
      const int inside = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(x, lo), _mm_cmplt_pd(x, hi)));
      keep(values[i], inside & 1);
      keep(values[i + 1], inside >> 1);
    }
    below_ += lanes_sum(below);
    at_lo_ += lanes_sum(at_lo);
    at_hi_ += lanes_sum(at_hi);
    for (; i < count; ++i) {
      const double x = values[i];
      below_ += x < lo_;
      at_lo_ += x == lo_;
      at_hi_ += (x == hi_) & (lo_ != hi_);
      keep(x, (x > lo_) & (x < hi_));
    }
    inside_.insert(inside_.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept));
    if (may_hold_nan) nan_ = nan_ || std::any_of(values, values + count, [](double x) { return x != x; });
  }

  bool met_nan() const { return nan_; }
  // Whether ranks k - 1 (for an even count) and k both lie in the bracket.
  bool holds_middle() const {
    const std::size_t lowest_needed = n_ % 2 == 0 ? k_ - 1 : k_;
    return lowest_needed >= below_ && k_ < below_ + at_lo_ + inside_.size() + at_hi_;
  }
  // For a bracket that missed: all values, and no bracket.
  void take_all(std::vector<double> values) {
    below_ = at_lo_ = at_hi_ = 0;
    inside_ = std::move(values);
  }

  // The middle element of the ascending order, or the mean of the two middle
  // ones, once every value has been offered to a bracket holding them.
  double median() {
    if (n_ == 0) return 0.0;
    const std::size_t r = k_ - below_;  // rank k among the values from lo up
    if (r < at_lo_) {
      // Rank k - 1 lies at lo as well: it is not below the bracket.
      return n_ % 2 == 1 ? lo_ : (lo_ + lo_) * 0.5;
    }
    const std::size_t i = r - at_lo_;  // rank k among those inside, or beyond them
    const auto upper_at = inside_.begin() + static_cast<std::ptrdiff_t>(std::min(i, inside_.size()));
    if (i < inside_.size()) std::nth_element(inside_.begin(), upper_at, inside_.end());
    const double upper = i < inside_.size() ? *upper_at : hi_;
    if (n_ % 2 == 1) return upper;
    // Rank k - 1: the largest of those before rank k inside, else lo.
    double lower;
    if (i == 0) {
      lower = lo_;
    } else if (i <= inside_.size()) {
      lower = *std::max_element(inside_.begin(), upper_at);
    } else {
      lower = hi_;  // rank k - 1 lies beyond the values inside as well
    }
    return (upper + lower) * 0.5;
  }

 private:
  static std::size_t lanes_sum(__m128i v) {
    std::uint64_t lane[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), v);
    return static_cast<std::size_t>(lane[0] + lane[1]);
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
// call of trunc. Successive values count into two sets of counters in turn,
// so that a run of one bin does not wait on its own increments.
class RangeHistogram {
 public:
  explicit RangeHistogram(const CountedRange& range)
      : lo_(range.min()),
        scale_(range.max() - range.min() > 0 ? histogram_bins / (range.max() - range.min()) : 0) {}

  void count(const double* values, std::size_t n) {
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
      ++even_[bin(values[i])];
      ++odd_[bin(values[i + 1])];
    }
    if (i < n) ++even_[bin(values[i])];
  }
  std::array<double, histogram_bins> bins() const {
    std::array<double, histogram_bins> b;
    for (std::size_t i = 0; i < histogram_bins; ++i) b[i] = static_cast<double>(even_[i] + odd_[i]);
    return b;
  }

 private:
  std::uint32_t bin(double v) const {
    const double k = (v - lo_) * scale_;
    return ((k > -1) & (k < histogram_bins)) ? static_cast<std::uint32_t>(static_cast<std::int32_t>(k))
                                             : histogram_bins - 1;
  }
  double lo_, scale_;
  std::array<std::uint64_t, histogram_bins> even_{}, odd_{};
};

// The mean is the running one, in counting order: it can differ from the
// exact mean in the last bit, which moves the count when a value lies there.
std::uint32_t count_above(const double* values, std::size_t n, double mean) {
  std::uint32_t above = 0;
  for (std::size_t i = 0; i < n; ++i) above += values[i] > mean;
  return above;
}

struct Summary {
  double mean = 0, median = 0, variance = 0;
  std::array<double, histogram_bins> histogram{};
};

Summary summary_of(const FirstLook& look, const RangeHistogram& histogram) {
  Summary s;
  const RunningStats& stats = look.stats;
  s.mean = stats.mean;
  s.variance = stats.count > 2 ? stats.m2 / static_cast<double>(stats.count - 1) : 0.0;
  s.histogram = histogram.bins();
  return s;
}

// All values of the magnitude image (or the direction image) in counting
// order, for the rare medians that need them.
std::vector<double> all_values(PrewittColumns& columns, bool magnitudes, std::uint32_t H) {
  std::vector<double> values;
  columns.second_pass([&](const double* m, const double* d) {
    const double* v = magnitudes ? m : d;
    values.insert(values.end(), v, v + H);
  });
  return values;
}

// NaN has no place in an ascending order: the image model's own median of
// the row-major plane decides what an image holding one yields. A bracket
// that missed the middle selects among all values.
double median_of(PrewittColumns& columns, MiddleBracket& middle, bool magnitudes, std::uint32_t W,
                 std::uint32_t H) {
  if (middle.met_nan()) {
    const std::vector<double> values = all_values(columns, magnitudes, H);
    ImageMatrix plane;
    plane.allocate(W, H);
    transpose(values.data(), H, plane.writable_grey().data(), W, W, H);
    return plane.grey_median();
  }
  if (!middle.holds_middle()) middle.take_all(all_values(columns, magnitudes, H));
  return middle.median();
}

struct EdgeStatistics {
  std::uint32_t area = 0;
  Summary magnitude, direction;
  double homogeneity = 0;
  std::array<double, 4> direction_difference{};
};

EdgeStatistics edge_statistics(const ImageMatrix& src) {
  EdgeStatistics e;
  const std::uint32_t W = src.width, H = src.height;
  const std::size_t N = std::size_t{W} * H;
  if (N == 0) return e;
  PrewittColumns columns(src);
  const std::vector<std::size_t> sample_at = MiddleBracket::sample_positions(N);
  FirstLook magnitude, direction;
  columns.first_pass(sample_at, magnitude, direction);

  RangeHistogram m_histogram(magnitude.range), d_histogram(direction.range);
  MiddleBracket m_middle(N, std::move(magnitude.sample)), d_middle(N, std::move(direction.sample));
  const bool m_nan = magnitude.stats.count < N, d_nan = direction.stats.count < N;
  const double mean = magnitude.stats.mean;
  columns.second_pass([&](const double* m, const double* d) {
    m_histogram.count(m, H);
    d_histogram.count(d, H);
    m_middle.offer(m, H, m_nan);
    d_middle.offer(d, H, d_nan);
    e.area += count_above(m, H, mean);
  });
  e.magnitude = summary_of(magnitude, m_histogram);
  e.direction = summary_of(direction, d_histogram);
  e.magnitude.median = median_of(columns, m_middle, true, W, H);
  e.direction.median = median_of(columns, d_middle, false, W, H);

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
