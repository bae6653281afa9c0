// TIFF through libtiff. Grey, RGB, palette and CMYK images are decoded
// sample by sample (strips or tiles, either planar configuration, any
// compression libtiff knows), so deep samples keep every bit and floats
// reach the conversion rules as they are. YCbCr compressed with JPEG goes
// through libtiff's RGBA interface, whose JPEG decoder yields 8-bit RGB;
// other photometric interpretations are refused.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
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
  // `user_data` is the address of Tiff::message, handed over when the file is opened. Later errors
  // are ignored, as they tend to follow from the first; a text over 511 characters is cut.
  auto* message = static_cast<std::string*>(user_data);
  if (message->empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    *message = module ? std::string(module) + ": " + text : std::string(text);
  }
  // A result other than 0 tells libtiff that the error has been dealt with, so its global handler
  // does not print it as well.
  return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Owns the open file and the text of its first error. libtiff keeps the address of `message` while
// the file is open, so an object must stay where it was built: pass it by reference, as the
// functions below do.
struct Tiff {
  std::string message;  // declared first: libtiff may report while closing
  std::unique_ptr<TIFF, TiffCloser> handle;

  explicit Tiff(const std::string& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_first_error, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
    handle.reset(platform::open_tiff(path, "r", options));
    // The options are only needed during the opening; libtiff has taken over the handlers by then,
    // so they are freed before a failure can throw.
    TIFFOpenOptionsFree(options);
    if (!handle) fail("cannot be opened as TIFF");
  }
  TIFF* get() const { return handle.get(); }

  [[noreturn]] void fail(const std::string& what) const {
    // Adds libtiff's first error in brackets if there was one. Refusals that do not come from
    // libtiff throw ImageError directly, so that an unrelated earlier message is not attached to
    // them.
    throw ImageError(message.empty() ? what : what + " (" + message + ")");
  }
};

// The tags of the current page that decide how its bytes are read. The defaults hold for tags that
// libtiff cannot supply; a size that stays 0 is refused in read_layout.
struct Layout {
  std::uint32_t rows = 0, cols = 0;
  std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t extra_count = 0;
  // Points into memory of libtiff, so it is valid only while the file is open and stays on the
  // same page.
  const std::uint16_t* extra_types = nullptr;

  // Bytes of one row of one plane (all samples when contiguous).
  std::size_t row_bytes() const {
    const std::size_t per_pixel = planar == PLANARCONFIG_CONTIG ? samples : 1;
    // Rows are padded to whole bytes: 37 pixels of one 12-bit sample are 444 bits, so 56 bytes.
    // The product is formed in std::size_t, as it can exceed 32 bits.
    return (std::size_t(cols) * per_pixel * bits + 7) / 8;
  }
  int planes() const { return planar == PLANARCONFIG_CONTIG ? 1 : samples; }
};

// A tile is decoded into a buffer of its own size, which its tags set: a
// few bytes could otherwise ask for gigabytes (tiles of 67,108,896 x 32
// pixels on a 9 x 11 image). Tiles over the pixel limit are refused as
// images over it are.
void check_tile_pixel_count(const Tiff& tiff, const ReadOptions& options) {
  if (!TIFFIsTiled(tiff.get())) return;
  std::uint32_t tile_cols = 0, tile_rows = 0;
  TIFFGetField(tiff.get(), TIFFTAG_TILEWIDTH, &tile_cols);
  TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &tile_rows);
  // Multiplied in 64 bits: in 32 bits a tile of 65536 x 65536 would wrap to 0 and pass.
  if (std::uint64_t{tile_cols} * tile_rows > options.max_pixels)
    throw ImageError(notes::too_many_tile_pixels(tile_cols, tile_rows, options.max_pixels));
}

// Must run after the page has been selected. It refuses bad sizes before anything is allocated
// from them, and the later functions count on that: they divide by and clamp to `rows` without
// testing for 0.
Layout read_layout(const Tiff& tiff, const ReadOptions& options) {
  TIFF* t = tiff.get();
  Layout l;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.cols);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.rows);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &l.compression);
  // This tag has no default in libtiff, so without it the number of samples decides: three or more
  // are read as RGB, fewer as grey.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric))
    l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &l.extra_count, &l.extra_types);
  if (l.rows == 0 || l.cols == 0 || l.rows > kMaxImageSide || l.cols > kMaxImageSide)
    throw ImageError("image size " + std::to_string(l.cols) + " x " + std::to_string(l.rows) +
                     " is not supported: each side must be 1 to " + std::to_string(kMaxImageSide) +
                     " pixels");
  check_pixel_count(l.cols, l.rows, options);
  check_tile_pixel_count(tiff, options);
  // Tested here, before the photometric interpretation is looked at, so 1-bit palette images are
  // refused too. A missing BitsPerSample tag means 1 bit and ends here as well.
  if (l.bits == 1) throw ImageError(kOneBitMessage);
  return l;
}

// Every strip or tile has its bytes in the file, all of them when the data
// is not compressed: libtiff would give a strip without bytes as zeros.
void check_pixel_data(const Tiff& tiff, const Layout& l) {
  TIFF* t = tiff.get();
  const std::uint64_t file_size = TIFFGetSizeProc(t)(TIFFClientdata(t));
  const bool tiled = TIFFIsTiled(t);
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  std::uint32_t strip_rows = l.rows;
  if (!tiled) TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &strip_rows);
  // RowsPerStrip defaults to 2^32 - 1, which means one strip for the whole image, and a damaged
  // file may say 0. Clamped to 1 ... rows it neither divides by zero nor overflows in the rounding
  // up: 19 rows in strips of 8 give (19 + 7) / 8 = 3.
  strip_rows = std::clamp<std::uint32_t>(strip_rows, 1, l.rows);
  const std::uint32_t strips_per_plane = (l.rows + strip_rows - 1) / strip_rows;
  for (std::uint32_t s = 0; s < count; ++s) {
    int error = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(t, s, &error);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(t, s, &error);
    // Written as a subtraction because offset + bytes could wrap in 64 bits. The comparison of the
    // offset comes first, so that file_size - offset cannot go below 0.
    if (error || bytes == 0 || offset > file_size || bytes > file_size - offset)
      throw ImageError(notes::kTruncated);
    // How many bytes a compressed strip needs is not known before decoding; if it has too few, the
    // decoder has to report it.
    if (l.compression != COMPRESSION_NONE) continue;
    // With separate planes the strips are numbered plane by plane. With 3 strips of 8 rows per
    // plane, strip 5 is the third of the second plane: it starts at row 16 and, in an image of 19
    // rows, holds only 3.
    const std::uint32_t first_row = (s % strips_per_plane) * strip_rows;
    // The last strip of a plane may be shorter, but tiles are stored in full even where they reach
    // over the edge of the image.
    const std::uint64_t expected =
        tiled ? std::uint64_t(TIFFTileSize64(t))
              : std::uint64_t(TIFFVStripSize64(t, std::min(strip_rows, l.rows - first_row)));
    if (bytes < expected) throw ImageError(notes::kTruncated);
  }
}

// The stored samples, one buffer per plane, rows of row_bytes() each.
std::vector<std::vector<unsigned char>> read_planes(const Tiff& tiff, const Layout& l) {
  // Comes before the planes are allocated, so a short file that claims a large image is refused
  // without the memory for it.
  check_pixel_data(tiff, l);
  TIFF* t = tiff.get();
  const std::size_t row_bytes = l.row_bytes();
  std::vector<std::vector<unsigned char>> planes(l.planes(), std::vector<unsigned char>(row_bytes * l.rows));
  // Bits from one pixel to the next within a plane: 24 for contiguous 8-bit RGB, 8 when the planes
  // are separate.
  const std::size_t pixel_bits = std::size_t(l.bits) * (l.planar == PLANARCONFIG_CONTIG ? l.samples : 1);
  if (TIFFIsTiled(t)) {
    std::uint32_t tile_cols = 0, tile_rows = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_cols);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_rows);
    const auto tile_size = TIFFTileSize64(t);
    const auto tile_row_bytes = TIFFTileRowSize64(t);
    // The copying below assumes rows packed as in Layout::row_bytes. If libtiff computes another
    // row size, the offsets would be wrong, so the file is refused.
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
          // Cuts off the padding at the right edge. For 37 columns of 8-bit RGB in tiles 16 wide,
          // the third tile starts at byte 96 of 111, so 15 of its 48 bytes per row are copied. The
          // loop condition below does the same for the rows at the bottom.
          const std::size_t bytes = std::min<std::size_t>(tile_row_bytes, row_bytes - offset);
          for (std::uint32_t r = 0; r < tile_rows && y + r < l.rows; ++r)
            std::memcpy(&planes[p][(y + r) * row_bytes + offset], &tile[r * tile_row_bytes], bytes);
        }
  } else {
    std::uint32_t strip_rows = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &strip_rows);
    strip_rows = std::clamp<std::uint32_t>(strip_rows, 1, l.rows);
    // Strips are decoded straight into the plane, which works only if libtiff's rows are exactly
    // as long as ours.
    if (TIFFScanlineSize64(t) != row_bytes) tiff.fail("unsupported strip layout");
    for (int p = 0; p < l.planes(); ++p)
      for (std::uint32_t y = 0; y < l.rows; y += strip_rows) {
        const std::size_t bytes = std::size_t(std::min(strip_rows, l.rows - y)) * row_bytes;
        const tstrip_t strip = TIFFComputeStrip(t, y, static_cast<std::uint16_t>(p));
        // Fewer bytes than requested count as a failure too; otherwise the rest of the strip would
        // stay zero and appear as black pixels.
        if (TIFFReadEncodedStrip(t, strip, &planes[p][y * row_bytes], static_cast<tmsize_t>(bytes)) !=
            static_cast<tmsize_t>(bytes))
          tiff.fail("cannot decode a strip");
      }
  }
  return planes;
}

// Sample `index` of a row of integers of up to 16 bits, as stored: those
// of other than 8 or 16 bits packed from the high bit down.
std::uint32_t packed_sample(const unsigned char* row, std::size_t index, int bits) {
  if (bits == 8) return row[index];
  if (bits == 16) {
    std::uint16_t v;
    // libtiff has already put 16-bit samples into the byte order of the machine, so they can be
    // copied as they are; memcpy avoids any demand on the alignment of the row.
    std::memcpy(&v, row + 2 * index, 2);
    return v;
  }
  const std::size_t bit = index * bits;
  const unsigned char* p = row + bit / 8;
  // For 12 bits and index 1 the sample starts at bit 12: p is the second byte, 4 bits of it belong
  // to the previous sample, and used = 16, so two bytes are read and nothing is shifted out. For
  // index 0, used = 12 and the shift is 4. No byte after the sample's last one is touched, which
  // matters at the end of the buffer.
  const int used = static_cast<int>(bit % 8) + bits;  // bits to read from p on
  std::uint32_t word = 0;
  for (int k = 0; k < (used + 7) / 8; ++k) word = (word << 8) | p[k];
  return (word >> ((used + 7) / 8 * 8 - used)) & ((1u << bits) - 1);
}

// IEEE half precision, which a float holds exactly.
double half_value(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1f;
  const int fraction = h & 0x3ff;
  const double sign = (h & 0x8000) ? -1.0 : 1.0;
  // Exponent 0 covers zero and the subnormal numbers, which have no implied leading bit.
  if (exponent == 0) return sign * std::ldexp(fraction, -24);
  if (exponent == 31) return fraction ? std::numeric_limits<double>::quiet_NaN() : sign * HUGE_VAL;
  // The implied leading bit is the 1024: 0x3C00 has exponent 15 and fraction 0, so it is 1024 *
  // 2^-10 = 1.
  return sign * std::ldexp(fraction + 1024, exponent - 25);
}

// Sample `index` of a row of floats or of 32-bit integers.
double wide_sample(const unsigned char* row, std::size_t index, const Layout& l) {
  if (l.bits == 16) {
    std::uint16_t v;
    std::memcpy(&v, row + 2 * index, 2);
    return half_value(v);
  }
  if (l.bits == 64) {
    double v;
    std::memcpy(&v, row + 8 * index, 8);
    return v;
  }
  std::uint32_t v;
  std::memcpy(&v, row + 4 * index, 4);
  if (l.format == SAMPLEFORMAT_UINT) return v;
  if (l.format == SAMPLEFORMAT_INT) return static_cast<std::int32_t>(v);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Stops with a message for sample types that no documented rule reduces.
void check_sample_type(const Layout& l) {
  const bool is_float = l.format == SAMPLEFORMAT_IEEEFP;
  const bool is_unsigned = l.format == SAMPLEFORMAT_UINT;
  const bool is_signed = l.format == SAMPLEFORMAT_INT;
  if (is_float && (l.bits == 16 || l.bits == 32 || l.bits == 64)) return;
  if (is_unsigned &&
      (l.bits == 2 || l.bits == 4 || l.bits == 8 || l.bits == 12 || l.bits == 16 || l.bits == 32))
    return;
  if (is_signed && (l.bits == 8 || l.bits == 16 || l.bits == 32)) return;
  if (is_float)
    throw ImageError(std::to_string(l.bits) +
                     "-bit floating-point samples are not supported: convert to 32-bit float");
  if (is_signed)
    throw ImageError("signed samples of " + std::to_string(l.bits) +
                     " bits are not supported: convert to 8 or 16 bits");
  if (is_unsigned)
    throw ImageError(std::to_string(l.bits) + "-bit samples are not supported: convert to 8 or 16 bits");
  throw ImageError("complex or undefined sample formats are not supported: convert to 8-bit");
}

void note_dropped_samples(DecodedImage& image, const Layout& l, int used) {
  const int dropped = l.samples - used;
  if (dropped <= 0) return;
  // Only the first extra sample's type is looked at, and it is named as alpha only if it is the
  // sole one dropped. RGBA has 4 - 3 = 1 and gets the alpha note if tagged so; without the tag, or
  // with more samples, the note gives the number.
  const bool alpha =
      l.extra_count > 0 && l.extra_types &&
      (l.extra_types[0] == EXTRASAMPLE_ASSOCALPHA || l.extra_types[0] == EXTRASAMPLE_UNASSALPHA);
  image.conversions.push_back(alpha && dropped == 1 ? std::string(kAlphaDropped)
                                                    : notes::extra_samples_dropped(dropped));
}

// Sample c of pixel (y, x) of the stored planes.
struct SampleAt {
  const std::vector<std::vector<unsigned char>>& planes;
  const Layout& l;
  std::size_t row_bytes;
  const unsigned char* row(std::uint32_t y, int c) const {
    return &planes[l.planar == PLANARCONFIG_CONTIG ? 0 : c][std::size_t(y) * row_bytes];
  }
  std::size_t index(std::uint32_t x, int c) const {
    // Counts samples, not bytes: for contiguous RGB, sample 2 of pixel 5 has index 17; with
    // separate planes it has index 5 in the third plane.
    return l.planar == PLANARCONFIG_CONTIG ? std::size_t(x) * l.samples + c : x;
  }
};

// Grey and RGB: integers of up to 16 bits kept as stored (2- and 4-bit ones
// scaled to 8 bits), floats and 32-bit integers as numbers; MinIsWhite
// inverted so that larger always means brighter.
void decode_samples(const Tiff& tiff, const Layout& l, DecodedImage& image) {
  check_sample_type(l);
  image.channels = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  // With fewer samples, SampleAt would take channels from the next pixel, or from a plane that
  // does not exist.
  if (l.samples < image.channels) tiff.fail("RGB image with fewer than 3 samples per pixel");
  const bool is_float = l.format == SAMPLEFORMAT_IEEEFP;
  const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
  if (invert && is_float)
    throw ImageError("MinIsWhite floating-point samples are not supported: convert to MinIsBlack");
  // Decides which buffer is filled: `wide` holds doubles, `samples` 16-bit integers. Only one of
  // them is resized.
  const bool wide = is_float || l.bits == 32;
  image.kind = is_float                       ? SampleKind::kFloat
               : l.format == SAMPLEFORMAT_INT ? SampleKind::kSigned
                                              : SampleKind::kUnsigned;
  image.bits = l.bits < 8 ? 8 : l.bits;
  // The case of 32 bits is separate because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t mask = l.bits < 32 ? (1u << l.bits) - 1 : 0xffffffffu;
  // 255 / 15 = 17 for 4 bits and 255 / 3 = 85 for 2 bits, both without remainder, so the largest
  // sample becomes exactly 255.
  const std::uint32_t scale = l.bits < 8 ? 255 / mask : 1;
  if (invert) image.conversions.push_back(notes::kMinIsWhite);
  if (scale != 1) image.conversions.push_back(notes::scaled_to_8_bits(l.bits));
  note_dropped_samples(image, l, image.channels);

  const auto planes = read_planes(tiff, l);
  const SampleAt at{planes, l, l.row_bytes()};
  const std::size_t n = std::size_t(l.rows) * l.cols * image.channels;
  if (wide)
    image.wide.resize(n);
  else
    image.samples.resize(n);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < l.rows; ++y)
    for (std::uint32_t x = 0; x < l.cols; ++x)
      for (int c = 0; c < image.channels; ++c, ++i) {
        const unsigned char* row = at.row(y, c);
        const std::size_t index = at.index(x, c);
        if (!wide) {
          std::uint32_t v = packed_sample(row, index, l.bits);
          // Flips all bits of the sample, which is right for signed ones too: -128 is stored as
          // 0x80 and becomes 0x7F, or 127.
          if (invert) v = mask - v;
          image.samples[i] = static_cast<std::uint16_t>(v * scale);
        } else if (invert) {
          std::uint32_t v;
          std::memcpy(&v, row + 4 * index, 4);
          // Only 32-bit integers get here, as inverted floats were refused above. The bits are
          // flipped before the value is interpreted: 0 becomes 4294967295 if unsigned and -1 if
          // signed, and no negation can overflow.
          v = ~v;
          image.wide[i] = l.format == SAMPLEFORMAT_INT ? double(static_cast<std::int32_t>(v)) : double(v);
        } else {
          image.wide[i] = wide_sample(row, index, l);
        }
      }
}

// Palette and CMYK images become 8-bit RGB: `used` samples of each pixel
// make its colour, the rest are dropped.
void start_eight_bit_rgb(DecodedImage& image, const Layout& l, const char* note, int used) {
  image.channels = 3;
  image.bits = 8;
  image.conversions.push_back(note);
  note_dropped_samples(image, l, used);
  image.samples.resize(std::size_t(l.rows) * l.cols * 3);
}

// Palette colours are 16-bit; files that store 8-bit values in them
// (every entry below 256) are taken as they are.
void decode_palette(const Tiff& tiff, const Layout& l, DecodedImage& image) {
  if (l.format != SAMPLEFORMAT_UINT || (l.bits != 2 && l.bits != 4 && l.bits != 8 && l.bits != 16))
    tiff.fail("unsupported palette sample type");
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue))
    tiff.fail("palette image without a colour map");
  const std::size_t entries = std::size_t(1) << l.bits;
  bool eight_bit = true;
  // A single component of 256 or more makes the whole map 16-bit, so that all entries are scaled
  // alike.
  for (std::size_t i = 0; i < entries; ++i)
    eight_bit = eight_bit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
  const int down = eight_bit ? 0 : 8;
  start_eight_bit_rgb(image, l, notes::kPalette, 1);
  const auto planes = read_planes(tiff, l);
  const SampleAt at{planes, l, l.row_bytes()};
  for (std::uint32_t y = 0; y < l.rows; ++y)
    for (std::uint32_t x = 0; x < l.cols; ++x) {
      // No check against `entries` is needed: packed_sample returns at most 2^bits - 1, and the
      // colour map has 2^bits entries.
      const std::size_t index = packed_sample(at.row(y, 0), at.index(x, 0), l.bits);
      std::uint16_t* out = &image.samples[(std::size_t(y) * l.cols + x) * 3];
      out[0] = red[index] >> down;
      out[1] = green[index] >> down;
      out[2] = blue[index] >> down;
    }
}

// 8-bit CMYK inks: R = (255 - C) (255 - K) / 255, rounded down.
void decode_cmyk(const Tiff& tiff, const Layout& l, DecodedImage& image) {
  std::uint16_t inks = INKSET_CMYK;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_INKSET, &inks);
  // A missing InkSet tag means CMYK. The limit to 8 bits lets the loop below use the sample index
  // directly as a byte offset.
  if (inks != INKSET_CMYK || l.samples < 4 || l.bits != 8 || l.format != SAMPLEFORMAT_UINT)
    throw ImageError("separated TIFF files are supported as 8-bit CMYK only: convert to RGB");
  start_eight_bit_rgb(image, l, notes::kCmyk, 4);
  const auto planes = read_planes(tiff, l);
  const SampleAt at{planes, l, l.row_bytes()};
  std::uint16_t* out = image.samples.data();
  for (std::uint32_t y = 0; y < l.rows; ++y)
    for (std::uint32_t x = 0; x < l.cols; ++x) {
      // How much light the black ink leaves. With C = 154 and K = 51 red is 101 * 204 / 255 =
      // 80.8, stored as 80.
      const std::uint32_t white = 255 - at.row(y, 3)[at.index(x, 3)];
      for (int c = 0; c < 3; ++c)
        *out++ = static_cast<std::uint16_t>((255 - at.row(y, c)[at.index(x, c)]) * white / 255);
    }
}

void decode_ycbcr(const Tiff& tiff, const Layout& l, DecodedImage& image) {
  if (l.compression != COMPRESSION_JPEG && l.compression != COMPRESSION_OJPEG)
    throw ImageError("YCbCr TIFF files are supported with JPEG compression only: convert to RGB");
  char reason[1024] = "";
  if (!TIFFRGBAImageOK(tiff.get(), reason))
    throw ImageError(std::string("this kind of TIFF is not supported (") + reason +
                     "): convert to 8-bit RGB");
  // This path does not use read_planes, so the check for missing data has to be made here.
  check_pixel_data(tiff, l);
  std::vector<std::uint32_t> raster(std::size_t(l.rows) * l.cols);
  // The raster is asked for with the top row first, as the other decoders store it; libtiff's own
  // default starts at the bottom. The final 1 makes it stop at the first decoding error and return
  // 0.
  if (!TIFFReadRGBAImageOriented(tiff.get(), l.cols, l.rows, raster.data(), ORIENTATION_TOPLEFT, 1))
    tiff.fail("cannot decode the image");
  image.channels = 3;
  image.bits = 8;
  image.conversions.push_back(notes::kYcbcr);
  if (l.extra_count > 0) image.conversions.push_back(kAlphaDropped);
  image.samples.resize(raster.size() * 3);
  // Each raster element packs four 8-bit channels; the fourth, alpha, is left behind.
  for (std::size_t i = 0; i < raster.size(); ++i) {
    image.samples[3 * i] = static_cast<std::uint16_t>(TIFFGetR(raster[i]));
    image.samples[3 * i + 1] = static_cast<std::uint16_t>(TIFFGetG(raster[i]));
    image.samples[3 * i + 2] = static_cast<std::uint16_t>(TIFFGetB(raster[i]));
  }
}

}  // namespace

DecodedImage read_tiff(const std::string& path, const ReadOptions& options) {
  Tiff tiff(path);
  DecodedImage image;
  image.format = "tiff";
  image.pages = static_cast<int>(TIFFNumberOfDirectories(tiff.get()));
  image.page = options.page;
  // Checked before the directory is selected, so the user learns the valid page numbers instead of
  // getting a libtiff error.
  if (options.page >= image.pages)
    throw ImageError("has " + std::to_string(image.pages) + (image.pages == 1 ? " page" : " pages") +
                     ": --page takes 0 to " + std::to_string(image.pages - 1));
  if (!TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(options.page)))
    tiff.fail("cannot read page " + std::to_string(options.page));
  // Reads the tags of the page selected just above; `tiff` stays open until the return, which
  // keeps the layout's pointer valid during decoding.
  const Layout l = read_layout(tiff, options);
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
    case PHOTOMETRIC_SEPARATED:
      decode_cmyk(tiff, l, image);
      break;
    case PHOTOMETRIC_YCBCR:
      decode_ycbcr(tiff, l, image);
      break;
    default:
      throw ImageError("photometric interpretation " + std::to_string(l.photometric) +
                       " is not supported: convert to RGB");
  }
  return image;
}
