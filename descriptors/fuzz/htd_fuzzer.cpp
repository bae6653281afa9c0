// libFuzzer entry for computeHTDChecked: both layers (any non-zero flag is
// the full layer), and images on both sides of the 128 x 128 minimum.
#include "image_twin.hpp"

using namespace kestrel_fuzz;

namespace {

constexpr int kMinimumSide = 128;

int status_for(ImageSize image) {
  return image.rows < kMinimumSide || image.cols < kMinimumSide ? KESTREL_UNSUPPORTED_INPUT : KESTREL_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t full_layer = in.byte();
  exercise_image_twin(
      in, 1, kestrelDescriptorLength("computeHTD", full_layer, 0),
      [&](const std::int32_t* pixels, ImageSize image, double* output) {
        return computeHTDChecked(pixels, full_layer, image.rows, image.cols, output);
      },
      status_for);
  return 0;
}
