// libFuzzer entry for computeCSDChecked: valid and invalid descriptor sizes.
#include "image_twin.hpp"

using namespace kestrel_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t kind = in.byte();
  static constexpr std::int32_t sizes[] = {32, 64, 128, 256};
  // One kind in eight takes a raw 32-bit size, usually invalid; the rest pick from the table, so
  // kind 5 gives 64.
  const std::int32_t descriptor_size = kind % 8 == 7 ? in.i32() : sizes[kind % 4];
  // For a refused size the length query yields a negated status, not a length.
  exercise_image_twin(
      in, 3, kestrelDescriptorLength("computeCSD", descriptor_size, 0),
      [&](const std::int32_t* pixels, ImageSize image, double* output) {
        return computeCSDChecked(pixels, descriptor_size, image.rows, image.cols, output);
      },
      always_ok);
  return 0;
}
