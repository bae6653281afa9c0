// Abstract container of double samples addressed by (x, y, z), the storage
// on which the wavelets work.
#pragma once

#include <cstdint>
#include <vector>

// Sub-band size of one decomposition level, in samples along x and y.
struct LevelSize {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

class DataGrid {
 public:
  virtual ~DataGrid();
  // Sub-band sizes of the last decomposition, one entry per level.
  virtual void set_level_sizes(const std::vector<LevelSize>& sizes);
  virtual void hook() = 0;
  virtual double get(std::int32_t x, std::int32_t y, std::int32_t z) const = 0;
  virtual void set(std::int32_t x, std::int32_t y, std::int32_t z, double value) = 0;
  virtual void copy_to(DataGrid& other) const = 0;
  virtual void threshold(double t) = 0;
  virtual void resize(std::int32_t new_x, std::int32_t new_y, std::int32_t z, bool keep) = 0;
};
