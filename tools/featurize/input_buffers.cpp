/*
 * Turns a buffer name into a reference into the borrowed image, without a copy, and builds 0/1
 * masks through the same lookup; the image must outlive the object and those references.
 */
#include "input_buffers.h"

#include <stdexcept>

const std::vector<std::int32_t>& InputBuffers::of(const std::string& input) const {
  if (input == "grey") return image_.grey;
  if (input == "colour") return image_.rgb;
  if (input == "grey8") return image_.grey8;
  throw std::invalid_argument("no host buffer is called \"" + input + "\"");
}

std::vector<std::int32_t> InputBuffers::mask(const CatalogueMask& mask) const {
  const std::vector<std::int32_t>& values = of(mask.input);
  std::vector<std::int32_t> region(values.size());
  for (std::size_t i = 0; i < region.size(); ++i) region[i] = values[i] >= mask.minimum ? 1 : 0;
  return region;
}
