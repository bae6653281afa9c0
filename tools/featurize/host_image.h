// An image as the libraries take it: 32-bit integers, row after row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostImage {
  int rows = 0;
  int cols = 0;
  bool is_color = false;
  std::vector<std::int32_t> rgb;   // rows * cols * 3 (red, green, blue); grey images repeat the value
  std::vector<std::int32_t> grey;  // rows * cols; for colour images the rounded luma 0.299 R + 0.587 G + 0.114 B
};

// Reads an 8- or 16-bit grey, or 8-bit RGB(A), TIFF. Throws std::runtime_error with a message.
HostImage read_tiff(const std::string& path);
