// Writes small test images through libpng and libjpeg (and libtiff, through
// the shared suite_test/tiff_writer.h), so that the readers are tested on
// files made by the same libraries other programs use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "suite_test/tiff_writer.h"

// A scratch directory of its own per test program, removed at exit.
std::string scratch_path(const std::string& name);

// TIFF files come from the shared writer.
using suite_test::TiffPage;
using suite_test::write_tiff;

// color_type and bit_depth as libpng names them; values are stored as given.
struct PngLayout {
  int rows = 0, cols = 0, color_type = 0, bit_depth = 8;
  bool interlaced = false;
  std::vector<unsigned char> palette;       // red, green, blue triples
  std::vector<unsigned char> transparency;  // tRNS alpha per palette entry
  std::vector<std::uint16_t> values;
};
void write_png(const std::string& path, const PngLayout& layout);

void write_jpeg(const std::string& path, int rows, int cols, int components,
                const std::vector<unsigned char>& values, int quality);

void write_text(const std::string& path, const std::string& text);
