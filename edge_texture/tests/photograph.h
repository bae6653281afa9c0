// The suite's sample photograph as a grey host image.
#pragma once

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace dunlin_test {

// Rounded luma 0.299 R + 0.587 G + 0.114 B of an 8-bit TIFF.
inline HostImage readGreyTiff(const std::string& path) {
  // This setting is global to libtiff in the process, so warnings stay off after the function
  // returns.
  TIFFSetWarningHandler(nullptr);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) throw std::runtime_error("cannot open " + path);
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  std::vector<std::uint32_t> rgba(static_cast<std::size_t>(width) * height);
  // Top-left orientation puts the top row first, matching the row-by-row order of HostImage, so
  // one index serves both arrays below.
  const int ok = TIFFReadRGBAImageOriented(tiff, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0);
  // Closed before the result is checked, so the throw below does not leak the handle.
  TIFFClose(tiff);
  if (!ok) throw std::runtime_error("cannot read " + path);
  HostImage image = uniformImage(static_cast<int>(height), static_cast<int>(width), 0);
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    // The weights add up to 1, which keeps the result within 0 to 255. Pure red gives 76.245,
    // rounded to 76.
    const double luma = 0.299 * TIFFGetR(rgba[i]) + 0.587 * TIFFGetG(rgba[i]) + 0.114 * TIFFGetB(rgba[i]);
    image.pixels[i] = static_cast<std::int32_t>(std::lround(luma));
  }
  return image;
}

}  // namespace dunlin_test
