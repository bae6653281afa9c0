#include "ColumnMajorMatrix.h"

#include <algorithm>
#include <limits>
#include <new>

#include "suite/host_call.hpp"

namespace dunlin {

namespace {

constexpr std::int64_t kLargestSize = std::numeric_limits<std::int64_t>::max();
// n * 8 bytes must stay expressible.
constexpr std::int64_t kElementLimit = std::int64_t{1} << 61;
// Columns converted together: the host rows are read a cache line at a
// time while each destination column is written in order.
constexpr std::int32_t kColumnTile = 16;

std::int64_t checkedElementCount(std::int64_t rows, std::int64_t cols) {
  if (rows < 0 || cols < 0) suite::throw_bad_allocation();
  if (rows != 0 && cols != 0 && rows > kLargestSize / cols) suite::throw_bad_allocation();
  const std::int64_t n = rows * cols;
  if (n >= kElementLimit) suite::throw_bad_allocation();
  return n;
}

// Uninitialised storage: every element is written before it is read. The
// byte count is computed here, below 2^64 by the element limit, so that the
// runtime's own array-length exception cannot arise.
double* allocateElements(std::int64_t n) {
  void* data = ::operator new[](static_cast<std::size_t>(n) * sizeof(double), std::nothrow);
  if (!data && n != 0) suite::throw_bad_allocation();
  return static_cast<double*>(data);
}

}  // namespace

ColumnMajorMatrix::ColumnMajorMatrix(std::int64_t rows, std::int64_t cols)
    : rows_(rows), cols_(cols), data_(allocateElements(checkedElementCount(rows, cols))) {}

ColumnMajorMatrix ColumnMajorMatrix::fromHostBuffer(const std::int32_t* pixels, std::int32_t rows,
                                                    std::int32_t cols) {
  ColumnMajorMatrix image(rows, cols);
  for (std::int32_t c0 = 0; c0 < cols; c0 += kColumnTile) {
    const std::int32_t c1 = std::min(cols, c0 + kColumnTile);
    for (std::int64_t r = 0; r < rows; ++r) {
      const std::int32_t* row = pixels + r * cols;
      for (std::int32_t c = c0; c < c1; ++c) image(r, c) = static_cast<double>(row[c]);
    }
  }
  return image;
}

}  // namespace dunlin
