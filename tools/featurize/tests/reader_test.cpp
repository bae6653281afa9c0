// The readers on files written by libtiff, libpng and libjpeg: every kind of
// file must give the image the libraries would get from the same picture as
// plain 8-bit grey or RGB, and say what was converted.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "host_image.h"
#include "image_files.h"

namespace {

// Odd sizes: partial strips and tiles, rows that do not end on a byte.
constexpr int kRows = 19;
constexpr int kCols = 37;

// Runs through 0 and 255 within the 19 x 37 picture: 0 at row 0, column 0, and 255 at row 4,
// column 29 (52 + 203). Tests that expect a range message or an exact count of clamped pixels rely
// on both ends being reached, so a change of the factors or of the size can break them.
int grey_at(int y, int x) { return (y * 13 + x * 7) % 256; }
// Neighbouring channels differ by 85 modulo 256, so swapped or repeated channels cannot pass for
// the right ones: the first pixel is 0, 85, 170.
int colour_at(int y, int x, int c) { return (y * 31 + x * 17 + c * 85) % 256; }

std::int32_t luma(double r, double g, double b) {
  // Rounds once, at the end, to the nearest integer; expect_rgb compares exactly, so the reader
  // has to give the same weights and the same rounding.
  return static_cast<std::int32_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
}

// Samples for a TIFF page: `channel(y, x, c)` for each of `spp` samples.
std::vector<double> tiff_values(int spp, const std::function<double(int, int, int)>& channel) {
  std::vector<double> v;
  // Rows, then columns, then samples: the values are interleaved by pixel, also for pages that are
  // stored with separate planes.
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x)
      for (int c = 0; c < spp; ++c) v.push_back(channel(y, x, c));
  return v;
}

TiffPage grey_page(int bits, const std::function<double(int, int)>& value) {
  TiffPage p;
  p.rows = kRows;
  p.cols = kCols;
  p.bits = bits;
  // The lambda holds `value` by reference, which is enough because tiff_values has finished
  // calling it before this function returns.
  p.values = tiff_values(1, [&](int y, int x, int) { return value(y, x); });
  return p;
}

TiffPage rgb_page(int spp = 3, int bits = 8, int scale = 1) {
  TiffPage p;
  p.rows = kRows;
  p.cols = kCols;
  p.samples_per_pixel = spp;
  p.bits = bits;
  p.photometric = PHOTOMETRIC_RGB;
  // Samples after the third are a constant 200 that `scale` does not touch. `scale` is 257 for 16
  // bits, which copies the 8-bit value into both bytes: 200 becomes 51400, or 0xC8C8.
  p.values =
      tiff_values(spp, [&](int y, int x, int c) { return c < 3 ? colour_at(y, x, c) * scale : 200.0; });
  return p;
}

// Looks for a part of the note in each recorded conversion. An empty `part` matches as soon as
// there is one conversion, so the callers test for "" first and skip the check.
bool has_conversion(const HostImage& image, const std::string& part) {
  for (const std::string& c : image.conversions)
    if (c.find(part) != std::string::npos) return true;
  return false;
}

// The buffers the libraries would get from the 8-bit grey picture, its grey
// values multiplied by `scale` (257 for 16 bits).
void expect_grey(const HostImage& image, int scale = 1) {
  // A failed ASSERT leaves only this helper, not the test that called it. Checking the size first
  // keeps the loops below from indexing buffers of another shape.
  ASSERT_EQ(image.rows, kRows);
  ASSERT_EQ(image.cols, kCols);
  EXPECT_FALSE(image.is_colour);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      const std::size_t i = std::size_t(y) * kCols + x;
      ASSERT_EQ(image.grey[i], grey_at(y, x) * scale) << "at row " << y << ", column " << x;
      // The 8-bit buffer is compared with the unscaled value even when `scale` is 257, because the
      // top byte of v * 257 is v. The three channels of a grey image are equal.
      for (int c = 0; c < 3; ++c) ASSERT_EQ(image.rgb[3 * i + c], grey_at(y, x)) << "at " << y << ", " << x;
    }
}

// The same for the RGB picture; `luma_scale` for the luma of 16-bit samples.
void expect_rgb(const HostImage& image, int luma_scale = 1) {
  ASSERT_EQ(image.rows, kRows);
  ASSERT_EQ(image.cols, kCols);
  EXPECT_TRUE(image.is_colour);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      const std::size_t i = std::size_t(y) * kCols + x;
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(image.rgb[3 * i + c], colour_at(y, x, c)) << "at " << y << ", " << x;
      const int s = luma_scale;
      // The luma is taken of the scaled samples and then rounded, which is not the rounded 8-bit
      // luma times 257. For the first pixel, 0, 85, 170, the luma is 69.275: 8-bit samples give
      // 69, while 16-bit samples give 17804 and not 69 * 257 = 17733.
      ASSERT_EQ(image.grey[i], luma(colour_at(y, x, 0) * s, colour_at(y, x, 1) * s, colour_at(y, x, 2) * s));
    }
}

// Writes all the pages and reads back one. The file is named after the case, so names have to
// differ between cases whose files should both remain.
HostImage tiff_round_trip(const std::string& name, const std::vector<TiffPage>& pages, int page = 0) {
  const std::string path = scratch_path(name);
  write_tiff(path, pages);
  return read_image(path, page);
}

struct GreyCase {
  const char* name;
  TiffPage page;
  int scale;               // of the grey values read
  const char* conversion;  // a part of the recorded conversion, or ""
};

// Each page stores the same grey picture in another encoding, undone by the reader's own rule, so
// that one helper can check nearly all of them. The 4-bit case is the exception, as it cannot hold
// the full picture.
std::vector<GreyCase> grey_cases() {
  std::vector<GreyCase> cases;
  cases.push_back({"8-bit", grey_page(8, grey_at), 1, ""});
  cases.push_back(
      {"16-bit", grey_page(16, [](int y, int x) { return grey_at(y, x) * 257.0; }), 257, "top 8 bits"});
  // Stored as 255 - g, which the reader inverts again: a grey of 30 is written as 225 and read as
  // 255 - 225 = 30.
  TiffPage white = grey_page(8, [](int y, int x) { return 255.0 - grey_at(y, x); });
  white.photometric = PHOTOMETRIC_MINISWHITE;
  cases.push_back({"MinIsWhite 8-bit", white, 1, "MinIsWhite inverted"});
  TiffPage white16 = grey_page(16, [](int y, int x) { return 65535.0 - grey_at(y, x) * 257.0; });
  white16.photometric = PHOTOMETRIC_MINISWHITE;
  cases.push_back({"MinIsWhite 16-bit", white16, 257, "MinIsWhite inverted"});
  // Moves 0 to 255 down to -128 to 127, the range of a signed byte; the recorded shift of +128
  // brings back the original value.
  TiffPage signed8 = grey_page(8, [](int y, int x) { return grey_at(y, x) - 128.0; });
  signed8.sample_format = SAMPLEFORMAT_INT;
  cases.push_back({"signed 8-bit", signed8, 1, "shifted by +128"});
  // The 16-bit counterpart: 0 becomes -32768 and 255 becomes 65535 - 32768 = 32767, so both ends
  // of the signed range are used.
  TiffPage signed16 = grey_page(16, [](int y, int x) { return grey_at(y, x) * 257.0 - 32768.0; });
  signed16.sample_format = SAMPLEFORMAT_INT;
  cases.push_back({"signed 16-bit", signed16, 257, "shifted by +32768"});
  for (int bits : {32, 64}) {
    // Values in [0, 1] are accepted without a float rule and scaled by 255. A float cannot hold g
    // / 255 exactly, so the result equals g only after rounding.
    TiffPage f = grey_page(bits, [](int y, int x) { return grey_at(y, x) / 255.0; });
    f.sample_format = SAMPLEFORMAT_IEEEFP;
    cases.push_back({bits == 32 ? "float" : "double", f, 1, "floating-point samples scaled"});
  }
  // 4-bit: only the multiples of 17 survive; the picture is chosen so.
  TiffPage nibbles = grey_page(4, [](int y, int x) { return grey_at(y, x) / 17; });
  cases.push_back({"4-bit", nibbles, 1, "4-bit samples scaled to 8 bits"});
  TiffPage alpha = grey_page(8, grey_at);
  alpha.samples_per_pixel = 2;
  alpha.extra_sample = EXTRASAMPLE_UNASSALPHA;
  // Replaces the single-sample values of grey_page with two samples per pixel. The constant 99 is
  // the alpha; if it leaked into the grey values, expect_grey would see it.
  alpha.values = tiff_values(2, [](int y, int x, int c) { return c == 0 ? grey_at(y, x) : 99.0; });
  cases.push_back({"grey and alpha", alpha, 1, "alpha channel dropped"});
  TiffPage lzw = grey_page(8, grey_at);
  lzw.compression = COMPRESSION_LZW;
  cases.push_back({"LZW", lzw, 1, ""});
  // Tiles and a compression together with deep samples: the grey buffer must still hold all 16
  // bits.
  TiffPage tiled = grey_page(16, [](int y, int x) { return grey_at(y, x) * 257.0; });
  tiled.tiled = true;
  tiled.compression = COMPRESSION_ADOBE_DEFLATE;
  cases.push_back({"tiled deflate 16-bit", tiled, 257, ""});
  return cases;
}

TEST(TiffReader, GreyKindsGiveTheEightBitPicture) {
  for (GreyCase& c : grey_cases()) {
    SCOPED_TRACE(c.name);
    const HostImage image = tiff_round_trip(std::string(c.name) + ".tif", {c.page});
    // Four bits keep only g / 17, rounded down, and the reader multiplies by 17: a grey of 100 is
    // stored as 5 and read as 85. expect_grey would compare with 100, so this case has its own
    // loop.
    if (std::string(c.name) == "4-bit") {
      for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kCols; ++x) ASSERT_EQ(image.grey[y * kCols + x], grey_at(y, x) / 17 * 17);
    } else {
      expect_grey(image, c.scale);
    }
    // The expected depth is that of the grey values: 16 for the cases scaled by 257, and 8 for the
    // others, including the 4-bit samples and the floats brought to 0-255.
    EXPECT_EQ(image.bits, c.scale == 257 ? 16 : 8);
    if (*c.conversion) {
      EXPECT_TRUE(has_conversion(image, c.conversion)) << c.conversion;
    }
  }
}

// The rules of the sample types beyond 8 and 16 bits: each case's values,
// the options, what the grey and 8-bit buffers receive, and the note.
TEST(Conversions, SampleTypesFollowTheirRules) {
  // `grey` and `grey8` map a stored value to what the full-depth and the 8-bit buffers should
  // hold; they differ when the grey buffer keeps values that do not fit in 8 bits.
  struct Case {
    const char* name;
    int bits, format;
    std::function<double(int, int)> value;
    ReadOptions options;
    std::function<std::int32_t(double)> grey, grey8;
    std::string note;
  };
  const auto wide = [](int y, int x) { return grey_at(y, x) / 50.0 - 1; };  // -1 ... 4.1
  // Runs from -200 to 565, so both ends of the 8-bit range are exceeded: greys up to 66 fall below
  // 0 and greys from 152 up exceed 255.
  const auto big = [](int y, int x) { return grey_at(y, x) * 3.0 - 200; };
  const auto clamp8 = [](double v) {
    return static_cast<std::int32_t>(std::clamp(std::round(v), 0.0, 255.0));
  };
  ReadOptions range, narrow, as_is;
  // Both share the rule but not the limits: `range` covers just what `wide` produces, while
  // `narrow` cuts off values on both sides.
  range.float_rule = narrow.float_rule = ReadOptions::FloatRule::kRange;
  range.float_low = -1;
  range.float_high = 4.1;
  narrow.float_low = 0;
  narrow.float_high = 2;
  as_is.float_rule = ReadOptions::FloatRule::kAsIs;
  // Samples beyond what 64-bit integers hold, mapped far outside 0-255.
  const auto huge = [&](int y, int x) {
    // Two pixels of three lie outside the 64-bit integers, one above and one below, so a
    // conversion to an integer before clamping would show. The third keeps an ordinary value.
    return (y + x) % 3 == 0 ? 1e20 : (y + x) % 3 == 1 ? -3e19 : wide(y, x);
  };
  // The notes state how many pixels were clamped, so the expected counts are worked out here from
  // the same functions that fill the pages.
  std::size_t clamped_narrow = 0, clamped_big = 0, clamped_huge = 0;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      clamped_narrow += wide(y, x) < 0 || wide(y, x) > 2;
      clamped_big += big(y, x) < 0 || big(y, x) > 255;
      // The ordinary third of the pixels lies inside [-1, 4.1] and does not count as clamped.
      clamped_huge += (y + x) % 3 != 2;
    }
  const std::string pixels = " of " + std::to_string(kRows * kCols) + " pixels";
  // Rounds before clamping, halves away from zero. For [0, 2] a value of 1 gives 127.5 and so 128.
  // For [-1, 4.1] the mapping undoes `wide`: a grey of 50 is stored as 0 and comes back as 1 / 5.1
  // * 255 = 50.
  const auto mapped = [](double low, double high) {
    return [=](double v) {
      return static_cast<std::int32_t>(std::clamp(std::round((v - low) / (high - low) * 255.0), 0.0, 255.0));
    };
  };
  const auto as_they_are = [](double v) { return static_cast<std::int32_t>(std::round(v)); };
  // The notes are compared as parts, so an entry may stop early: the uint32 one ends before its
  // count, which is therefore not checked. In the 12-bit case the low four bits carry x % 16: a
  // grey of 7 in column 1 is stored as 113, and 113 >> 4 is 7 again.
  const Case cases[] = {
      {"range", 32, SAMPLEFORMAT_IEEEFP, wide, range, mapped(-1, 4.1), mapped(-1, 4.1),
       "floating-point samples mapped from [-1, 4.1] to 0-255 and rounded: 0" + pixels + " clamped"},
      {"narrow range", 64, SAMPLEFORMAT_IEEEFP, wide, narrow, mapped(0, 2), mapped(0, 2),
       "floating-point samples mapped from [0, 2] to 0-255 and rounded: " + std::to_string(clamped_narrow) +
           pixels + " clamped"},
      {"huge samples in a range", 64, SAMPLEFORMAT_IEEEFP, huge, range, mapped(-1, 4.1), mapped(-1, 4.1),
       "floating-point samples mapped from [-1, 4.1] to 0-255 and rounded: " + std::to_string(clamped_huge) +
           pixels + " clamped"},
      {"as is", 32, SAMPLEFORMAT_IEEEFP, big, as_is, as_they_are, clamp8,
       "the 8-bit buffers receive the values clamped to 0-255: " + std::to_string(clamped_big) + pixels},
      {"int32",
       32,
       SAMPLEFORMAT_INT,
       big,
       {},
       as_they_are,
       clamp8,
       "the 8-bit buffers receive the values clamped to 0-255: " + std::to_string(clamped_big) + pixels},
      {"uint32",
       32,
       SAMPLEFORMAT_UINT,
       [](int y, int x) { return grey_at(y, x) * 1000.0; },
       {},
       as_they_are,
       clamp8,
       "the 8-bit buffers receive the values clamped to 0-255: "},
      {"12-bit",
       12,
       SAMPLEFORMAT_UINT,
       [](int y, int x) { return grey_at(y, x) * 16.0 + x % 16; },
       {},
       as_they_are,
       [](double v) { return static_cast<std::int32_t>(v) >> 4; },
       "12-bit samples: the 8-bit buffers receive the top 8 bits (v >> 4), the grey buffer the full value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffPage page = grey_page(c.bits, c.value);
    page.sample_format = c.format;
    const std::string path = scratch_path(std::string(c.name) + ".tif");
    write_tiff(path, {page});
    const HostImage image = read_image(path, c.options);
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kCols; ++x) {
        const std::size_t i = std::size_t(y) * kCols + x;
        // A 32-bit page holds the nearest float, not the double. The expectation starts from the
        // same narrowed value, or a result close to a rounding limit could differ by one.
        const double v =
            c.bits == 32 && c.format == SAMPLEFORMAT_IEEEFP ? double(float(c.value(y, x))) : c.value(y, x);
        ASSERT_EQ(image.grey[i], c.grey(v)) << "at " << y << ", " << x;
        ASSERT_EQ(image.grey8[i], c.grey8(v)) << "at " << y << ", " << x;
        // One channel is enough to show that the 8-bit grey also reaches the RGB buffer.
        ASSERT_EQ(image.rgb[3 * i + 1], c.grey8(v));
      }
    EXPECT_TRUE(has_conversion(image, c.note)) << c.note << "; got " << image.conversions.back();
  }
}

// Colour samples taken as they are: beyond what 64-bit integers hold, they
// clamp as any other sample beyond 8 bits (1e20 used to give 0).
TEST(Conversions, HugeColourSamplesClampToTheEightBitRange) {
  TiffPage page = rgb_page(3, 64);
  page.sample_format = SAMPLEFORMAT_IEEEFP;
  // Red is too large, green too small and blue within 0 to 255, so one pixel covers clamping at
  // both ends and a sample that must pass unchanged.
  page.values = tiff_values(3, [](int y, int x, int c) {
    return c == 0 ? 1e20 : c == 1 ? -1e20 : colour_at(y, x, c);
  });
  const std::string path = scratch_path("huge_colour.tif");
  write_tiff(path, {page});
  ReadOptions as_is;
  as_is.float_rule = ReadOptions::FloatRule::kAsIs;
  const HostImage image = read_image(path, as_is);
  for (std::size_t i = 0; i < std::size_t(kRows) * kCols; ++i) {
    ASSERT_EQ(image.rgb[3 * i], 255) << i;
    ASSERT_EQ(image.rgb[3 * i + 1], 0) << i;
    // Turns the running index back into row and column: with 37 columns, index 40 is row 1, column
    // 3.
    ASSERT_EQ(image.rgb[3 * i + 2], colour_at(int(i) / kCols, int(i) % kCols, 2)) << i;
  }
  // The count is of pixels, not of samples: two samples clamp in each pixel, but the note has to
  // say 703, which is 19 * 37.
  EXPECT_TRUE(has_conversion(image, "clamped to 0-255: " + std::to_string(kRows * kCols) + " of "));
}

TEST(TiffReader, RgbLayoutsGiveTheSamePicture) {
  struct Case {
    const char* name;
    TiffPage page;
    int luma_scale;
    const char* conversion;
  };
  TiffPage planar = rgb_page();
  planar.planar = PLANARCONFIG_SEPARATE;
  TiffPage tiled = rgb_page();
  tiled.tiled = true;
  // Copied after `planar` has been given its separate planes, so this page combines tiles, planes
  // and LZW.
  TiffPage tiled_planar = planar;
  tiled_planar.tiled = true;
  tiled_planar.compression = COMPRESSION_LZW;
  // The alpha is declared as associated, yet the colours are expected as stored: the reader drops
  // the alpha and does not divide by it.
  TiffPage alpha = rgb_page(4);
  alpha.extra_sample = EXTRASAMPLE_ASSOCALPHA;
  TiffPage deep = rgb_page(3, 16, 257);
  TiffPage cmyk;  // no black ink and the complements of red, green, blue
  cmyk.rows = kRows;
  cmyk.cols = kCols;
  cmyk.samples_per_pixel = 4;
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  // With no black the formula (255 - C) * (255 - K) / 255 reduces to 255 - C, which is the
  // original colour without any rounding loss, so the exact comparison of expect_rgb holds.
  cmyk.values = tiff_values(4, [](int y, int x, int c) { return c < 3 ? 255.0 - colour_at(y, x, c) : 0.0; });
  const Case cases[] = {
      {"contiguous", rgb_page(), 1, "luma"},
      {"planar", planar, 1, ""},
      {"tiled", tiled, 1, ""},
      {"tiled planar LZW", tiled_planar, 1, ""},
      {"RGBA", alpha, 1, "alpha channel dropped"},
      {"16-bit", deep, 257, "top 8 bits"},
      {"CMYK", cmyk, 1, "CMYK converted to 8-bit RGB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostImage image = tiff_round_trip(std::string(c.name) + ".tif", {c.page});
    expect_rgb(image, c.luma_scale);
    if (*c.conversion) {
      EXPECT_TRUE(has_conversion(image, c.conversion)) << c.conversion;
    }
  }
}

TEST(TiffReader, PaletteIsExpandedToRgb) {
  // The grey values serve as palette indexes here; only the photometric tag and the colour map
  // make it a colour image.
  TiffPage p = grey_page(8, grey_at);
  p.photometric = PHOTOMETRIC_PALETTE;
  // Entry k is the grey level k, in 16-bit palette units.
  for (int channel = 0; channel < 3; ++channel)
    for (int k = 0; k < 256; ++k) p.colormap.push_back(static_cast<std::uint16_t>(k * 257));
  const HostImage image = tiff_round_trip("palette.tif", {p});
  EXPECT_TRUE(image.is_colour);
  EXPECT_TRUE(has_conversion(image, "palette"));
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      const std::size_t i = std::size_t(y) * kCols + x;
      // Entry 255 is 65535, so the map is not taken for one with 8-bit values, and the reader
      // shifts it by 8: 200 * 257 >> 8 = 200. The luma of three equal channels is that same value,
      // hence the identical grey.
      ASSERT_EQ(image.rgb[3 * i], grey_at(y, x));
      ASSERT_EQ(image.grey[i], grey_at(y, x));
    }
}

TEST(TiffReader, PagesAreChosenByNumber) {
  const std::string path = scratch_path("pages.tif");
  // The pages differ in kind, so reading the wrong one fails on `is_colour` as well as on the
  // pixels.
  write_tiff(path, {grey_page(8, grey_at), rgb_page()});
  const HostImage first = read_image(path, 0);
  expect_grey(first);
  EXPECT_EQ(first.pages, 2);
  const HostImage second = read_image(path, 1);
  expect_rgb(second);
  EXPECT_EQ(second.page, 1);
  try {
    // Pages count from 0, which makes 2 the first number out of range for two pages.
    read_image(path, 2);
    FAIL() << "page 2 of 2 read";
  } catch (const ImageError& e) {
    EXPECT_STREQ(e.what(), "has 2 pages: --page takes 0 to 1");
  }
}

TEST(TiffReader, JpegCompressedYcbcrIsCloseToThePicture) {
  TiffPage p = rgb_page();
  p.photometric = PHOTOMETRIC_YCBCR;
  p.compression = COMPRESSION_JPEG;
  p.rows = 16;
  // The values are stored row by row, so cutting the vector to 16 * 37 * 3 = 1776 entries drops
  // just the last three rows and keeps it in step with `rows`.
  p.values.resize(std::size_t(16) * kCols * 3);
  const std::string path = scratch_path("ycbcr.tif");
  write_tiff(path, {p});
  const HostImage image = read_image(path, 0);
  ASSERT_EQ(image.rows, 16);
  EXPECT_TRUE(image.is_colour);
  EXPECT_TRUE(has_conversion(image, "YCbCr converted to 8-bit RGB by the JPEG decoder"));
  double total = 0;
  // The mean absolute difference over all samples, not the largest one: single samples at an edge
  // may be far off without failing the test.
  for (std::size_t i = 0; i < image.rgb.size(); ++i) total += std::abs(image.rgb[i] - p.values[i]);
  EXPECT_LT(total / image.rgb.size(), 40.0);  // lossy, and the picture is all edges
}

// Each row: the file, and the message the user gets.
TEST(Readers, RefuseWhatTheyCannotReduce) {
  TiffPage bilevel = grey_page(1, [](int y, int x) { return (x + y) % 2; });
  write_tiff(scratch_path("bilevel.tif"), {bilevel});
  PngLayout bilevel_png{kRows, kCols, PNG_COLOR_TYPE_GRAY, 1, false, {}, {}, {}};
  bilevel_png.values.assign(std::size_t(kRows) * kCols, 1);
  write_png(scratch_path("bilevel.png"), bilevel_png);
  // Unlike the 64-bit floats above, 64-bit integers have no rule, whatever values they hold.
  TiffPage int64 = grey_page(64, grey_at);
  write_tiff(scratch_path("int64.tif"), {int64});
  // The values run from 0 / 100 - 1 = -1 to 255 / 100 - 1 = 1.55, the two numbers quoted in the
  // expected message.
  TiffPage wide_float = grey_page(32, [](int y, int x) { return grey_at(y, x) / 100.0 - 1; });
  wide_float.sample_format = SAMPLEFORMAT_IEEEFP;
  write_tiff(scratch_path("wide_float.tif"), {wide_float});
  // One NaN among 703 samples is enough to refuse the image.
  TiffPage nan_float = grey_page(32, [](int y, int x) { return y == 3 && x == 4 ? NAN : 0.5; });
  nan_float.sample_format = SAMPLEFORMAT_IEEEFP;
  write_tiff(scratch_path("nan_float.tif"), {nan_float});
  TiffPage white_float = grey_page(32, [](int, int) { return 0.5; });
  white_float.sample_format = SAMPLEFORMAT_IEEEFP;
  white_float.photometric = PHOTOMETRIC_MINISWHITE;
  write_tiff(scratch_path("white_float.tif"), {white_float});
  TiffPage lab = rgb_page();
  lab.photometric = PHOTOMETRIC_CIELAB;
  write_tiff(scratch_path("lab.tif"), {lab});
  // One sample of 2^32 - 1 fits the file's unsigned type but not a signed 32-bit integer, whose
  // largest value is 2147483647.
  TiffPage beyond = grey_page(32, [](int y, int x) { return y == 0 && x == 0 ? 4294967295.0 : 1.0; });
  write_tiff(scratch_path("beyond.tif"), {beyond});
  write_text(scratch_path("notes.txt"), "not an image\n");
  write_text(scratch_path("empty.tif"), "");
  // A little-endian TIFF header whose first directory would start at byte 8, just where the file
  // ends. The length is given explicitly because the text contains zero bytes, at which a plain C
  // string would stop.
  write_text(scratch_path("truncated.tif"), std::string("II*\0\x08\0\0\0", 8));
  // The eight bytes of the PNG signature and two more: enough to be recognised as PNG, but with no
  // complete chunk behind them.
  write_text(scratch_path("truncated.png"), std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  const struct {
    std::string path;
    std::string message;  // start of the message
  } cases[] = {
      {scratch_path("bilevel.tif"), "1-bit images are not supported: convert to 8-bit"},
      {scratch_path("bilevel.png"), "1-bit images are not supported: convert to 8-bit"},
      {scratch_path("int64.tif"), "64-bit samples are not supported: convert to 8 or 16 bits"},
      {scratch_path("wide_float.tif"),
       "floating-point samples range from -1 to 1.55, outside [0, 1]: map a range to 0-255 with "
       "--float-range "
       "LO,HI or keep the values with --float-as-is"},
      {scratch_path("nan_float.tif"),
       "floating-point samples include NaN or infinite values: replace them with numbers first"},
      {scratch_path("white_float.tif"), "MinIsWhite floating-point samples are not supported"},
      {scratch_path("lab.tif"), "photometric interpretation 8 is not supported: convert to RGB"},
      {scratch_path("beyond.tif"),
       "integer samples range from 1 to 4.29497e+09: the libraries take 32-bit integers"},
      {scratch_path("notes.txt"), "not a TIFF, PNG or JPEG file"},
      {scratch_path("empty.tif"), "not a TIFF, PNG or JPEG file"},
      {scratch_path("truncated.tif"), "cannot be opened as TIFF"},
      {scratch_path("truncated.png"), "the pixel data is missing or truncated"},
      {scratch_path("missing.tif"), "no such file"},
      {scratch_path(""), "is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      // Any exception other than ImageError is not caught here and fails the test. ADD_FAILURE
      // instead of FAIL lets the remaining cases run.
      read_image(c.path, 0);
      ADD_FAILURE() << "read without an error";
    } catch (const ImageError& e) {
      // Only the start is compared, since the reader may add the library's own words: a TIFF that
      // cannot be opened gets libtiff's first error appended in brackets.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
    }
  }
}

// One or two channels give the grey picture, three or four the colour one; the last channel of two
// or four is `alpha`, written as it is and not multiplied by `scale`.
std::vector<std::uint16_t> png_values(int channels, int scale, int alpha) {
  std::vector<std::uint16_t> v;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x)
      for (int c = 0; c < channels; ++c)
        v.push_back(static_cast<std::uint16_t>(channels <= 2 ? (c == 0 ? grey_at(y, x) * scale : alpha)
                                                             : (c < 3 ? colour_at(y, x, c) * scale : alpha)));
  return v;
}

TEST(PngReader, KindsGiveTheEightBitPicture) {
  struct Case {
    const char* name;
    PngLayout layout;
    bool colour;
    int scale;
    const char* conversion;
  };
  // The fields are set by position, with the pixel values last; the palette and its transparency
  // are filled in below.
  PngLayout palette{kRows, kCols, PNG_COLOR_TYPE_PALETTE, 8, false, {}, {}, {}};
  for (int k = 0; k < 256; ++k)
    palette.palette.insert(palette.palette.end(), {(unsigned char)k, (unsigned char)k, (unsigned char)k});
  palette.transparency.assign(256, 128);
  // Every index is a grey of the picture, and entry k is the colour (k, k, k), so the decoded
  // channels must equal the indexes.
  palette.values = png_values(1, 1, 0);
  const Case cases[] = {
      {"grey", {kRows, kCols, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, png_values(1, 1, 0)}, false, 1, ""},
      {"grey 16",
       {kRows, kCols, PNG_COLOR_TYPE_GRAY, 16, false, {}, {}, png_values(1, 257, 0)},
       false,
       257,
       "top 8"},
      {"grey alpha",
       {kRows, kCols, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, {}, png_values(2, 1, 7)},
       false,
       1,
       "alpha channel dropped"},
      {"rgb interlaced",
       {kRows, kCols, PNG_COLOR_TYPE_RGB, 8, true, {}, {}, png_values(3, 1, 0)},
       true,
       1,
       "luma"},
      {"rgba 16",
       {kRows, kCols, PNG_COLOR_TYPE_RGBA, 16, false, {}, {}, png_values(4, 257, 9)},
       true,
       257,
       "alpha channel dropped"},
      {"palette with transparency", palette, true, 1, "palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_path(std::string(c.name) + ".png");
    write_png(path, c.layout);
    const HostImage image = read_image(path, 0);
    EXPECT_EQ(image.format, "png");
    // The image counts as colour but shows the grey picture, so expect_rgb would compare it with
    // the wrong one. This case also records two conversions, the palette and the dropped alpha,
    // and the second is checked here.
    if (std::string(c.name) == "palette with transparency") {
      EXPECT_TRUE(has_conversion(image, "alpha channel dropped"));
      for (std::size_t i = 0; i < image.grey.size(); ++i) ASSERT_EQ(image.rgb[3 * i + 1], c.layout.values[i]);
    } else if (c.colour) {
      expect_rgb(image, c.scale);
    } else {
      expect_grey(image, c.scale);
    }
    if (*c.conversion) {
      EXPECT_TRUE(has_conversion(image, c.conversion)) << c.conversion;
    }
  }
}

TEST(PngReader, FourBitGreyIsScaledToEightBits) {
  PngLayout layout{kRows, kCols, PNG_COLOR_TYPE_GRAY, 4, false, {}, {}, {}};
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) layout.values.push_back(static_cast<std::uint16_t>(grey_at(y, x) / 17));
  write_png(scratch_path("grey4.png"), layout);
  const HostImage image = read_image(scratch_path("grey4.png"), 0);
  // 255 / 15 = 17, so the stored values 0 to 15 spread over the whole 8-bit range: 15 becomes 255.
  for (std::size_t i = 0; i < image.grey.size(); ++i) ASSERT_EQ(image.grey[i], layout.values[i] * 17);
  EXPECT_TRUE(has_conversion(image, "4-bit samples scaled to 8 bits"));
}

TEST(JpegReader, GreyAndColourFilesDecode) {
  // Flat pictures, because JPEG is lossy: grey 128, and 40, 100, 160 for red, green and blue, far
  // enough apart to show a wrong channel order despite the tolerance.
  std::vector<unsigned char> grey, rgb;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      grey.push_back(128);
      for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<unsigned char>(40 + 60 * c));
    }
  write_jpeg(scratch_path("grey.jpg"), kRows, kCols, 1, grey, 95);
  write_jpeg(scratch_path("rgb.jpg"), kRows, kCols, 3, rgb, 95);
  const HostImage g = read_image(scratch_path("grey.jpg"), 0);
  EXPECT_FALSE(g.is_colour);
  EXPECT_EQ(g.format, "jpeg");
  // A flat picture survives compression within a level or two.
  for (std::int32_t v : g.grey) ASSERT_NEAR(v, 128, 2);
  const HostImage c = read_image(scratch_path("rgb.jpg"), 0);
  ASSERT_TRUE(c.is_colour);
  ASSERT_EQ(c.rows, kRows);
  ASSERT_EQ(c.cols, kCols);
  for (std::size_t i = 0; i < c.grey.size(); ++i)
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(c.rgb[3 * i + k], 40 + 60 * k, 3);
  try {
    // Page 0 is the only one a JPEG file has; asking for another must be an error and not be
    // ignored.
    read_image(scratch_path("rgb.jpg"), 1);
    ADD_FAILURE() << "page 1 of a JPEG file read";
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("single page"), std::string::npos);
  }
}

}  // namespace

namespace {

// Damaged files: every cut of a valid file either reads or gives an
// ImageError, never anything worse (the sanitizer build checks the reads).
TEST(Readers, TruncatedFilesFailCleanly) {
  // The files differ in how their data is laid out: LZW tiles, deflated 16-bit strips, an
  // interlaced PNG and a JPEG, so that the cuts fall into different decoding paths.
  TiffPage tiled = rgb_page();
  tiled.tiled = true;
  tiled.compression = COMPRESSION_LZW;
  TiffPage strips = rgb_page(3, 16, 257);
  strips.compression = COMPRESSION_ADOBE_DEFLATE;
  write_tiff(scratch_path("whole_tiled.tif"), {tiled});
  write_tiff(scratch_path("whole_strips.tif"), {strips});
  write_png(scratch_path("whole.png"),
            {kRows, kCols, PNG_COLOR_TYPE_RGB, 8, true, {}, {}, png_values(3, 1, 0)});
  std::vector<unsigned char> rgb(std::size_t(kRows) * kCols * 3, 90);
  write_jpeg(scratch_path("whole.jpg"), kRows, kCols, 3, rgb, 90);
  for (const char* name : {"whole_tiled.tif", "whole_strips.tif", "whole.png", "whole.jpg"}) {
    std::ifstream in(scratch_path(name), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The step is larger than a fortieth of the size, so there are at most 40 cuts, and the full
    // length is never among them. A file of 4000 bytes has steps of 101 and cuts at 0, 101 and so
    // on up to 3939. The first cut is an empty file.
    for (std::size_t length = 0; length < bytes.size(); length += 1 + bytes.size() / 40) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(length));
      // The same name is reused for each cut and has no extension, so it gives no hint of the
      // format.
      const std::string cut = scratch_path("cut");
      write_text(cut, bytes.substr(0, length));
      try {
        const HostImage image = read_image(cut, 0);
        // Reading a cut file without an error is allowed, for instance when only trailing bytes
        // are gone, but the image must then have its full size.
        EXPECT_EQ(image.grey.size(), std::size_t(kRows) * kCols);
      } catch (const ImageError&) {
      }
    }
  }
}

}  // namespace
