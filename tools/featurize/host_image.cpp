#include "host_image.h"

#include <tiffio.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

std::int32_t luma(std::int32_t r, std::int32_t g, std::int32_t b) {
  return static_cast<std::int32_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
}

}  // namespace

HostImage read_tiff(const std::string& path) {
  // libtiff reports through handlers; the error text reaches the user through
  // the exception below instead.
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) throw std::runtime_error("cannot open as TIFF");

  uint32_t width = 0, height = 0;
  uint16_t bits = 8, samples = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  if (width == 0 || height == 0 || width > 65535 || height > 65535)
    throw std::runtime_error("unsupported image size");
  if (planar != PLANARCONFIG_CONTIG) throw std::runtime_error("planar TIFFs are not supported");
  if (!(bits == 8 || (bits == 16 && samples == 1))) throw std::runtime_error("need 8-bit samples (or 16-bit grey)");
  if (samples != 1 && samples != 3 && samples != 4) throw std::runtime_error("need 1, 3 or 4 samples per pixel");

  HostImage image;
  image.rows = static_cast<int>(height);
  image.cols = static_cast<int>(width);
  image.is_color = samples >= 3;
  const std::size_t n = std::size_t{width} * height;
  image.rgb.resize(n * 3);
  image.grey.resize(n);

  std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize(tif.get())));
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) throw std::runtime_error("unreadable scanline");
    for (uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t{y} * width + x;
      std::int32_t r, g, b;
      if (samples == 1) {
        std::int32_t v = bits == 16 ? reinterpret_cast<const uint16_t*>(line.data())[x] : line[x];
        image.grey[i] = v;
        r = g = b = bits == 16 ? v >> 8 : v;
      } else {
        const unsigned char* p = &line[std::size_t{x} * samples];
        r = p[0];
        g = p[1];
        b = p[2];
        image.grey[i] = luma(r, g, b);
      }
      image.rgb[3 * i] = r;
      image.rgb[3 * i + 1] = g;
      image.rgb[3 * i + 2] = b;
    }
  }
  return image;
}
