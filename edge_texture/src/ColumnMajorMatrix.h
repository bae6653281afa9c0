// The library's image matrix: doubles stored column after column, element
// (r, c) at index r + c * rows.
#pragma once

#include <cstdint>
#include <memory>

namespace dunlin {

class ColumnMajorMatrix {
 public:
  // Throws suite::bad_allocation for negative sizes, for element counts whose
  // byte size cannot be expressed, and when the allocation fails.
  ColumnMajorMatrix(std::int64_t rows, std::int64_t cols);

  // The image of a host buffer of `rows` x `cols` values, row after row, each
  // converted exactly to double.
  static ColumnMajorMatrix fromHostBuffer(const std::int32_t* pixels, std::int32_t rows, std::int32_t cols);

  std::int64_t rows() const { return rows_; }
  std::int64_t cols() const { return cols_; }
  std::int64_t size() const { return rows_ * cols_; }

  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }
  const double* column(std::int64_t c) const { return data_.get() + c * rows_; }

  double& operator()(std::int64_t r, std::int64_t c) { return data_[r + c * rows_]; }
  double operator()(std::int64_t r, std::int64_t c) const { return data_[r + c * rows_]; }

 private:
  std::int64_t rows_;
  std::int64_t cols_;
  struct Release {
    void operator()(double* p) const noexcept { ::operator delete[](p); }
  };
  std::unique_ptr<double[], Release> data_;
};

}  // namespace dunlin
