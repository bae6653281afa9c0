/*
 * Owns one calloc block; null with size 0 is the empty state, also left by a move.
 */
#include "textures/GaborBuffer.h"

#include <cstdlib>
#include <utility>

#include "suite/host_call.hpp"

GaborBuffer::GaborBuffer(std::size_t n) : n_(n) {
  // calloc may return null for zero elements, which would read as failure below.
  if (n == 0) return;
  data_ = static_cast<double*>(std::calloc(n, sizeof(double)));  // calloc checks n * sizeof for overflow
  if (!data_) suite::throw_bad_allocation();
}

GaborBuffer::GaborBuffer(GaborBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), n_(std::exchange(other.n_, 0)) {}

GaborBuffer& GaborBuffer::operator=(GaborBuffer&& other) noexcept {
  // Self-move would otherwise free the block and keep its dangling pointer.
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    n_ = std::exchange(other.n_, 0);
  }
  return *this;
}

GaborBuffer::~GaborBuffer() { std::free(data_); }
