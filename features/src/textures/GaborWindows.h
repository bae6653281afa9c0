// Positions along the fast axis of a Gabor plane whose 38 x 38 windows hold
// the same values in every plane row. Periodic contents (stripes, ramps,
// checkerboards and what transforms make of them) repeat their columns, and
// with them whole windows: pixels with equal windows have the same terms in
// the same order, hence the same sums and the same exact magnitude, so one
// exact sum serves all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class GaborWindows {
 public:
  GaborWindows() = default;
  // rows: `slow` rows of `stride` values, each row 37 zeros, its `fast`
  // values and at least 37 zeros more (rows outside the plane are zero);
  // the windows of position f cover the padded columns f + 19 .. f + 56.
  GaborWindows(const double* rows, std::size_t stride, std::size_t fast, std::size_t slow);

  // The first position whose windows equal those of position f in every
  // plane row (f itself when there is none before it, or when equality was
  // not proved).
  std::uint32_t first_alike(std::size_t f) const {
    return first_alike_.empty() ? static_cast<std::uint32_t>(f) : first_alike_[f];
  }
  // The number of positions that are their own first_alike.
  std::size_t distinct() const { return distinct_; }
  std::size_t size() const { return fast_; }

 private:
  std::size_t fast_ = 0, distinct_ = 0;
  std::vector<std::uint32_t> first_alike_;  // empty when every window is distinct
};
