/*
 * Checks that a row-major buffer of 32-bit integers becomes a column-major matrix of doubles with
 * its values unchanged, and that sizes which cannot be allocated end in std::bad_alloc, while an
 * empty matrix is valid.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "ColumnMajorMatrix.h"

namespace {

using dunlin::ColumnMajorMatrix;

TEST(ColumnMajorMatrix, StoresTheHostRowsColumnAfterColumn) {
  // 3 x 37: more columns than one conversion tile.
  const int rows = 3, cols = 37;
  std::vector<std::int32_t> pixels(rows * cols);
  for (int i = 0; i < rows * cols; ++i) pixels[i] = (i % 2 ? -1 : 1) * (i * 104729 + 2147000000 % (i + 1));
  // The most negative value has no positive counterpart in 32 bits, but a double holds it exactly.
  pixels[5] = std::numeric_limits<std::int32_t>::min();
  const ColumnMajorMatrix m = ColumnMajorMatrix::fromHostBuffer(pixels.data(), rows, cols);
  ASSERT_EQ(m.rows(), rows);
  ASSERT_EQ(m.cols(), cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // Row 1, column 2 is host element 1 * 37 + 2 = 39 and matrix element 1 + 2 * 3 = 7.
      EXPECT_EQ(m.data()[r + c * rows], static_cast<double>(pixels[r * cols + c])) << r << ", " << c;
      EXPECT_EQ(m.column(c)[r], m(r, c));
    }
}

// 2^61 doubles take 2^64 bytes, which wraps to 0 in a 64-bit size, so checking the element count
// for overflow alone would miss that case.
TEST(ColumnMajorMatrix, ImpossibleSizesAreAllocationFailures) {
  struct Case {
    const char* what;
    std::int64_t rows, cols;
  } cases[] = {
      {"negative rows", -1, 5},
      {"negative cols", 5, -1},
      {"product beyond 64 bits", std::int64_t{1} << 40, std::int64_t{1} << 30},
      {"2^61 elements", std::int64_t{1} << 31, std::int64_t{1} << 30},
      {"more bytes than memory", std::int64_t{1} << 31, std::int64_t{1} << 29},
  };
  for (const Case& c : cases) {
    try {
      ColumnMajorMatrix m(c.rows, c.cols);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const std::bad_alloc& e) {
      // The handler also catches types derived from std::bad_alloc, and the default text varies
      // between standard libraries, so the message is pinned separately.
      EXPECT_STREQ(e.what(), "bad allocation") << c.what;
    }
  }
  EXPECT_EQ(ColumnMajorMatrix(0, 12).size(), 0);
}

}  // namespace

// The last case asks for 2^63 bytes; the sanitizer's allocator is to report
// that as a failed allocation, as the system's does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
