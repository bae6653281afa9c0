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
// Side of the square tiles in which the buffer is transposed: one tile of
// the host rows and of the matrix columns stays in cache at once, whatever
// power-of-two strides the two layouts have.
constexpr std::int64_t kTransposeTile = 16;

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
  const std::int64_t n_rows = rows, n_cols = cols;
  for (std::int64_t r0 = 0; r0 < n_rows; r0 += kTransposeTile) {
    const std::int64_t r1 = std::min(n_rows, r0 + kTransposeTile);
    for (std::int64_t c0 = 0; c0 < n_cols; c0 += kTransposeTile) {
      const std::int64_t c1 = std::min(n_cols, c0 + kTransposeTile);
      for (std::int64_t c = c0; c < c1; ++c) {
        for (std::int64_t r = r0; r < r1; ++r) image(r, c) = static_cast<double>(pixels[r * n_cols + c]);
      }
    }
  }
  return image;
}

}  // namespace dunlin
