// Region shape: 4-bit magnitudes of the 12 x 3 angular radial transform
// coefficients of a binary region.
#pragma once

#include <cstdint>

namespace Tarn {

class RegionShapeDescriptor {
 public:
  static constexpr int kAngularOrders = 12;
  static constexpr int kRadialOrders = 3;

  RegionShapeDescriptor() = default;
  virtual ~RegionShapeDescriptor() = default;

  // Code of angular order p (0 ... 11) and radial order n (0 ... 2); 0 for
  // orders outside those ranges.
  std::uint8_t GetElement(int p, int n) const;
  // Ignored for orders outside those ranges.
  void SetElement(int p, int n, std::uint8_t code);

 private:
  static bool contains(int p, int n) { return p >= 0 && p < kAngularOrders && n >= 0 && n < kRadialOrders; }

  std::uint8_t m_ArtDE[kAngularOrders * kRadialOrders] = {};
};

}  // namespace Tarn
