// The part every _KestrelLib image twin's fuzz target shares: one call per
// input on an image of any shape up to 512 x 512 (full-range integers, of
// which the library reads the low bytes), or with arguments the twin must
// refuse. Beyond the sanitizers it checks the status, that a success writes
// exactly the length query's count of values and that a failure writes
// nothing and leaves a message.
#pragma once

#include <cstdint>

#include "KestrelLib.h"
#include "suite/fuzz_input.hpp"

namespace kestrel_fuzz {

using suite::fuzz::ImageSize;
using suite::fuzz::Input;
using suite::fuzz::Output;
using suite::fuzz::Pixels;

inline bool has_message() { return kestrelLastError()[0] != '\0'; }

inline bool failed_cleanly(int status, int expected, const Output& out) {
  return status == expected && out.untouched() && has_message();
}

// `length` is kestrelDescriptorLength's answer for the call's parameters
// (negative when it refuses them, and the twin must then refuse them too).
// `twin` (pixels, size, output) calls the twin; `expected` (size) is its
// status for a valid image and valid parameters.
template <class Twin, class Expected>
void exercise_image_twin(Input& in, int channels, int length, Twin twin, Expected expected) {
  const std::uint8_t shape = in.byte();
  Output out(length > 0 ? length : 0);
  if (shape % 16 == 15) {
    const ImageSize rejected = in.rejected_size();
    Pixels pixel(channels);
    SUITE_FUZZ_CHECK(failed_cleanly(twin(pixel.data(), rejected, out.data()), KESTREL_INVALID_ARGUMENT, out));
    return;
  }
  const ImageSize image = in.image_size();
  Pixels pixels = in.pixels(image.pixels() * channels);
  const bool null_pixels = shape % 16 == 14 && (shape & 16);
  const bool null_output = shape % 16 == 14 && !(shape & 16);
  // A null image is refused only where there are pixels to read.
  if (null_output || (null_pixels && image.pixels() != 0)) {
    SUITE_FUZZ_CHECK(
        failed_cleanly(twin(null_pixels ? nullptr : pixels.data(), image, null_pixels ? out.data() : nullptr),
                       KESTREL_INVALID_ARGUMENT, out));
    return;
  }
  const int status = twin(null_pixels ? nullptr : pixels.data(), image, out.data());
  if (length < 0) {
    SUITE_FUZZ_CHECK(failed_cleanly(status, KESTREL_INVALID_ARGUMENT, out));
    return;
  }
  const int wanted = expected(image);
  if (wanted == KESTREL_OK)
    SUITE_FUZZ_CHECK(status == KESTREL_OK && out.filled() && !has_message());
  else
    SUITE_FUZZ_CHECK(failed_cleanly(status, wanted, out));
}

inline int always_ok(ImageSize) { return KESTREL_OK; }

}  // namespace kestrel_fuzz
