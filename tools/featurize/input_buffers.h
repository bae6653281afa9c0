// The host buffers of one image that catalogue entries name as their input
// ("grey", "grey8", "colour"), and the masks they describe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue.h"
#include "host_image.h"

class InputBuffers {
 public:
  explicit InputBuffers(const HostImage& image) : image_(image) {}

  // Throws std::invalid_argument for an input the catalogue rules do not
  // know (they are checked when the catalogue is read).
  const std::vector<std::int32_t>& of(const std::string& input) const;
  // 1 where the mask's input holds at least its minimum, else 0.
  std::vector<std::int32_t> mask(const CatalogueMask& mask) const;

 private:
  const HostImage& image_;
};
