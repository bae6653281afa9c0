// libFuzzer entry for computeEHDChecked.
#include "image_twin.hpp"

using namespace kestrel_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // Three integers make a pixel here, and the length query ignores both zeros for this name. Valid
  // images of every shape must succeed.
  exercise_image_twin(
      in, 3, kestrelDescriptorLength("computeEHD", 0, 0),
      [&](const std::int32_t* pixels, ImageSize image, double* output) {
        return computeEHDChecked(pixels, image.rows, image.cols, output);
      },
      always_ok);
  return 0;
}
