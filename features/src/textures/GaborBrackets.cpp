// Reference in the tests: features/tests/gabor_test.cpp, literal_textures (docs/design.md).
#include "textures/GaborBrackets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
// The arrays run on to a whole number of the widest vectors; the extra
// brackets are NaN, which every comparison fails, and no pass reports them.
constexpr std::size_t widest_vector = 8;

std::size_t padded_length(std::size_t n) { return (n + widest_vector - 1) / widest_vector * widest_vector; }

// Appends j + l for every lane l below n in which flag is not 0.
template <int L, class V>
GABOR_INLINE void append_flagged(std::vector<std::uint32_t>& out, std::size_t j, std::size_t n,
                                 const V& flag) {
  if (!any_lane(flag)) return;
  for (int l = 0; l < L; ++l)
    if (flag[l] != 0 && j + l < n) out.push_back(static_cast<std::uint32_t>(j + l));
}

// The pixels for which open(lower, upper, flag) sets a flag other than 0.
template <class Open>
struct OpenScan {
  const double* lower;
  const double* upper;
  std::size_t n;
  const Open& open;
  std::vector<std::uint32_t>& out;

  template <int L>
  GABOR_INLINE void run() {
    using V = typename GaborVector<L>::type;
    for (std::size_t j = 0; j < n; j += L) {
      V lo, hi, flag;
      load(lo, lower + j);
      load(hi, upper + j);
      open(lo, hi, flag);
      append_flagged<L>(out, j, n, flag);
    }
  }
};

struct NotExact {
  template <class V>
  GABOR_INLINE void operator()(const V& lo, const V& hi, V& flag) const {
    flag = lo != hi ? V{} + 1 : V{};
  }
};

// The largest and smallest exact values, the largest lower end and the
// smallest upper end of the other brackets. NaN is passed over: it fails
// every comparison.
struct ExtremesScan {
  const double* lower;
  const double* upper;
  std::size_t n;
  double exact_floor = -infinity, exact_ceiling = infinity;
  double estimated_floor = -infinity, estimated_ceiling = infinity;

  template <int L>
  GABOR_INLINE void run() {
    using V = typename GaborVector<L>::type;
    const V low = V{} - infinity, high = V{} + infinity;
    V ef = low, ec = high, sf = low, sc = high;
    for (std::size_t j = 0; j < n; j += L) {
      V lo, hi;
      load(lo, lower + j);
      load(hi, upper + j);
      const V exact_lo = lo == hi ? lo : low, exact_hi = lo == hi ? lo : high;
      const V open_lo = lo != hi ? lo : low, open_hi = lo != hi ? hi : high;
      ef = exact_lo > ef ? exact_lo : ef;
      ec = exact_hi < ec ? exact_hi : ec;
      sf = open_lo > sf ? open_lo : sf;
      sc = open_hi < sc ? open_hi : sc;
    }
    for (int l = 0; l < L; ++l) {
      if (ef[l] > exact_floor) exact_floor = ef[l];
      if (ec[l] < exact_ceiling) exact_ceiling = ec[l];
      if (sf[l] > estimated_floor) estimated_floor = sf[l];
      if (sc[l] < estimated_ceiling) estimated_ceiling = sc[l];
    }
  }
};

// Whether a bracket may hold the largest or the smallest value: when an
// exact value bounds the others, only brackets that pass it can, since an
// equal value would change nothing.
struct MayBeExtreme {
  const ExtremesScan& scan;
  bool floor_exact, ceiling_exact;

  template <class V>
  GABOR_INLINE void operator()(const V& lo, const V& hi, V& flag) const {
    const V one = V{} + 1, zero{};
    const V max =
        floor_exact ? (hi > scan.exact_floor ? one : zero) : (hi >= scan.estimated_floor ? one : zero);
    const V min =
        ceiling_exact ? (lo < scan.exact_ceiling ? one : zero) : (lo <= scan.estimated_ceiling ? one : zero);
    flag = lo != hi ? max + min : zero;
  }
};

// The number of brackets wholly above t once narrowed to [vmin, m] (as
// std::max(lo, vmin) and std::min(hi, m) narrow them); those that t cuts
// go to `open`.
struct CountAbove {
  const double* lower;
  const double* upper;
  std::size_t n;
  double t, vmin, m;
  std::vector<std::uint32_t>& open;
  std::uint32_t count = 0;

  template <int L>
  GABOR_INLINE void run() {
    using V = typename GaborVector<L>::type;
    const V one = V{} + 1, zero{};
    V above{};  // counts below 2^32 in each lane, exact in double
    for (std::size_t j = 0; j < n; j += L) {
      V lo, hi;
      load(lo, lower + j);
      load(hi, upper + j);
      lo = lo < vmin ? vmin : lo;
      hi = m < hi ? m : hi;
      // lo <= hi, so a bracket above t has its upper end above t too.
      const V yes = lo > t ? one : zero, reaches = hi > t ? one : zero;
      above += yes;
      append_flagged<L>(open, j, n, reaches - yes);
    }
    for (int l = 0; l < L; ++l) count += static_cast<std::uint32_t>(above[l]);
  }
};

// The largest v in [0, m] with v / m <= t (-infinity when there is none,
// infinity for a t that is not a number, which no value passes), by
// bisection over the ordered bit patterns of the doubles in [0, m].
double last_at_or_below(double m, double t) {
  if (std::isnan(t)) return infinity;
  if (!(0.0 / m <= t)) return -infinity;
  if (m / m <= t) return m;
  const auto bits = [](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  const auto value = [](std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
  };
  std::uint64_t below = bits(0.0), above = bits(m);  // below / m <= t < above / m
  while (above - below > 1) {
    const std::uint64_t mid = below + (above - below) / 2;
    if (value(mid) / m <= t) {
      below = mid;
    } else {
      above = mid;
    }
  }
  return value(below);
}

// otsu_bin_of in whole vectors: the bins as whole numbers, each the floor
// of k clamped to [0, 1023] (k in (-1, 0) belongs to bin 0, k <= -1 and NaN
// to the last), the floor taken as k rounded to a whole number by adding
// and taking away 2^52, less 1 where that rounded up. One comparison to a
// select: combined conditions would go lane by lane.
template <class V>
GABOR_INLINE void whole_bins(V& k, const V& first, const V& end, const V& last, const V& zero, const V& one,
                             const V& shift) {
  k = k > first ? k : last;
  k = k < end ? k : last;
  k = k < zero ? zero : k;
  const V r = (k + shift) - shift;
  k = r > k ? r - one : r;
}

// Counts the bins of the normalised brackets that lie in one bin, each
// narrowed to [vmin, m] first; the others go to `open`. Successive pixels take turns among four sets of
// counters, so that a run of one bin does not wait on its own increments.
struct BinCounts {
  const double* lower;
  const double* upper;
  std::size_t n;
  double m, vmin, lo, scale;
  std::vector<std::uint32_t>& open;
  std::vector<std::uint32_t> counts = std::vector<std::uint32_t>(4 * otsu_bins);

  template <int L>
  GABOR_INLINE void run() {
    using V = typename GaborVector<L>::type;
    const V last = V{} + (otsu_bins - 1), first = V{} - 1, end = V{} + otsu_bins, zero{};
    const V one = V{} + 1, shift = V{} + 0x1p52;
    for (std::size_t j = 0; j < n; j += L) {
      V from, to;
      load(from, lower + j);
      load(to, upper + j);
      from = ((from < vmin ? vmin : from) / m - lo) * scale;
      to = ((m < to ? m : to) / m - lo) * scale;
      whole_bins(from, first, end, last, zero, one, shift);
      whole_bins(to, first, end, last, zero, one, shift);
      const V split = from != to ? one : zero;
      const bool any_split = any_lane(split);
      for (int l = 0; l < L && j + l < n; ++l) {
        if (any_split && split[l] != 0) {
          open.push_back(static_cast<std::uint32_t>(j + l));
        } else {
          ++counts[(l & 3) * otsu_bins + static_cast<std::uint32_t>(from[l])];
        }
      }
    }
  }
};

}  // namespace

GaborBrackets::GaborBrackets(const GaborResponse& engine)
    : engine_(engine),
      n_(std::size_t{engine.width()} * engine.height()),
      lower_(padded_length(n_)),
      upper_(lower_.size()) {
  for (std::size_t j = n_; j < lower_.size(); ++j)
    lower_[j] = upper_[j] = std::numeric_limits<double>::quiet_NaN();
}

void GaborBrackets::compute() {
  settled_ = true;
  alike_ = false;
  fresh_ = false;
  if (!engine_.estimable()) {
    engine_.exact_magnitudes(lower_.data());
    std::copy(lower_.data(), lower_.data() + n_, upper_.data());
  } else if (few_alike_windows(engine_.alike_windows())) {
    sum_alike_windows();  // all zero among them
  } else if (engine_.all_zero()) {
    std::fill_n(lower_.data(), n_, 0.0);
    std::fill_n(upper_.data(), n_, 0.0);
  } else {
    estimate_ends_ = engine_.estimated_brackets(lower_.data(), upper_.data());
    settled_ = false;
    settle_uniform_runs();
    fresh_ = true;
  }
}

void GaborBrackets::make_exact(const std::vector<std::uint32_t>& pixels) {
  if (pixels.empty()) return;
  fresh_ = false;
  const GaborWindows& windows = engine_.alike_windows();
  if (windows.distinct() == windows.size()) {
    std::vector<double> v(pixels.size());
    engine_.exact_magnitudes_at(pixels, v.data());
    for (std::size_t k = 0; k < pixels.size(); ++k) lower_[pixels[k]] = upper_[pixels[k]] = v[k];
    return;
  }
  // One sum for each window among the pixels of a plane row: the first
  // position alike, listed in ascending order row after row.
  const std::size_t fast = windows.size();
  constexpr std::uint32_t unused = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> summed, slot(fast, unused), source(pixels.size()), touched;
  for (std::size_t k = 0; k < pixels.size();) {
    const std::size_t s = pixels[k] / fast, row_end = std::min(n_, (s + 1) * fast);
    std::size_t end = k;
    touched.clear();
    for (; end < pixels.size() && pixels[end] < row_end; ++end) {
      const std::uint32_t f = windows.first_alike(pixels[end] - s * fast);
      if (slot[f] == unused) {
        slot[f] = 0;
        touched.push_back(f);
      }
    }
    std::sort(touched.begin(), touched.end());
    for (const std::uint32_t f : touched) {
      slot[f] = static_cast<std::uint32_t>(summed.size());
      summed.push_back(static_cast<std::uint32_t>(s * fast + f));
    }
    for (; k < end; ++k) source[k] = slot[windows.first_alike(pixels[k] - s * fast)];
    for (const std::uint32_t f : touched) slot[f] = unused;
  }
  std::vector<double> v(summed.size());
  engine_.exact_magnitudes_at(summed, v.data());
  for (std::size_t k = 0; k < pixels.size(); ++k) lower_[pixels[k]] = upper_[pixels[k]] = v[source[k]];
}

// Few enough distinct windows along the plane rows that their exact sums
// cost less than the estimate and the decisions on it.
bool GaborBrackets::few_alike_windows(const GaborWindows& windows) {
  constexpr std::size_t estimates_per_sum = 24;
  return windows.distinct() * estimates_per_sum <= windows.size();
}

// The exact values of one pixel per distinct window and plane row, each
// weighted by the positions alike; every decision is taken on them.
void GaborBrackets::sum_alike_windows() {
  const GaborWindows& windows = engine_.alike_windows();
  const std::size_t fast = windows.size(), slow = n_ / fast;
  alike_positions_.clear();
  alike_weight_.assign(fast, 0);
  for (std::size_t f = 0; f < fast; ++f) ++alike_weight_[windows.first_alike(f)];
  std::vector<std::uint32_t> slot(fast);
  for (std::size_t f = 0; f < fast; ++f)
    if (alike_weight_[f] != 0) {
      slot[f] = static_cast<std::uint32_t>(alike_positions_.size());
      alike_weight_[alike_positions_.size()] = alike_weight_[f];
      alike_positions_.push_back(static_cast<std::uint32_t>(f));
    }
  alike_weight_.resize(alike_positions_.size());
  alike_slot_.resize(fast);
  for (std::size_t f = 0; f < fast; ++f) alike_slot_[f] = slot[windows.first_alike(f)];
  std::vector<std::uint32_t> summed;
  summed.reserve(slow * alike_positions_.size());
  for (std::size_t s = 0; s < slow; ++s)
    for (const std::uint32_t f : alike_positions_) summed.push_back(static_cast<std::uint32_t>(s * fast + f));
  alike_values_.resize(summed.size());
  engine_.exact_magnitudes_at(summed, alike_values_.data());
  alike_ = true;
}

// Every pixel's value from the alike windows' values.
void GaborBrackets::expand_alike_windows() {
  const std::size_t fast = alike_slot_.size(), slow = n_ / fast, d = alike_positions_.size();
  for (std::size_t s = 0; s < slow; ++s) {
    const double* row = alike_values_.data() + s * d;
    double* lo = lower_.data() + s * fast;
    double* hi = upper_.data() + s * fast;
    for (std::size_t f = 0; f < fast; ++f) lo[f] = hi[f] = row[alike_slot_[f]];
  }
  alike_ = false;
}

// The sum of the weights of the alike windows' values v with pass(v).
template <class Pass>
std::uint32_t GaborBrackets::alike_count(const Pass& pass) const {
  const std::size_t d = alike_positions_.size();
  std::uint32_t n = 0;
  for (std::size_t j = 0; j < alike_values_.size(); ++j)
    if (pass(alike_values_[j])) n += alike_weight_[j % d];
  return n;
}

void GaborBrackets::settle_all() {
  if (alike_) expand_alike_windows();
  if (settled_) return;
  make_exact(open_pixels(NotExact{}));
  settled_ = true;
}

template <class Open>
std::vector<std::uint32_t> GaborBrackets::open_pixels(const Open& open) const {
  std::vector<std::uint32_t> pixels;
  OpenScan<Open> scan{lower_.data(), upper_.data(), size(), open, pixels};
  run_with_lanes(engine_.lanes(), scan);
  return pixels;
}

// Uniform stretches of the image (zero surroundings above all) give many
// equal magnitudes, each needing its exact value for the extremes: one
// exact sum serves a run of uniform windows, and one serves all constant
// windows of one value. The sums are taken together, the runs' first
// pixels ascending as the runs are.
void GaborBrackets::settle_uniform_runs() {
  const std::vector<GaborResponse::UniformRun>& runs = engine_.uniform_runs();
  std::vector<std::uint32_t> summed;               // pixels whose exact magnitude is taken
  std::vector<std::uint32_t> source(runs.size());  // the entry of summed that serves each run
  std::map<double, std::uint32_t> constant_source;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (runs[r].constant) {
      const auto known = constant_source.emplace(engine_.window_value(runs[r].first),
                                                 static_cast<std::uint32_t>(summed.size()));
      if (known.second) summed.push_back(runs[r].first);
      source[r] = known.first->second;
    } else {
      source[r] = static_cast<std::uint32_t>(summed.size());
      summed.push_back(runs[r].first);
    }
  }
  std::vector<double> magnitude(summed.size());
  engine_.exact_magnitudes_at(summed, magnitude.data());
  exact_max_ = -infinity;
  exact_min_ = infinity;
  for (const double v : magnitude) {
    exact_max_ = std::max(exact_max_, v);
    exact_min_ = std::min(exact_min_, v);
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::fill_n(lower_.data() + runs[r].first, runs[r].count, magnitude[source[r]]);
    std::fill_n(upper_.data() + runs[r].first, runs[r].count, magnitude[source[r]]);
  }
}

// Only brackets that reach the largest lower end can hold the largest value
// (when an exact value is that end, only those that pass it); the smallest
// alike. Once they are exact, the extremes are among the exact values.
GaborBrackets::Extremes GaborBrackets::exact_extremes() {
  if (alike_) {
    Extremes e{-infinity, infinity};
    for (const double v : alike_values_) {
      if (v > e.max) e.max = v;
      if (v < e.min) e.min = v;
    }
    return e;
  }
  ExtremesScan scan{lower_.data(), upper_.data(), size()};
  if (fresh_) {
    // Just after the estimate its ends still bound the values, and every
    // exact value is a uniform run's.
    scan.exact_floor = exact_max_;
    scan.exact_ceiling = exact_min_;
    scan.estimated_floor = estimate_ends_.max_lower;
    scan.estimated_ceiling = estimate_ends_.min_upper;
  } else {
    run_with_lanes(engine_.lanes(), scan);
  }
  if (settled_) return {scan.exact_floor, scan.exact_ceiling};
  const MayBeExtreme may_be{scan, scan.exact_floor >= scan.estimated_floor,
                            scan.exact_ceiling <= scan.estimated_ceiling};
  const std::vector<std::uint32_t> candidates = open_pixels(may_be);
  make_exact(candidates);
  Extremes e{scan.exact_floor, scan.exact_ceiling};
  for (const std::uint32_t j : candidates) {
    if (lower_[j] > e.max) e.max = lower_[j];
    if (lower_[j] < e.min) e.min = lower_[j];
  }
  return e;
}

std::uint32_t GaborBrackets::count_clamped_above(double t, double vmin, double m,
                                                 std::vector<std::uint32_t>& open) const {
  CountAbove scan{lower_.data(), upper_.data(), size(), t, vmin, m, open};
  run_with_lanes(engine_.lanes(), scan);
  return scan.count;
}

std::uint32_t GaborBrackets::count_above(double t) {
  if (alike_) return alike_count([t](double v) { return v > t; });
  std::vector<std::uint32_t> open;
  std::uint32_t n = count_clamped_above(t, -infinity, infinity, open);
  make_exact(open);
  for (const std::uint32_t j : open) n += lower_[j] > t;
  return n;
}

// v / m > t holds from some least v up, the division being monotone: in the
// magnitudes' own terms, for v above the largest v' in [0, m] with v' / m <= t.
std::uint32_t GaborBrackets::count_normalised_above(double m, double vmin, double t) {
  if (alike_) return alike_count([m, t](double v) { return v / m > t; });
  std::vector<std::uint32_t> open;
  std::uint32_t n = count_clamped_above(last_at_or_below(m, t), vmin, m, open);
  make_exact(open);
  for (const std::uint32_t j : open) n += lower_[j] / m > t;
  return n;
}

OtsuHistogram GaborBrackets::normalised_histogram(double m, double vmin, double lo, double scale) {
  if (alike_) {
    OtsuHistogram h{};
    const std::size_t d = alike_positions_.size();
    for (std::size_t j = 0; j < alike_values_.size(); ++j)
      h[otsu_bin_of((alike_values_[j] / m - lo) * scale)] += alike_weight_[j % d];
    return h;
  }
  std::vector<std::uint32_t> open;
  BinCounts scan{lower_.data(), upper_.data(), size(), m, vmin, lo, scale, open};
  run_with_lanes(engine_.lanes(), scan);
  make_exact(open);
  OtsuHistogram h{};
  for (std::size_t b = 0; b < otsu_bins; ++b)
    for (std::size_t set = 0; set < 4; ++set) h[b] += scan.counts[set * otsu_bins + b];
  for (const std::uint32_t j : open) ++h[otsu_bin_of((lower_[j] / m - lo) * scale)];
  return h;
}
