// libFuzzer entry for computeRSDChecked: masks that are empty, full, one
// pixel or drawn from the image's own bits, and a missing mask.
#include "image_twin.hpp"

using namespace kestrel_fuzz;

namespace {

enum class MaskKind { empty, full, one_pixel, from_pixels, missing };

Pixels mask_for(MaskKind kind, const std::int32_t* pixels, ImageSize image, std::uint8_t bit) {
  Pixels mask(image.pixels());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    switch (kind) {
      case MaskKind::full:
        mask.data()[i] = -1;
        break;
      case MaskKind::one_pixel:
        mask.data()[i] = i == mask.size() / 2;
        break;
      case MaskKind::from_pixels:
        mask.data()[i] = pixels[3 * i] & (1 << bit % 32);
        break;
      default:
        mask.data()[i] = 0;
    }
  }
  return mask;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t choice = in.byte();
  const auto kind = static_cast<MaskKind>(choice % 5);
  exercise_image_twin(
      in, 3, kestrelDescriptorLength("computeRSD", 0, 0),
      [&](const std::int32_t* pixels, ImageSize image, double* output) {
        // A refused size or a missing image has no pixels to draw a mask from.
        const bool readable = pixels && image.rows >= 0 && image.cols >= 0 &&
                              image.pixels() <= suite::fuzz::largest_pixel_count;
        Pixels mask = mask_for(readable ? kind : MaskKind::empty, pixels, readable ? image : ImageSize{0, 0},
                               choice / 8);
        return computeRSDChecked(pixels, kind == MaskKind::missing ? nullptr : mask.data(), image.rows,
                                 image.cols, output);
      },
      // A missing mask is refused only where there are pixels to read.
      [&](ImageSize image) {
        return kind == MaskKind::missing && image.pixels() != 0 ? KESTREL_INVALID_ARGUMENT : KESTREL_OK;
      });
  return 0;
}
