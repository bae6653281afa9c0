// libFuzzer entry for one twin of _DunlinLib, named by DUNLIN_FUZZ_EXPORT
// (extractEHD or extractHTD; the target calls its Checked twin): images of
// every shape up to 512 x 512 with full-range values, and the arguments the
// twin must refuse. Beyond the sanitizers, the target checks the status,
// that a success writes exactly the length query's count of values and that
// a failure writes nothing and leaves a message.
#include <cstdint>
#include <vector>

#include "DunlinLib.h"
#include "suite/fuzz_input.hpp"

#ifndef DUNLIN_FUZZ_EXPORT
#error "DUNLIN_FUZZ_EXPORT names the export to fuzz"
#endif

#define DUNLIN_FUZZ_TEXT(name) #name
#define DUNLIN_FUZZ_NAME(name) DUNLIN_FUZZ_TEXT(name)
#define DUNLIN_FUZZ_CHECKED_OF(name) name##Checked
#define DUNLIN_FUZZ_CHECKED(name) DUNLIN_FUZZ_CHECKED_OF(name)

namespace {

using suite::fuzz::Input;
using suite::fuzz::Output;

constexpr auto twin = DUNLIN_FUZZ_CHECKED(DUNLIN_FUZZ_EXPORT);

bool failed_cleanly(int status, const Output& out) {
  return status == DUNLIN_INVALID_ARGUMENT && out.untouched() && dunlinLastError()[0] != '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int length = dunlinDescriptorLength(DUNLIN_FUZZ_NAME(DUNLIN_FUZZ_EXPORT));
  SUITE_FUZZ_CHECK(length > 0);
  Input in(data, size);
  const std::uint8_t shape = in.byte();
  Output out(length);

  if (shape % 16 == 15) {
    const auto rejected = in.rejected_size();
    const std::int32_t pixel = 0;
    SUITE_FUZZ_CHECK(failed_cleanly(twin(&pixel, rejected.rows, rejected.cols, out.data()), out));
    return 0;
  }

  const auto image = in.image_size();
  suite::fuzz::Pixels pixels = in.pixels(image.pixels());
  const bool null_pixels = shape % 16 == 14 && (shape & 16);
  const bool null_out = shape % 16 == 14 && !(shape & 16);
  // A null image is refused only where there are pixels to read.
  if (null_out || (null_pixels && image.pixels() != 0)) {
    SUITE_FUZZ_CHECK(failed_cleanly(twin(null_pixels ? nullptr : pixels.data(), image.rows, image.cols,
                                         null_pixels ? out.data() : nullptr),
                                    out));
    return 0;
  }
  const int status = twin(null_pixels ? nullptr : pixels.data(), image.rows, image.cols, out.data());
  SUITE_FUZZ_CHECK(status == DUNLIN_OK && out.filled() && dunlinLastError()[0] == '\0');
  return 0;
}
