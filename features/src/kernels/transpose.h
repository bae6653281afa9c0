// Tiled matrix transpose for moving planes into and out of column order.
#pragma once

#include <algorithm>
#include <cstddef>

// dst[c * dst_stride + r] = src[r * src_stride + c] for r < rows, c < cols,
// in tiles small enough that both sides stay in cache even for strides that
// are powers of two. Pure data movement.
template <class T>
void transpose(const T* src, std::size_t src_stride, T* dst, std::size_t dst_stride, std::size_t rows,
               std::size_t cols) {
  constexpr std::size_t tile = 16;
  for (std::size_t r0 = 0; r0 < rows; r0 += tile)
    for (std::size_t c0 = 0; c0 < cols; c0 += tile) {
      const std::size_t r1 = std::min(rows, r0 + tile), c1 = std::min(cols, c0 + tile);
      for (std::size_t r = r0; r < r1; ++r)
        for (std::size_t c = c0; c < c1; ++c) dst[c * dst_stride + r] = src[r * src_stride + c];
    }
}
