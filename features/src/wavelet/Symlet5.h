// The Symlet wavelet with 5 vanishing moments: a 10-tap orthogonal filter
// bank and its one-level two-dimensional decomposition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wavelet/DataGrid2D.h"
#include "wavelet/Wavelet.h"

constexpr std::size_t symlet5_taps = 10;
using Symlet5Filter = std::array<double, symlet5_taps>;

struct FilterSet {
  Symlet5Filter dec_low;
  Symlet5Filter dec_high;
  Symlet5Filter rec_low;
  Symlet5Filter rec_high;
};

class Symlet5 : public Wavelet {
 public:
  Symlet5();

  // Replaces grid (W x H) by the four sub-bands of one level, each
  // f x g with f = (W + 9) / 2 and g = (H + 9) / 2, laid out in a 2f x 2g
  // grid: high-high at x < f, y < g; high along y, low along x at x < f,
  // y >= g; low along y, high along x at x >= f, y < g; low-low at
  // x >= f, y >= g. Raises "bad allocation" when the sizes cannot be had.
  void transform2d(DataGrid2D& grid) const;
  // The same decomposition of W x H samples given row after row (sample
  // (x, y) at y * W + x), written row after row to the 2f x 2g samples of
  // result (sample (x, y) at y * 2f + x).
  void decompose(const double* samples, std::size_t W, std::size_t H, double* result) const;

  const Symlet5Filter& dec_low() const { return filters_.dec_low; }
  const Symlet5Filter& dec_high() const { return filters_.dec_high; }
  const Symlet5Filter& rec_low() const { return filters_.rec_low; }
  const Symlet5Filter& rec_high() const { return filters_.rec_high; }

  std::int32_t levels = 1;
  std::int32_t filter_length = static_cast<std::int32_t>(symlet5_taps);

 private:
  FilterSet filters_;
};
