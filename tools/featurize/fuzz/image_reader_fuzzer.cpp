// libFuzzer entry for featurize's image reading: every input is written to a
// file of the process's own (in $TMPDIR) and read as featurize reads an
// image (recognised as TIFF, PNG or JPEG by its first bytes, decoded, and
// converted to the libraries' buffers), with the page and the rule for
// floating-point samples picked by the input's last byte. A refusal is an
// ImageError with a message. Anything else that escapes, a crash, a read
// outside a buffer, or an image whose buffers disagree with its size or hold
// values the 8-bit buffers cannot is a fault.
#include <cstdint>
#include <string>
#include <vector>

#include "host_image.h"
#include "suite/fuzz_input.hpp"
#include "suite/fuzz_scratch_file.hpp"

namespace {

constexpr std::size_t kLargestInput = std::size_t{1} << 20;
// Larger images are refused from their header, before any pixel memory, as
// --max-pixels refuses them; this keeps every run within the fuzzer's memory.
constexpr std::uint64_t kLargestImage = std::uint64_t{1} << 20;

ReadOptions options_of(std::uint8_t pick) {
  ReadOptions options;
  options.max_pixels = kLargestImage;
  options.page = pick % 4 == 3 ? 1 + pick / 4 % 2 : 0;  // mostly the first page, sometimes a later one
  switch (pick / 8 % 4) {
    case 1:
      options.float_rule = ReadOptions::FloatRule::kRange;
      options.float_low = -1.5;
      options.float_high = 2.5;
      break;
    case 2:
      options.float_rule = ReadOptions::FloatRule::kAsIs;
      break;
    default:
      options.float_rule = ReadOptions::FloatRule::kUnitInterval;
  }
  return options;
}

bool eight_bit(const std::vector<std::int32_t>& values) {
  for (const std::int32_t v : values)
    if (v < 0 || v > 255) return false;
  return true;
}

// A grey image's colour buffer repeats its 8-bit grey.
bool grey_repeated(const HostImage& image) {
  for (std::size_t i = 0; i < image.grey8.size(); ++i)
    for (std::size_t c = 0; c < 3; ++c)
      if (image.rgb[3 * i + c] != image.grey8[i]) return false;
  return true;
}

bool well_formed(const HostImage& image, const ReadOptions& options) {
  if (image.rows < 1 || image.cols < 1) return false;
  const auto pixels = static_cast<std::uint64_t>(image.rows) * static_cast<std::uint64_t>(image.cols);
  if (pixels > options.max_pixels) return false;
  if (image.grey.size() != pixels || image.grey8.size() != pixels || image.rgb.size() != 3 * pixels)
    return false;
  if (!eight_bit(image.rgb) || !eight_bit(image.grey8)) return false;
  if (!image.is_colour && !grey_repeated(image)) return false;
  if (image.format != "tiff" && image.format != "png" && image.format != "jpeg") return false;
  return image.page == options.page && image.page < image.pages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return -1;
  static const suite::fuzz::ScratchFile file("featurize_reader_fuzz", ".img");
  if (!file.write(data, size)) return 0;
  const ReadOptions options = options_of(size ? data[size - 1] : 0);
  try {
    const HostImage image = read_image(file.path(), options);
    SUITE_FUZZ_CHECK(well_formed(image, options));
  } catch (const ImageError& e) {
    SUITE_FUZZ_CHECK(e.what()[0] != '\0');
  }
  return 0;
}
