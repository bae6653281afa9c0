// The bundled photograph (data/astronaut.tif, 512 x 512 RGB) as host
// buffers, for every test and benchmark: its RGB triples and its luma,
// round(0.299 R + 0.587 G + 0.114 B), as the command-line host derives grey
// values. The one place a test reads a photograph.
#pragma once

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace suite_test {

struct Photograph {
  std::int32_t rows = 0, cols = 0;
  std::vector<std::int32_t> grey;  // rows x cols
  std::vector<std::int32_t> rgb;   // rows x cols x 3

  // The block of rows [row0, row0 + n_rows) and columns [col0, col0 + n_cols).
  Photograph crop(std::int32_t row0, std::int32_t col0, std::int32_t n_rows, std::int32_t n_cols) const {
    Photograph out;
    out.rows = n_rows;
    out.cols = n_cols;
    for (std::int32_t r = row0; r < row0 + n_rows; ++r)
      for (std::int32_t c = col0; c < col0 + n_cols; ++c) {
        const std::size_t i = std::size_t(r) * std::size_t(cols) + std::size_t(c);
        out.grey.push_back(grey[i]);
        for (int k = 0; k < 3; ++k) out.rgb.push_back(rgb[3 * i + k]);
      }
    return out;
  }
};

// An 8-bit RGB TIFF file read through libtiff's RGBA interface.
inline Photograph read_photograph(const std::string& path) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) throw std::runtime_error("cannot open " + path);
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  std::vector<std::uint32_t> abgr(std::size_t{width} * height);
  const int ok = TIFFReadRGBAImageOriented(tiff, width, height, abgr.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(tiff);
  if (!ok) throw std::runtime_error("cannot read " + path);
  Photograph p;
  p.rows = static_cast<std::int32_t>(height);
  p.cols = static_cast<std::int32_t>(width);
  for (const std::uint32_t px : abgr) {
    const std::int32_t r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px);
    p.rgb.insert(p.rgb.end(), {r, g, b});
    p.grey.push_back(static_cast<std::int32_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b)));
  }
  return p;
}

inline std::string photograph_path() { return std::string(SUITE_DATA_DIR) + "/astronaut.tif"; }

// Read once per process.
inline const Photograph& photograph() {
  static const Photograph photo = read_photograph(photograph_path());
  return photo;
}

}  // namespace suite_test
