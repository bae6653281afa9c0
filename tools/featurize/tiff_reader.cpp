// TIFF through libtiff. Grey, RGB and palette images are decoded sample by
// sample (strips or tiles, either planar configuration, any compression
// libtiff knows), so 16-bit values keep every bit. Other photometric
// interpretations (YCbCr, CMYK, CIE L*a*b*, ...) go through libtiff's RGBA
// interface, which yields 8-bit RGB.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "decoded_image.h"
#include "platform_path.h"

namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// libtiff's messages reach the user through the exception of the failing
// read; the first one names the cause.
int keep_first_error(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap) {
  auto* message = static_cast<std::string*>(user_data);
  if (message->empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    *message = module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Tiff {
  std::string message;  // declared first: libtiff may report while closing
  std::unique_ptr<TIFF, TiffCloser> handle;

  explicit Tiff(const std::string& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_first_error, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
    handle.reset(platform::open_tiff(path, "r", options));
    TIFFOpenOptionsFree(options);
    if (!handle) fail("cannot be opened as TIFF");
  }
  TIFF* get() const { return handle.get(); }

  [[noreturn]] void fail(const std::string& what) const {
    throw ImageError(message.empty() ? what : what + " (" + message + ")");
  }
};

struct Layout {
  std::uint32_t rows = 0, cols = 0;
  std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t extra_count = 0;
  const std::uint16_t* extra_types = nullptr;

  // Bytes of one row of one plane (all samples when contiguous).
  std::size_t row_bytes() const {
    const std::size_t per_pixel = planar == PLANARCONFIG_CONTIG ? samples : 1;
    return (std::size_t(cols) * per_pixel * bits + 7) / 8;
  }
  int planes() const { return planar == PLANARCONFIG_CONTIG ? 1 : samples; }
};

Layout read_layout(const Tiff& tiff) {
  TIFF* t = tiff.get();
  Layout l;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.cols);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.rows);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric))
    l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &l.extra_count, &l.extra_types);
  if (l.rows == 0 || l.cols == 0 || l.rows > kMaxImageSide || l.cols > kMaxImageSide)
    throw ImageError("image size " + std::to_string(l.cols) + " x " + std::to_string(l.rows) +
                     " is not supported: each side must be 1 to " + std::to_string(kMaxImageSide) +
                     " pixels");
  if (l.bits == 1) throw ImageError(kOneBitMessage);
  return l;
}

// The stored samples, one buffer per plane, rows of row_bytes() each.
std::vector<std::vector<unsigned char>> read_planes(const Tiff& tiff, const Layout& l) {
  TIFF* t = tiff.get();
  const std::size_t row_bytes = l.row_bytes();
  std::vector<std::vector<unsigned char>> planes(l.planes(), std::vector<unsigned char>(row_bytes * l.rows));
  const std::size_t pixel_bits = std::size_t(l.bits) * (l.planar == PLANARCONFIG_CONTIG ? l.samples : 1);
  if (TIFFIsTiled(t)) {
    std::uint32_t tile_cols = 0, tile_rows = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_cols);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_rows);
    const auto tile_size = TIFFTileSize64(t);
    const auto tile_row_bytes = TIFFTileRowSize64(t);
    if (tile_cols == 0 || tile_rows == 0 || tile_size == 0 ||
        tile_row_bytes != (std::uint64_t(tile_cols) * pixel_bits + 7) / 8)
      tiff.fail("unsupported tile layout");
    std::vector<unsigned char> tile(tile_size);
    for (int p = 0; p < l.planes(); ++p)
      for (std::uint32_t y = 0; y < l.rows; y += tile_rows)
        for (std::uint32_t x = 0; x < l.cols; x += tile_cols) {
          if (TIFFReadTile(t, tile.data(), x, y, 0, static_cast<std::uint16_t>(p)) < 0)
            tiff.fail("cannot decode a tile");
          // Tile widths are multiples of 16, so every tile starts on a byte.
          const std::size_t offset = std::size_t(x) * pixel_bits / 8;
          const std::size_t bytes = std::min<std::size_t>(tile_row_bytes, row_bytes - offset);
          for (std::uint32_t r = 0; r < tile_rows && y + r < l.rows; ++r)
            std::memcpy(&planes[p][(y + r) * row_bytes + offset], &tile[r * tile_row_bytes], bytes);
        }
  } else {
    std::uint32_t strip_rows = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &strip_rows);
    strip_rows = std::clamp<std::uint32_t>(strip_rows, 1, l.rows);
    if (TIFFScanlineSize64(t) != row_bytes) tiff.fail("unsupported strip layout");
    for (int p = 0; p < l.planes(); ++p)
      for (std::uint32_t y = 0; y < l.rows; y += strip_rows) {
        const std::size_t bytes = std::size_t(std::min(strip_rows, l.rows - y)) * row_bytes;
        const tstrip_t strip = TIFFComputeStrip(t, y, static_cast<std::uint16_t>(p));
        if (TIFFReadEncodedStrip(t, strip, &planes[p][y * row_bytes], static_cast<tmsize_t>(bytes)) !=
            static_cast<tmsize_t>(bytes))
          tiff.fail("cannot decode a strip");
      }
  }
  return planes;
}

// One stored sample as a number: unsigned or signed integers of 1 to 32
// bits (bits < 8 packed from the high bit down), or IEEE floats.
double sample_value(const unsigned char* row, std::size_t index, const Layout& l) {
  switch (l.bits) {
    case 2:
    case 4: {
      const std::size_t bit = index * l.bits;
      return (row[bit / 8] >> (8 - l.bits - bit % 8)) & ((1u << l.bits) - 1);
    }
    case 8:
      return l.format == SAMPLEFORMAT_INT ? double(static_cast<std::int8_t>(row[index])) : double(row[index]);
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, row + 2 * index, 2);
      return l.format == SAMPLEFORMAT_INT ? double(static_cast<std::int16_t>(v)) : double(v);
    }
    case 32: {
      float v;
      std::memcpy(&v, row + 4 * index, 4);
      return v;
    }
    default: {
      double v;
      std::memcpy(&v, row + 8 * index, 8);
      return v;
    }
  }
}

// Stops with a message for sample types that no documented rule reduces.
void check_sample_type(const Layout& l) {
  const bool is_float = l.format == SAMPLEFORMAT_IEEEFP;
  const bool is_int = l.format == SAMPLEFORMAT_UINT || l.format == SAMPLEFORMAT_INT;
  if (l.format == SAMPLEFORMAT_INT && l.bits < 8)
    throw ImageError("signed samples of fewer than 8 bits are not supported: convert to 8-bit");
  if (is_float && (l.bits == 32 || l.bits == 64)) return;
  if (is_int && (l.bits == 2 || l.bits == 4 || l.bits == 8 || l.bits == 16)) return;
  if (is_float)
    throw ImageError(std::to_string(l.bits) +
                     "-bit floating-point samples are not supported: convert to 32-bit float");
  if (is_int && l.bits == 32) throw ImageError("32-bit integer samples are not supported: convert to 16-bit");
  if (is_int)
    throw ImageError(std::to_string(l.bits) + "-bit samples are not supported: convert to 8 or 16 bits");
  throw ImageError("complex or undefined sample formats are not supported: convert to 8-bit");
}

void note_dropped_samples(DecodedImage& image, const Layout& l, int used) {
  const int dropped = l.samples - used;
  if (dropped <= 0) return;
  const bool alpha =
      l.extra_count > 0 && l.extra_types &&
      (l.extra_types[0] == EXTRASAMPLE_ASSOCALPHA || l.extra_types[0] == EXTRASAMPLE_UNASSALPHA);
  image.conversions.push_back(alpha && dropped == 1
                                  ? std::string(kAlphaDropped)
                                  : std::to_string(dropped) + " extra samples per pixel dropped");
}

// Grey and RGB: integers kept (signed ones shifted to start at 0, 2- and
// 4-bit ones scaled to 8 bits), floats scaled from [0, 1] to 0-255,
// MinIsWhite inverted so that larger always means brighter.
void decode_samples(const Tiff& tiff, const Layout& l, DecodedImage& image) {
  check_sample_type(l);
  image.channels = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  if (l.samples < image.channels) tiff.fail("RGB image with fewer than 3 samples per pixel");
  const bool is_float = l.format == SAMPLEFORMAT_IEEEFP;
  image.bits = l.bits == 16 ? 16 : 8;
  const double shift = l.format == SAMPLEFORMAT_INT ? std::ldexp(1.0, l.bits - 1) : 0.0;
  const double scale = l.bits < 8 ? 255.0 / ((1 << l.bits) - 1) : 1.0;
  const std::uint32_t max_value = (1u << image.bits) - 1;
  const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;

  if (shift != 0)
    image.conversions.push_back("signed samples shifted by +" + std::to_string(std::lround(shift)) +
                                " to start at 0");
  if (scale != 1.0) image.conversions.push_back(std::to_string(l.bits) + "-bit samples scaled to 8 bits");
  if (is_float)
    image.conversions.push_back(
        "floating-point samples scaled from [0, 1] to 0-255 and rounded (outside values clamped, NaN as 0)");
  if (invert) image.conversions.push_back("MinIsWhite inverted (max - v) so that 0 is black");
  note_dropped_samples(image, l, image.channels);

  const auto planes = read_planes(tiff, l);
  const std::size_t row_bytes = l.row_bytes();
  const std::size_t n = std::size_t(l.rows) * l.cols;
  image.samples.resize(n * image.channels);
  for (std::uint32_t y = 0; y < l.rows; ++y)
    for (std::uint32_t x = 0; x < l.cols; ++x)
      for (int c = 0; c < image.channels; ++c) {
        const bool contig = l.planar == PLANARCONFIG_CONTIG;
        const unsigned char* row = &planes[contig ? 0 : c][y * row_bytes];
        double v = sample_value(row, contig ? std::size_t(x) * l.samples + c : x, l);
        if (is_float) {
          v = std::isnan(v) ? 0.0 : std::clamp(std::round(v * 255.0), 0.0, 255.0);
        } else {
          v = (v + shift) * scale;
        }
        std::uint32_t u = static_cast<std::uint32_t>(v);
        if (invert) u = max_value - u;
        image.samples[(std::size_t(y) * l.cols + x) * image.channels + c] = static_cast<std::uint16_t>(u);
      }
}

// Palette colours are 16-bit; files that store 8-bit values in them
// (every entry below 256) are taken as they are.
void decode_palette(const Tiff& tiff, const Layout& l, DecodedImage& image) {
  if (l.format != SAMPLEFORMAT_UINT || l.bits > 16 ||
      (l.bits != 2 && l.bits != 4 && l.bits != 8 && l.bits != 16))
    tiff.fail("unsupported palette sample type");
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue))
    tiff.fail("palette image without a colour map");
  const std::size_t entries = std::size_t(1) << l.bits;
  bool eight_bit = true;
  for (std::size_t i = 0; i < entries; ++i)
    eight_bit = eight_bit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
  const int down = eight_bit ? 0 : 8;
  image.channels = 3;
  image.bits = 8;
  image.conversions.push_back("palette colours expanded to 8-bit RGB");
  note_dropped_samples(image, l, 1);

  const auto planes = read_planes(tiff, l);
  const std::size_t row_bytes = l.row_bytes();
  image.samples.resize(std::size_t(l.rows) * l.cols * 3);
  for (std::uint32_t y = 0; y < l.rows; ++y)
    for (std::uint32_t x = 0; x < l.cols; ++x) {
      const std::size_t index = static_cast<std::size_t>(sample_value(
          &planes[0][y * row_bytes], l.planar == PLANARCONFIG_CONTIG ? std::size_t(x) * l.samples : x, l));
      std::uint16_t* out = &image.samples[(std::size_t(y) * l.cols + x) * 3];
      out[0] = red[index] >> down;
      out[1] = green[index] >> down;
      out[2] = blue[index] >> down;
    }
}

void decode_through_rgba(const Tiff& tiff, const Layout& l, DecodedImage& image) {
  char reason[1024] = "";
  if (!TIFFRGBAImageOK(tiff.get(), reason))
    throw ImageError(std::string("this kind of TIFF is not supported (") + reason +
                     "): convert to 8-bit RGB");
  std::vector<std::uint32_t> raster(std::size_t(l.rows) * l.cols);
  if (!TIFFReadRGBAImageOriented(tiff.get(), l.cols, l.rows, raster.data(), ORIENTATION_TOPLEFT, 1))
    tiff.fail("cannot decode the image");
  image.channels = 3;
  image.bits = 8;
  image.conversions.push_back("photometric interpretation " + std::to_string(l.photometric) +
                              " converted to 8-bit RGB by libtiff");
  if (l.extra_count > 0) image.conversions.push_back(kAlphaDropped);
  image.samples.resize(raster.size() * 3);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    image.samples[3 * i] = static_cast<std::uint16_t>(TIFFGetR(raster[i]));
    image.samples[3 * i + 1] = static_cast<std::uint16_t>(TIFFGetG(raster[i]));
    image.samples[3 * i + 2] = static_cast<std::uint16_t>(TIFFGetB(raster[i]));
  }
}

}  // namespace

DecodedImage read_tiff(const std::string& path, int page) {
  Tiff tiff(path);
  DecodedImage image;
  image.format = "tiff";
  image.pages = static_cast<int>(TIFFNumberOfDirectories(tiff.get()));
  image.page = page;
  if (page >= image.pages)
    throw ImageError("has " + std::to_string(image.pages) + (image.pages == 1 ? " page" : " pages") +
                     ": --page takes 0 to " + std::to_string(image.pages - 1));
  if (!TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page)))
    tiff.fail("cannot read page " + std::to_string(page));
  const Layout l = read_layout(tiff);
  image.rows = static_cast<int>(l.rows);
  image.cols = static_cast<int>(l.cols);
  switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_RGB:
      decode_samples(tiff, l, image);
      break;
    case PHOTOMETRIC_PALETTE:
      decode_palette(tiff, l, image);
      break;
    default:
      decode_through_rgba(tiff, l, image);
  }
  return image;
}
