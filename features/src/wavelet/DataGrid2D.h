// Two-dimensional grid of doubles addressed as (x, y). The samples are one
// contiguous block, row after row like the planes of an image (sample
// (x, y) at y * x_size + x), so that an image plane copies in and out
// unchanged and both filtering directions read memory in order.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "wavelet/DataGrid.h"

class DataGrid2D : public DataGrid {
 public:
  // Zero-filled; a size that cannot be had raises "bad allocation".
  DataGrid2D(std::int32_t x, std::int32_t y, std::int32_t z);
  ~DataGrid2D() override;
  DataGrid2D(const DataGrid2D&) = delete;
  DataGrid2D& operator=(const DataGrid2D&) = delete;

  void set_level_sizes(const std::vector<LevelSize>& sizes) override;
  void hook() override {}
  // z is ignored; (x, y) must lie inside the grid.
  double get(std::int32_t x, std::int32_t y, std::int32_t z) const override;
  // z is ignored; coordinates outside the grid are ignored.
  void set(std::int32_t x, std::int32_t y, std::int32_t z, double value) override;
  void copy_to(DataGrid& other) const override;
  // Every sample whose magnitude is below t becomes 0.
  void threshold(double t) override;
  // Zero-filled storage of the new size; with keep, the samples at the
  // coordinates that both sizes contain are carried over.
  void resize(std::int32_t new_x, std::int32_t new_y, std::int32_t z, bool keep) override;
  virtual void tail_hook() {}

  // The x_size contiguous samples of row y.
  double* row(std::int32_t y) { return samples_.get() + std::size_t(y) * std::size_t(x_size); }
  const double* row(std::int32_t y) const { return samples_.get() + std::size_t(y) * std::size_t(x_size); }
  std::size_t sample_count() const;
  const std::vector<LevelSize>& level_sizes() const { return level_sizes_; }
  // Exchanges sizes and samples with other (same kind of grid).
  void swap_samples(DataGrid2D& other);

  std::int32_t x_size = 0;
  std::int32_t y_size = 0;
  std::int32_t z_size = -1;

 private:
  struct FreeSamples {
    void operator()(double* p) const { std::free(p); }
  };
  bool contains(std::int32_t x, std::int32_t y) const { return x >= 0 && y >= 0 && x < x_size && y < y_size; }

  std::unique_ptr<double, FreeSamples> samples_;
  std::vector<LevelSize> level_sizes_;
};
