// An image as the libraries take it: 32-bit integers, row after row, made
// by the rules of docs/image-conversions.md, which the Python package
// follows as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoded_image.h"

struct HostImage {
  int rows = 0;
  int cols = 0;
  bool is_colour = false;
  int bits = 8;                     // of the grey values
  std::vector<std::int32_t> rgb;    // rows * cols * 3 (red, green, blue), 0-255; grey images repeat grey8
  std::vector<std::int32_t> grey;   // rows * cols at the full value; the luma of a colour image
  std::vector<std::int32_t> grey8;  // rows * cols, 0-255, for the 8-bit descriptors
  std::string path;
  std::string format;
  int page = 0;
  int pages = 1;
  std::vector<std::string> conversions;
};

// Applies the rules that depend on the sample type: signed samples shifted,
// floating-point samples mapped to 0-255 (or refused), depth reduced for the
// 8-bit buffers, the luma of colour images. Throws ImageError.
HostImage to_host_image(DecodedImage decoded, const std::string& path, const ReadOptions& options = {});

// Reads a TIFF, PNG or JPEG file, recognised by its first bytes; only
// regular files are opened. Throws ImageError.
HostImage read_image(const std::string& path, const ReadOptions& options);
inline HostImage read_image(const std::string& path, int page) {
  ReadOptions options;
  options.page = page;
  return read_image(path, options);
}
