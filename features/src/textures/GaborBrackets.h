// The magnitudes of one Gabor response as brackets [lower, upper] that are
// sure to hold the exact value (what the spatial sums give): the estimate
// with its error bound, or, where the sums were taken, the exact value at
// both ends. The decisions of the Gabor textures (extremes, counts above a
// threshold, histogram bins) are taken on the brackets, and the sums are
// taken just for the pixels whose bracket leaves a decision open, so that
// every decision is the one the exact values make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "statistics/otsu_threshold.h"
#include "textures/GaborResponse.h"

class GaborBrackets {
 public:
  // Pixels are in the engine's layout order, which no decision depends on.
  explicit GaborBrackets(const GaborResponse& engine);

  // The brackets of the engine's current kernel.
  void compute();

  std::size_t size() const { return n_; }
  // True when the exact value of every pixel is known (NaN among them
  // when the pixels are beyond the estimate).
  bool settled() const { return settled_; }
  // False when the pixels are beyond the estimate: the values may then be
  // anything, NaN and infinities among them.
  bool estimable() const { return engine_.estimable(); }
  // Takes the exact value of every pixel; value(j) is then pixel j's.
  void settle_all();
  double value(std::size_t j) const { return lower_[j]; }  // once settled

  struct Extremes {
    double max, min;  // NaN ignored; -infinity and infinity when there is none
  };
  Extremes exact_extremes();

  // The number of pixels whose value v has v > t.
  std::uint32_t count_above(double t);

  // For the values normalised by the exact largest m (positive and
  // finite) and smallest vmin, v / m: their bins trunc((v / m - lo) * scale),
  // as a histogram over [lo, hi] places them, and the number above t.
  // Division by m is correctly rounded and monotone, so a bracket narrowed
  // to [vmin, m] holds the normalised value between its ends' images.
  OtsuHistogram normalised_histogram(double m, double vmin, double lo, double scale);
  std::uint32_t count_normalised_above(double m, double vmin, double t);

 private:
  // The pixels for which open(lo, hi, flag), on vectors of brackets, sets
  // a flag other than 0.
  template <class Open>
  std::vector<std::uint32_t> open_pixels(const Open& open) const;
  // The exact values of the listed pixels (ascending) at both ends.
  void make_exact(const std::vector<std::uint32_t>& pixels);
  void settle_uniform_runs();
  static bool few_alike_windows(const GaborWindows& windows);
  void sum_alike_windows();
  void expand_alike_windows();
  template <class Pass>
  std::uint32_t alike_count(const Pass& pass) const;
  // v > t for every v of [max(lower, vmin), min(upper, m)] or for none of
  // them; the pixels between go to `open`.
  std::uint32_t count_clamped_above(double t, double vmin, double m, std::vector<std::uint32_t>& open) const;

  const GaborResponse& engine_;
  std::size_t n_;
  // n_ brackets and a few more, NaN. A pixel is exact when its bracket is
  // a single value.
  GaborBuffer lower_, upper_;
  bool settled_ = false;
  // Just after compute, while the brackets are as the estimate left them:
  // its largest lower and smallest upper end, and the largest and smallest
  // exact value (the uniform runs').
  bool fresh_ = false;
  GaborResponse::BracketEnds estimate_ends_{};
  double exact_max_ = 0, exact_min_ = 0;
  // When the plane has few distinct windows (GaborWindows), the exact values
  // of the positions alike_positions_ (ascending) in every plane row, row
  // after row, each standing for alike_weight_ positions; the position f of
  // every row has the value of slot alike_slot_[f]. The brackets are then
  // filled only if all values are asked for.
  bool alike_ = false;
  std::vector<std::uint32_t> alike_positions_, alike_weight_, alike_slot_;
  std::vector<double> alike_values_;
};
