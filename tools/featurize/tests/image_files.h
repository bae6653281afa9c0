// Writes small test images through libtiff, libpng and libjpeg, so that the
// readers are tested on files made by the same libraries other programs use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A scratch directory of its own per test program, removed at exit.
std::string scratch_path(const std::string& name);

// Samples are given as doubles, pixel after pixel, channel after channel,
// and stored with `bits` and `sample_format`.
struct TiffPage {
  int rows = 0, cols = 0, samples_per_pixel = 1, bits = 8;
  int photometric = 1;                  // PHOTOMETRIC_MINISBLACK
  int sample_format = 1;                // SAMPLEFORMAT_UINT
  int planar = 1;                       // PLANARCONFIG_CONTIG
  int compression = 1;                  // COMPRESSION_NONE
  int extra_sample = -1;                // EXTRASAMPLE_* of the last sample, or none
  bool tiled = false;                   // 16 x 16 tiles
  std::vector<std::uint16_t> colormap;  // red, green, blue, 2^bits entries each
  std::vector<double> values;
};
void write_tiff(const std::string& path, const std::vector<TiffPage>& pages);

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
