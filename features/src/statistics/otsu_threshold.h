// Otsu's threshold over a 1024-bin histogram of a plane's own range: the
// image model's otsu_threshold, and callers that already know the bins.
#pragma once

#include <array>
#include <cstdint>

constexpr std::uint16_t otsu_bins = 1024;

// Counts per bin, each value v of the range [lo, hi] in bin
// trunc((v - lo) * 1024 / (hi - lo)) (all in bin 0 when hi = lo), anything
// past the last bin, NaN included, in the last.
using OtsuHistogram = std::array<std::uint64_t, otsu_bins>;

// The bin of a value v from k = (v - lo) * scale: a k in (-1, 1024)
// truncates into a bin; everything else, NaN included, goes to the last.
inline std::uint32_t otsu_bin_of(double k) {
  return ((k > -1) & (k < otsu_bins)) ? static_cast<std::uint32_t>(static_cast<std::int32_t>(k))
                                      : otsu_bins - 1;
}

// The threshold of n_values values over [lo, hi] with the histogram h.
double otsu_threshold_of(const OtsuHistogram& h, double n_values, double lo, double hi);
