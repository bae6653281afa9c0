// An image as a reader decoded it, before the reduction to what the
// libraries take (see host_image.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct DecodedImage {
  int rows = 0;
  int cols = 0;
  int channels = 1;                    // 1: grey; 3: red, green, blue
  int bits = 8;                        // significant bits of each sample: 8 or 16
  std::vector<std::uint16_t> samples;  // rows * cols * channels, pixel after pixel
  std::string format;                  // "tiff", "png" or "jpeg"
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

// Each side of an image a reader accepts is 1 to kMaxImageSide pixels.
constexpr std::uint32_t kMaxImageSide = 65535;
constexpr const char* kAlphaDropped = "alpha channel dropped";
constexpr const char* kOneBitMessage = "1-bit images are not supported: convert to 8-bit";

DecodedImage read_tiff(const std::string& path, int page);
DecodedImage read_png(const std::string& path);
DecodedImage read_jpeg(const std::string& path);
