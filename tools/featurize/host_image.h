// An image as the libraries take it: 32-bit integers, row after row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoded_image.h"

struct HostImage {
  int rows = 0;
  int cols = 0;
  bool is_colour = false;
  int bits = 8;                   // of the grey values
  std::vector<std::int32_t> rgb;  // rows * cols * 3 (red, green, blue), 8 bits; grey images repeat the value
  std::vector<std::int32_t>
      grey;  // rows * cols; for colour images the rounded luma 0.299 R + 0.587 G + 0.114 B
  std::string path;
  std::string format;
  int page = 0;
  int pages = 1;
  std::vector<std::string> conversions;
};

// Grey values keep every bit the file has; the colour buffer holds the top
// 8 bits of each sample, since the colour descriptors take 8-bit samples.
HostImage to_host_image(DecodedImage decoded, const std::string& path);

// Reads a TIFF, PNG or JPEG file, recognised by its first bytes. `page`
// chooses a page of a multi-page TIFF (0 is the first). Throws ImageError.
HostImage read_image(const std::string& path, int page);
