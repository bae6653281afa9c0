/*
 * Turns an image file into the three buffers the libraries take: full-range grey, 8-bit grey and
 * 8-bit RGB. read_image recognises the format by the first bytes, lets the matching reader decode
 * it and passes the result to to_host_image, which picks one converter by sample kind and storage.
 * Each converter checks its samples, then gives fill_buffers a function from sample index to
 * Value, so the buffer layout is written in one place. What was changed is noted in
 * image.conversions in the order it happened, and refusals are thrown as ImageError.
 */
#include "host_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>

#include "platform_path.h"

#if defined(_WIN32) && !defined(S_ISDIR)
#define S_ISDIR(mode) (((mode)&S_IFMT) == S_IFDIR)
#endif
#if defined(_WIN32) && !defined(S_ISREG)
#define S_ISREG(mode) (((mode)&S_IFMT) == S_IFREG)
#endif

namespace {

enum class FileFormat { kTiff, kPng, kJpeg, kUnknown };

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// round(0.299 R + 0.587 G + 0.114 B), halves away from zero.
std::int32_t luma(double r, double g, double b) {
  // The weights add up to 1, so equal samples keep their value: 255, 255, 255 gives 255, while
  // pure red 255 gives 76.245, rounded to 76.
  return static_cast<std::int32_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
}

// Numbers in notes and messages, as Python's format(v, "g") writes them.
std::string number_text(double v) {
  // %g keeps six significant digits, so 1234567 reads 1.23457e+06 and the text stays well within
  // 32 characters.
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Says what is wrong with a path that cannot be opened for reading.
[[noreturn]] void throw_unreadable(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      throw ImageError("no such file");
    case EACCES:
      throw ImageError("permission denied: the file is not readable by this user");
    default:
      throw ImageError(std::string("cannot be read: ") + std::strerror(error));
  }
}

// Only regular files: a named pipe or a device would block the reader or
// never end.
FileFormat sniff_format(const std::string& path) {
  struct stat info {};
  // The type is checked before the file is opened, because opening a named pipe for reading can
  // itself block until something writes to it.
  if (platform::stat_file(path, &info) != 0) throw_unreadable(errno);
  if (S_ISDIR(info.st_mode)) throw ImageError("is a directory");
  if (!S_ISREG(info.st_mode)) throw ImageError("not a regular file");
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_file(path, "rb"));
  // stat needs no read permission on the file itself, so an unreadable file passes the checks
  // above and is reported here.
  if (!file) throw_unreadable(errno);
  std::array<unsigned char, 8> head{};
  const std::size_t n = std::fread(head.data(), 1, head.size(), file.get());
  auto starts_with = [&](std::initializer_list<unsigned char> magic) {
    // head starts as zeros, so without this test a three-byte file holding I, I, 42 would match
    // the four-byte TIFF signature.
    if (n < magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), head.begin());
  };
  // Classic and big TIFF, in either byte order.
  if (starts_with({'I', 'I', 42, 0}) || starts_with({'M', 'M', 0, 42}) || starts_with({'I', 'I', 43, 0}) ||
      starts_with({'M', 'M', 0, 43}))
    return FileFormat::kTiff;
  if (starts_with({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) return FileFormat::kPng;
  if (starts_with({0xff, 0xd8, 0xff})) return FileFormat::kJpeg;
  return FileFormat::kUnknown;
}

// ------------------------------------------------ from samples to values

// One sample as the libraries take it: `full` for the grey buffer and the
// luma, `eight` for the 8-bit buffers.
struct Value {
  std::int64_t full;
  std::int32_t eight;
  // True when `eight` differs from `full` because the sample lay outside 0-255; a shift down to 8
  // bits does not count.
  bool clamped;
};

Value clamped_value(std::int64_t v) {
  // 300 gives full 300, eight 255, clamped; -5 gives full -5, eight 0, clamped; 200 passes
  // unchanged.
  const std::int64_t eight = std::clamp<std::int64_t>(v, 0, 255);
  return {v, static_cast<std::int32_t>(eight), eight != v};
}

// Writes the buffers from `value(i)` of each sample; returns the number of
// pixels of which a sample was clamped.
template <class ValueOf>
std::size_t fill_buffers(HostImage& image, int down, ValueOf value) {
  // Each side is widened before multiplying, since 65535 x 65535 does not fit a 32-bit int.
  const std::size_t n = std::size_t(image.rows) * std::size_t(image.cols);
  image.rgb.resize(n * 3);
  image.grey.resize(n);
  image.grey8.resize(n);
  std::size_t clamped = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (image.is_colour) {
      const Value r = value(3 * i), g = value(3 * i + 1), b = value(3 * i + 2);
      image.grey[i] = luma(double(r.full), double(g.full), double(b.full));
      // The 8-bit grey is the luma shifted, not a luma of the shifted samples. It stays in 0-255
      // only if the colour `full` values lie between 0 and 2^(8 + down) - 1, which each converter
      // must ensure.
      image.grey8[i] = image.grey[i] >> down;
      image.rgb[3 * i] = r.eight;
      image.rgb[3 * i + 1] = g.eight;
      image.rgb[3 * i + 2] = b.eight;
      // The || makes this 0 or 1, so a pixel with three clamped samples is counted once.
      clamped += r.clamped || g.clamped || b.clamped;
    } else {
      const Value v = value(i);
      // The narrowing loses nothing because the converters refuse or clamp values beyond 32 bits
      // before they reach this point.
      image.grey[i] = static_cast<std::int32_t>(v.full);
      image.grey8[i] = v.eight;
      for (int c = 0; c < 3; ++c) image.rgb[3 * i + c] = v.eight;
      clamped += v.clamped;
    }
  }
  return clamped;
}

std::int64_t signed_value(std::uint16_t pattern, int bits) {
  // The stored pattern has to be read back at its own width: 0xff is -1 as an 8-bit sample but 255
  // if read as 16 bits.
  return bits == 8 ? static_cast<std::int8_t>(pattern & 0xff) : static_cast<std::int16_t>(pattern);
}

// Integers of up to 16 bits: signed ones shifted to start at 0, the 8-bit
// buffers given the top 8 bits.
void convert_integers(const DecodedImage& d, HostImage& image) {
  image.bits = d.bits;
  const bool is_signed = d.kind == SampleKind::kSigned;
  // Half the range: for 8 bits the shift is 128, so -128 becomes 0 and 127 becomes 255.
  const std::int64_t shift = is_signed ? std::int64_t(1) << (d.bits - 1) : 0;
  if (is_signed)
    image.conversions.push_back("signed samples shifted by +" + std::to_string(shift) + " to start at 0");
  // 0 for 8 bits, 4 for 12 and 8 for 16. A 12-bit 4095 becomes 4095 >> 4 = 255, and a 16-bit 1000
  // becomes 3.
  const int down = d.bits - 8;
  if (down > 0)
    image.conversions.push_back(std::to_string(d.bits) +
                                "-bit samples: the 8-bit buffers receive the top 8 bits (v >> " +
                                std::to_string(down) + "), the grey buffer the full value");
  const std::uint16_t* s = d.samples.data();
  // The returned count is ignored because this path never marks a sample as clamped.
  fill_buffers(image, down, [&](std::size_t i) {
    const std::int64_t v = is_signed ? signed_value(s[i], d.bits) + shift : std::int64_t(s[i]);
    return Value{v, static_cast<std::int32_t>(v >> down), false};
  });
}

[[noreturn]] void throw_beyond_32_bits(double low, double high, const char* what) {
  throw ImageError(std::string(what) + " range from " + number_text(low) + " to " + number_text(high) +
                   ": the libraries take 32-bit integers");
}

std::string clamp_note(std::size_t clamped, const HostImage& image) {
  return (image.is_colour ? "colour samples clamped to 0-255: "
                          : "the 8-bit buffers receive the values clamped to 0-255: ") +
         std::to_string(clamped) + " of " + std::to_string(std::size_t(image.rows) * image.cols) + " pixels";
}

// 32-bit integers: the grey buffer takes them as they are, the 8-bit
// buffers clamped to 0-255.
void convert_wide_integers(const DecodedImage& d, HostImage& image) {
  if (d.channels != 1)
    throw ImageError("colour samples of more than 16 bits are not supported: convert to 8 or 16 bits");
  // Dereferencing the results needs at least one sample; to_host_image comes here only when `wide`
  // is not empty.
  const auto [low, high] = std::minmax_element(d.wide.begin(), d.wide.end());
  if (*low < std::numeric_limits<std::int32_t>::min() || *high > std::numeric_limits<std::int32_t>::max())
    throw_beyond_32_bits(*low, *high, "integer samples");
  image.bits = 32;
  const double* s = d.wide.data();
  // The range check above has to come first: an unsigned sample of 4000000000 fits the 64-bit
  // `full` but not the grey buffer.
  const std::size_t clamped =
      fill_buffers(image, 0, [&](std::size_t i) { return clamped_value(static_cast<std::int64_t>(s[i])); });
  image.conversions.push_back(clamp_note(clamped, image));
}

// Halves away from zero, as C's round. A value beyond what 64 bits hold
// (a sample of 1e20, or one far outside --float-range) becomes the nearest
// 2^62, so that it clamps to 255 or 0 as any sample beyond 8 bits does; the
// conversion itself would be undefined.
std::int64_t rounded(double v) {
  // A power of two, so the double and the 64-bit integer both hold it exactly.
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  return static_cast<std::int64_t>(std::round(std::clamp(v, -kLimit, kLimit)));
}

void convert_floats(const DecodedImage& d, const ReadOptions& options, HostImage& image) {
  // Starting from the infinities lets the first sample set both ends of the range.
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (const double v : d.wide) {
    if (!std::isfinite(v))
      throw ImageError(
          "floating-point samples include NaN or infinite values: replace them with numbers first");
    low = std::min(low, v);
    high = std::max(high, v);
  }
  const double* s = d.wide.data();
  using Rule = ReadOptions::FloatRule;
  if (options.float_rule == Rule::kAsIs) {
    // The limits are tested after rounding, as the buffer stores rounded values: 2147483647.4
    // passes and 2147483647.5 is refused. Colour is exempt because its samples are clamped to
    // 0-255 below.
    if (d.channels == 1 && (std::round(low) < std::numeric_limits<std::int32_t>::min() ||
                            std::round(high) > std::numeric_limits<std::int32_t>::max()))
      throw_beyond_32_bits(low, high, "floating-point samples");
    image.conversions.push_back("floating-point samples rounded to integers as they are");
    image.bits = image.is_colour ? 8 : 32;
    const bool colour = image.is_colour;
    const std::size_t clamped = fill_buffers(image, 0, [&](std::size_t i) {
      // A grey sample of 300.6 gives 301 in the grey buffer and 255 in the 8-bit ones; a colour
      // sample of 300.6 counts as 255 in the luma too.
      Value v = clamped_value(rounded(s[i]));
      if (colour) v.full = v.eight;  // colour samples are 8-bit wherever they go
      return v;
    });
    image.conversions.push_back(clamp_note(clamped, image));
    return;
  }
  // Only the default rule refuses samples outside its interval; kRange clamps them, and kAsIs has
  // returned by now.
  if (options.float_rule == Rule::kUnitInterval && (low < 0.0 || high > 1.0))
    throw ImageError("floating-point samples range from " + number_text(low) + " to " + number_text(high) +
                     ", outside [0, 1]: map a range to 0-255 with --float-range LO,HI or keep the values "
                     "with --float-as-is");
  // [0, 1] is the range 0 to 1: (v - 0) / (1 - 0) * 255 is v * 255 exactly.
  const double from = options.float_rule == Rule::kRange ? options.float_low : 0.0;
  const double to = options.float_rule == Rule::kRange ? options.float_high : 1.0;
  image.bits = 8;
  const std::size_t clamped = fill_buffers(image, 0, [&](std::size_t i) {
    // With the range -1.5 to 2.5, a sample of 0.5 gives 2 / 4 * 255 = 127.5, rounded to 128; a
    // sample of 3 gives 286.875, rounded to 287 and clamped to 255.
    Value v = clamped_value(rounded((s[i] - from) / (to - from) * 255.0));
    // The grey buffer gets the clamped value as well, in keeping with the 8 bits reported above.
    v.full = v.eight;
    return v;
  });
  // The other rule has no count to report, since its range check leaves nothing to clamp.
  if (options.float_rule == Rule::kRange)
    image.conversions.push_back("floating-point samples mapped from [" + number_text(from) + ", " +
                                number_text(to) + "] to 0-255 and rounded: " + std::to_string(clamped) +
                                " of " + std::to_string(std::size_t(image.rows) * image.cols) +
                                " pixels clamped");
  else
    image.conversions.push_back("floating-point samples scaled from [0, 1] to 0-255 and rounded");
}

}  // namespace

namespace notes {
std::string scaled_to_8_bits(int bits) { return std::to_string(bits) + "-bit samples scaled to 8 bits"; }
std::string extra_samples_dropped(int count) {
  return std::to_string(count) + " extra samples per pixel dropped";
}
std::string too_many_pixels(std::uint64_t cols, std::uint64_t rows, std::uint64_t limit) {
  return "image of " + std::to_string(cols) + " x " + std::to_string(rows) + " pixels is over the limit of " +
         std::to_string(limit) + " pixels: raise it with --max-pixels N";
}
std::string too_many_tile_pixels(std::uint64_t cols, std::uint64_t rows, std::uint64_t limit) {
  return "tiles of " + std::to_string(cols) + " x " + std::to_string(rows) +
         " pixels are over the limit of " + std::to_string(limit) + " pixels: raise it with --max-pixels N";
}
}  // namespace notes

void check_pixel_count(std::uint64_t cols, std::uint64_t rows, const ReadOptions& options) {
  // An image of exactly max_pixels is accepted. The product is taken in 64 bits, so sides that
  // each fit 32 bits cannot overflow it.
  if (cols * rows > options.max_pixels)
    throw ImageError(notes::too_many_pixels(cols, rows, options.max_pixels));
}

HostImage to_host_image(DecodedImage decoded, const std::string& path, const ReadOptions& options) {
  HostImage image;
  image.rows = decoded.rows;
  image.cols = decoded.cols;
  image.is_colour = decoded.channels == 3;
  image.path = path;
  image.format = decoded.format;
  image.page = decoded.page;
  image.pages = decoded.pages;
  // The reader's notes are taken over first, so those added below follow them in the order the
  // changes were made.
  image.conversions = std::move(decoded.conversions);

  // The kind is tested before the storage because floating-point samples are kept in `wide` too.
  if (decoded.kind == SampleKind::kFloat)
    convert_floats(decoded, options, image);
  else if (!decoded.wide.empty())
    convert_wide_integers(decoded, image);
  else
    convert_integers(decoded, image);
  // The luma note follows the sample rules, which it comes after.
  if (image.is_colour)
    image.conversions.push_back("the grey buffers receive the luma round(0.299 R + 0.587 G + 0.114 B)");
  return image;
}

HostImage read_image(const std::string& path, const ReadOptions& options) {
  try {
    const FileFormat format = sniff_format(path);
    if (format != FileFormat::kTiff && options.page != 0)
      throw ImageError("has a single page: --page other than 0 applies to multi-page TIFF files only");
    switch (format) {
      case FileFormat::kTiff:
        return to_host_image(read_tiff(path, options), path, options);
      case FileFormat::kPng:
        return to_host_image(read_png(path, options), path, options);
      case FileFormat::kJpeg:
        return to_host_image(read_jpeg(path, options), path, options);
      case FileFormat::kUnknown:
        break;
    }
    throw ImageError(notes::kNotAnImage);
  } catch (const std::bad_alloc&) {
    // Running out of memory while decoding or filling the buffers becomes an ImageError, so a
    // caller handles it like any other refusal of this image.
    throw ImageError("not enough memory to hold this image");
  }
}
