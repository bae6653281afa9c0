#include "input_buffers.h"

#include <stdexcept>

namespace {

// The descriptors take 8-bit samples: deeper grey values lose their low
// bits, as the colour buffer's samples did.
std::vector<std::int32_t> grey_of_8_bits(const HostImage& image) {
  std::vector<std::int32_t> grey(image.grey);
  const int down = image.bits - 8;
  if (down > 0)
    for (std::int32_t& v : grey) v >>= down;
  return grey;
}

}  // namespace

const std::vector<std::int32_t>& InputBuffers::of(const std::string& input) {
  if (input == "grey") return image_.grey;
  if (input == "colour") return image_.rgb;
  if (input == "grey8") {
    if (!grey8_) grey8_ = grey_of_8_bits(image_);
    return *grey8_;
  }
  throw std::invalid_argument("no host buffer is called \"" + input + "\"");
}

std::vector<std::int32_t> InputBuffers::mask(const CatalogueMask& mask) {
  const std::vector<std::int32_t>& values = of(mask.input);
  std::vector<std::int32_t> region(values.size());
  for (std::size_t i = 0; i < region.size(); ++i) region[i] = values[i] >= mask.minimum ? 1 : 0;
  return region;
}
