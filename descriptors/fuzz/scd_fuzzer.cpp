// libFuzzer entry for computeSCDChecked: coefficient counts in and beyond
// 0 ... 256, negative ones included.
#include "image_twin.hpp"

using namespace kestrel_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::int32_t coefficients = in.parameter(300);
  exercise_image_twin(
      in, 3, kestrelDescriptorLength("computeSCD", coefficients, 0),
      [&](const std::int32_t* pixels, ImageSize image, double* output) {
        return computeSCDChecked(pixels, coefficients, image.rows, image.cols, output);
      },
      always_ok);
  return 0;
}
