// An image as a reader decoded it, before the reduction to what the
// libraries take (see host_image.h and docs/image-conversions.md). Readers
// apply the rules that depend on the file (palette, CMYK, MinIsWhite, 2- and
// 4-bit scaling, dropped alpha) and keep the samples' own type; the rules
// that depend on the sample type alone are applied by to_host_image.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

enum class SampleKind { kUnsigned, kSigned, kFloat };

struct DecodedImage {
  int rows = 0;
  int cols = 0;
  int channels = 1;  // 1: grey; 3: red, green, blue
  SampleKind kind = SampleKind::kUnsigned;
  int bits = 8;  // of each sample: 8, 12 or 16 in `samples`; 16, 32 or 64 in `wide`
  // Integers of up to 16 bits (signed ones as their two's complement),
  // rows * cols * channels, pixel after pixel.
  std::vector<std::uint16_t> samples;
  // Floating-point samples and 32-bit integers, which a double holds exactly.
  std::vector<double> wide;
  std::string format;  // "tiff", "png" or "jpeg"
  int page = 0;
  int pages = 1;
  std::vector<std::string> conversions;  // what the reader changed, in order
};

// A file that cannot be read as an image; the message says why and, where
// it helps, what to do.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each side of an image a reader accepts is 1 to kMaxImageSide pixels, and
// the image has at most ReadOptions::max_pixels pixels.
constexpr std::uint32_t kMaxImageSide = 65535;
constexpr std::uint64_t kDefaultMaxPixels = 100000000;

// How a file is read: the page of a multi-page TIFF file (0 is the first),
// the largest image accepted, and how floating-point samples outside [0, 1]
// are converted.
struct ReadOptions {
  enum class FloatRule { kUnitInterval, kRange, kAsIs };
  int page = 0;
  std::uint64_t max_pixels = kDefaultMaxPixels;
  FloatRule float_rule = FloatRule::kUnitInterval;
  double float_low = 0.0;  // kRange: these map to 0 and 255
  double float_high = 1.0;
};

constexpr const char* kAlphaDropped = "alpha channel dropped";
constexpr const char* kOneBitMessage = "1-bit images are not supported: convert to 8-bit";

// The notes and messages both hosts give, word for word.
namespace notes {
constexpr const char* kPalette = "palette colours expanded to 8-bit RGB";
constexpr const char* kCmyk =
    "CMYK converted to 8-bit RGB: R = (255 - C) (255 - K) / 255 rounded down, likewise G and B";
constexpr const char* kYcbcr = "YCbCr converted to 8-bit RGB by the JPEG decoder";
constexpr const char* kMinIsWhite = "MinIsWhite inverted (max - v) so that 0 is black";
constexpr const char* kTruncated = "the pixel data is missing or truncated";
constexpr const char* kNotAnImage = "not a TIFF, PNG or JPEG file";
std::string scaled_to_8_bits(int bits);
std::string extra_samples_dropped(int count);
std::string too_many_pixels(std::uint64_t cols, std::uint64_t rows, std::uint64_t limit);
std::string too_many_tile_pixels(std::uint64_t cols, std::uint64_t rows, std::uint64_t limit);
}  // namespace notes

void check_pixel_count(std::uint64_t cols, std::uint64_t rows, const ReadOptions& options);

DecodedImage read_tiff(const std::string& path, const ReadOptions& options);
DecodedImage read_png(const std::string& path, const ReadOptions& options);
DecodedImage read_jpeg(const std::string& path, const ReadOptions& options);
