/*
 * Keeps a 2-D grid in one zero-filled block whose length follows from the x and y sizes. Resizing
 * builds a second grid, copies the shared samples if asked and swaps it in, so the old block is
 * freed with the temporary. Sizes and samples must change together, because row addressing
 * multiplies by x_size.
 */
#include "wavelet/DataGrid2D.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "suite/host_call.hpp"

namespace {

// A negative size counts as 0; converted directly it would become a huge unsigned number.
std::size_t extent(std::int32_t size) { return size > 0 ? std::size_t(size) : 0; }

// calloc: large grids come as fresh zero pages, untouched until written.
double* zeroed_samples(std::size_t count) {
  if (count == 0) return nullptr;
  auto* p = static_cast<double*>(std::calloc(count, sizeof(double)));
  if (!p) suite::throw_bad_allocation();
  return p;
}

}  // namespace

DataGrid2D::DataGrid2D(std::int32_t x, std::int32_t y, std::int32_t z)
    : x_size(x), y_size(y), z_size(z), samples_(zeroed_samples(extent(x) * extent(y))) {}

DataGrid2D::~DataGrid2D() = default;

std::size_t DataGrid2D::sample_count() const { return extent(x_size) * extent(y_size); }

void DataGrid2D::set_level_sizes(const std::vector<LevelSize>& sizes) { level_sizes_ = sizes; }

double DataGrid2D::get(std::int32_t x, std::int32_t y, std::int32_t) const { return row(y)[x]; }

void DataGrid2D::set(std::int32_t x, std::int32_t y, std::int32_t, double value) {
  if (samples_ && contains(x, y)) row(y)[x] = value;
}

void DataGrid2D::copy_to(DataGrid& other) const {
  for (std::int32_t x = 0; x < x_size; ++x)
    for (std::int32_t y = 0; y < y_size; ++y) other.set(x, y, 0, get(x, y, 0));
}

void DataGrid2D::threshold(double t) {
  double* s = samples_.get();
  // A NaN sample compares false and stays as it is.
  for (std::size_t i = 0, n = sample_count(); i < n; ++i)
    if (std::fabs(s[i]) < t) s[i] = 0;
}

void DataGrid2D::resize(std::int32_t new_x, std::int32_t new_y, std::int32_t z, bool keep) {
  DataGrid2D resized(new_x, new_y, z);
  if (keep) {
    const std::int32_t xs = std::min(x_size, new_x), ys = std::min(y_size, new_y);
    // Copied row by row because the stride changes: going from 4 to 3 columns, sample (0, 1) moves
    // from index 4 to 3.
    for (std::int32_t y = 0; y < ys; ++y) std::copy_n(row(y), std::max(xs, 0), resized.row(y));
  }
  swap_samples(resized);
}

// The level sizes are not exchanged.
void DataGrid2D::swap_samples(DataGrid2D& other) {
  std::swap(x_size, other.x_size);
  std::swap(y_size, other.y_size);
  std::swap(z_size, other.z_size);
  std::swap(samples_, other.samples_);
}
