// A zeroed array of doubles for the large buffers of one Gabor call (the
// padded image, the brackets of a response), taken with calloc: large ones
// come as fresh zero pages that nothing has to clear first.
#pragma once

#include <cstddef>

class GaborBuffer {
 public:
  GaborBuffer() = default;
  explicit GaborBuffer(std::size_t n);
  GaborBuffer(GaborBuffer&& other) noexcept;
  GaborBuffer& operator=(GaborBuffer&& other) noexcept;
  GaborBuffer(const GaborBuffer&) = delete;
  GaborBuffer& operator=(const GaborBuffer&) = delete;
  ~GaborBuffer();

  std::size_t size() const { return n_; }
  double* data() { return data_; }
  const double* data() const { return data_; }
  double& operator[](std::size_t i) { return data_[i]; }
  const double& operator[](std::size_t i) const { return data_[i]; }

 private:
  double* data_ = nullptr;
  std::size_t n_ = 0;
};
