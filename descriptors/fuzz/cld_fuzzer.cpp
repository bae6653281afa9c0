// libFuzzer entry for computeCLDChecked: coefficient counts in and beyond
// the clamped 3 ... 64, negative ones included.
#include "image_twin.hpp"

using namespace kestrel_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::int32_t y_coefficients = in.parameter(80);
  const std::int32_t c_coefficients = in.parameter(80);
  exercise_image_twin(
      in, 3, kestrelDescriptorLength("computeCLD", y_coefficients, c_coefficients),
      [&](const std::int32_t* pixels, ImageSize image, double* output) {
        return computeCLDChecked(pixels, y_coefficients, c_coefficients, image.rows, image.cols, output);
      },
      always_ok);
  return 0;
}
