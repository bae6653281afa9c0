// Loading TIFF files into the image model, and the crop, shrink and rescale
// steps of open_image.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "cmatrix.h"
#include "suite_test/tiff_writer.h"
#include "test_images.h"
#include "tiff_files.h"

namespace {

// Scanline bytes of an 8-bit grey image: a value that differs in each pixel.
Bytes grey8_row(std::uint32_t width, std::uint32_t y) {
  // The bytes wrap modulo 256. As 7 is odd, a value comes back within a row only after 256
  // columns, so a shifted or swapped pixel shows up in these small images. Pixel x = 2, y = 1
  // holds 31 + 14 + 3 = 48.
  Bytes b(width);
  for (std::uint32_t x = 0; x < width; ++x) b[x] = static_cast<std::uint8_t>(y * 31 + x * 7 + 3);
  return b;
}

// Two rows a strip, as the seeds and fixtures of these tests were made.
suite_test::TiffPage page(std::uint32_t width, std::uint32_t height) {
  // Depth, sample count and format keep the writer's defaults; tests that need others set them on
  // the returned page.
  suite_test::TiffPage w;
  w.cols = static_cast<int>(width);
  w.rows = static_cast<int>(height);
  w.rows_per_strip = 2;
  return w;
}

suite_test::TiffPage grey8(std::uint32_t width, std::uint32_t height) {
  suite_test::TiffPage w = page(width, height);
  // The width is captured by value because the page, and the callback in it, outlive this call. A
  // test that changes the samples per pixel to interleaved data has to replace raw_row too, since
  // these rows hold one byte a pixel.
  w.raw_row = [width](std::uint32_t y, std::uint16_t) { return grey8_row(width, y); };
  return w;
}

template <class T>
Bytes bytes_of(const std::vector<T>& values) {
  // The samples are copied as they lie in memory, so multi-byte values enter the file in the byte
  // order of the machine that runs the test.
  Bytes b(values.size() * sizeof(T));
  std::memcpy(b.data(), values.data(), b.size());
  return b;
}

// The image as loaded, without the path (compared across images).
struct Snapshot {
  // Of the pixel statistics just the count is kept; tests that care about the mean compare it
  // separately.
  std::uint32_t width, height;
  std::uint16_t bits;
  std::int32_t plane_mode;
  std::string source_name;
  std::vector<double> grey;
  std::vector<std::uint8_t> hsv;
  std::uint64_t count;

  // Both planes are copied, so a snapshot stays as it was when the image is loaded, cropped or
  // scaled again. The colour plane is taken as raw bytes, three to a pixel, which relies on
  // HSVPixel being three bytes without padding.
  explicit Snapshot(const ImageMatrix& m)
      : width(m.width),
        height(m.height),
        bits(m.bits),
        plane_mode(m.plane_mode),
        source_name(m.source_name),
        grey(m.grey_plane.data(), m.grey_plane.data() + m.grey_plane.size()),
        hsv(reinterpret_cast<const std::uint8_t*>(m.hsv_plane.data()),
            reinterpret_cast<const std::uint8_t*>(m.hsv_plane.data()) + 3 * m.hsv_plane.size()),
        count(m.pixel_stats.count) {}
  // The grey values are compared with ==, so a plane that holds a NaN equals nothing, not even a
  // snapshot of itself. Tests that use this operator therefore work on images without NaN.
  bool operator==(const Snapshot& o) const {
    return width == o.width && height == o.height && bits == o.bits && plane_mode == o.plane_mode &&
           source_name == o.source_name && grey == o.grey && hsv == o.hsv && count == o.count;
  }
};

// Both planes have the shape that width and height claim.
::testing::AssertionResult consistent(const ImageMatrix& m) {
  // The grey plane is checked for colour images as well: they carry one of the full size, filled
  // with zeros.
  if (m.grey_plane.rows() != Eigen::Index(m.height) || m.grey_plane.cols() != Eigen::Index(m.width))
    return ::testing::AssertionFailure()
           << "grey plane " << m.grey_plane.rows() << " x " << m.grey_plane.cols();
  // A grey image is not asked about its colour plane, whatever shape that has.
  if (m.plane_mode != PLANES_GREY &&
      (m.hsv_plane.rows() != Eigen::Index(m.height) || m.hsv_plane.cols() != Eigen::Index(m.width)))
    return ::testing::AssertionFailure()
           << "colour plane " << m.hsv_plane.rows() << " x " << m.hsv_plane.cols();
  // The count may be lower than the number of pixels, as NaN and very large values are left out of
  // it, but never higher. One factor is widened first because the product of two 32-bit sizes can
  // exceed 32 bits.
  if (m.pixel_stats.count > std::uint64_t{m.width} * m.height)
    return ::testing::AssertionFailure() << "count";
  return ::testing::AssertionSuccess();
}

TEST(LoadTiff, EightBitGreyValuesAndCompleteStatistics) {
  const std::string path = tiff_path("grey8.tif");
  suite_test::write_tiff(path, {grey8(13, 7)});
  ImageMatrix m;
  ASSERT_EQ(m.load_tiff(path.c_str()), 1);
  EXPECT_EQ(m.width, 13u);
  EXPECT_EQ(m.height, 7u);
  EXPECT_EQ(m.bits, 8);
  EXPECT_EQ(m.plane_mode, PLANES_GREY);
  EXPECT_EQ(m.source_name, path);
  EXPECT_TRUE(m._is_pix_writeable);
  // The mean and m2 are compared exactly further down, so the order of the pushes matters: row
  // after row, left to right. Another order could round differently in the last bits and fail
  // although the pixels agree.
  RunningStats expected;
  for (std::uint32_t y = 0; y < 7; ++y) {
    const Bytes row = grey8_row(13, y);
    for (std::uint32_t x = 0; x < 13; ++x) {
      EXPECT_EQ(m.grey_plane(y, x), row[x]) << x << ", " << y;
      expected.push(row[x]);
    }
  }
  // All 13 x 7 = 91 pixels are counted.
  EXPECT_EQ(m.pixel_stats.count, 91u);
  EXPECT_EQ(m.pixel_stats.mean, expected.mean);
  EXPECT_EQ(m.pixel_stats.m2, expected.m2);
}

TEST(LoadTiff, SampleDepthsAndFormats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::uint16_t bits, format;
    Bytes row;                     // one scanline of a 5-pixel grey image
    std::vector<double> expected;  // empty: refused
  };
  // Each row holds five samples, rounded up to whole bytes: 5 x 9 = 45 bits take 6 bytes and 5 x
  // 65 = 325 bits take 41. The 9-bit row sets the first bit of every sample, 100000000 five times
  // over, which reads as 256. A refused case still supplies a full row, so that the refusal comes
  // from its depth or format and not from missing data.
  const std::vector<Case> cases = {
      // Packed depths, the first sample in the most significant bits.
      {"1 bit", 1, SAMPLEFORMAT_UINT, {0b10110000}, {1, 0, 1, 1, 0}},
      {"2 bits", 2, SAMPLEFORMAT_UINT, {0b11100100, 0b01000000}, {3, 2, 1, 0, 1}},
      {"4 bits", 4, SAMPLEFORMAT_UINT, {0xf0, 0x7a, 0x30}, {15, 0, 7, 10, 3}},
      {"16 bits",
       16,
       SAMPLEFORMAT_UINT,
       bytes_of<std::uint16_t>({0, 1, 65535, 300, 4096}),
       {0, 1, 65535, 300, 4096}},
      // Depths of 9 to 15 bits come packed like the small ones: 0x010, 0x203, 0x040, 0x506, 0x078.
      {"12 bits",
       12,
       SAMPLEFORMAT_UINT,
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x80},
       {16, 515, 64, 1286, 120}},
      {"9 bits", 9, SAMPLEFORMAT_UINT, {0x80, 0x40, 0x20, 0x10, 0x08, 0x04}, {256, 256, 256, 256, 256}},
      {"32-bit float",
       32,
       SAMPLEFORMAT_IEEEFP,
       bytes_of<float>({0.5f, -2.0f, 1e30f, 7.0f, 0.0f}),
       {0.5, -2.0, double(1e30f), 7.0, 0.0}},
      {"64-bit float",
       64,
       SAMPLEFORMAT_IEEEFP,
       bytes_of<double>({0.1, -1e300, 3.0, nan, 2.0}),
       {0.1, -1e300, 3, nan, 2}},
      // Depths and formats that the reader has no sample type for.
      {"3 bits", 3, SAMPLEFORMAT_UINT, {0xff, 0xff}, {}},
      {"7 bits", 7, SAMPLEFORMAT_UINT, {0xff, 0xff, 0xff, 0xff, 0xff}, {}},
      {"signed 8 bits", 8, SAMPLEFORMAT_INT, {1, 2, 3, 4, 5}, {}},
      {"32-bit unsigned", 32, SAMPLEFORMAT_UINT, bytes_of<std::uint32_t>({1, 2, 3, 4, 5}), {}},
      {"16-bit float", 16, SAMPLEFORMAT_IEEEFP, bytes_of<std::uint16_t>({1, 2, 3, 4, 5}), {}},
      {"untyped 8 bits", 8, SAMPLEFORMAT_VOID, {1, 2, 3, 4, 5}, {}},
      {"65 bits", 65, SAMPLEFORMAT_IEEEFP, Bytes(41, 0), {}},
  };
  for (const Case& c : cases) {
    const std::string path = tiff_path("depth.tif");
    suite_test::TiffPage w = page(5, 2);
    w.bits = c.bits;
    w.sample_format = c.format;
    // Both rows of the image get the same bytes. Capturing c by reference works because write_tiff
    // calls this within the same turn of the loop.
    w.raw_row = [&](std::uint32_t, std::uint16_t) { return c.row; };
    suite_test::write_tiff(path, {w});
    ImageMatrix m;
    const int result = m.load_tiff(path.c_str());
    if (c.expected.empty()) {
      EXPECT_EQ(result, 0) << c.what;
      // The image was new, so a refusal must leave it without a size.
      EXPECT_EQ(m.width, 0u) << c.what;
      continue;
    }
    ASSERT_EQ(result, 1) << c.what;
    EXPECT_EQ(m.bits, c.bits) << c.what;
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 5; ++x) {
        const double v = m.grey_plane(y, x), e = c.expected[x];
        // NaN is unequal to itself, hence the second half of the condition for the 64-bit row.
        EXPECT_TRUE(v == e || (std::isnan(v) && std::isnan(e))) << c.what << " pixel " << x << ": " << v;
      }
    // NaN and values beyond the single-precision range are stored, not counted.
    const auto uncounted = static_cast<std::uint64_t>(std::count_if(
        c.expected.begin(), c.expected.end(), [](double e) { return !(std::fabs(e) <= FLT_MAX); }));
    // The row appears twice, so each uncounted value takes two from the 10 pixels. The 64-bit row
    // has -1e300 and a NaN, which leaves 10 - 4 = 6; 1e30 in the 32-bit row is within single
    // precision and counts.
    EXPECT_EQ(m.pixel_stats.count, 10 - 2 * uncounted) << c.what;
  }
}

TEST(LoadTiff, ColourSamplesBecomeHsvPixels) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::uint16_t bits, format;
    Bytes row;  // two RGB pixels
    // These are the RGB bytes after narrowing, not HSV values; the conversion is applied when the
    // pixels are compared.
    std::uint8_t expected[2][3];
  };
  // Samples are cut to an integer and then to its lowest byte: 0x0280 gives 0x80 = 128, 300.7
  // gives 300 - 256 = 44, and -1 gives 255. Doubles that do not fit a signed 32-bit integer become
  // 0, as 3e9 does, while 2147483647.5 is cut to 2^31 - 1, which still fits and ends in 255.
  const std::vector<Case> cases = {
      {"8 bits", 8, SAMPLEFORMAT_UINT, {255, 0, 0, 10, 200, 30}, {{255, 0, 0}, {10, 200, 30}}},
      {"16 bits: lowest byte",
       16,
       SAMPLEFORMAT_UINT,
       bytes_of<std::uint16_t>({0x1ff, 0x100, 0x0280, 1, 2, 3}),
       {{255, 0, 128}, {1, 2, 3}}},
      {"1 bit", 1, SAMPLEFORMAT_UINT, {0b10101100}, {{1, 0, 1}, {0, 1, 1}}},
      {"32-bit float: truncated, lowest byte",
       32,
       SAMPLEFORMAT_IEEEFP,
       bytes_of<float>({300.7f, -1.0f, 255.9f, 0.5f, 65536.0f + 17, -0.9f}),
       {{44, 255, 255}, {0, 17, 0}}},
      {"64-bit float: NaN and out of range count as 0",
       64,
       SAMPLEFORMAT_IEEEFP,
       bytes_of<double>({nan, inf, -inf, 3e9, -3e9, 2147483647.5}),
       {{0, 0, 0}, {0, 0, 255}}},
  };
  for (const Case& c : cases) {
    const std::string path = tiff_path("colour.tif");
    suite_test::TiffPage w = page(2, 3);
    w.samples_per_pixel = 3;
    w.photometric = PHOTOMETRIC_RGB;
    w.bits = c.bits;
    w.sample_format = c.format;
    w.raw_row = [&](std::uint32_t, std::uint16_t) { return c.row; };
    suite_test::write_tiff(path, {w});
    ImageMatrix m;
    ASSERT_EQ(m.load_tiff(path.c_str()), 1) << c.what;
    EXPECT_EQ(m.plane_mode, PLANES_HSV);
    // Colour pixels do not enter the statistics, so the count stays 0 even though a grey plane
    // exists.
    EXPECT_EQ(m.pixel_stats.count, 0u) << c.what;
    ASSERT_TRUE(consistent(m));
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 2; ++x) {
        // Going through rgb_to_hsv ties the test to the narrowing of the samples and leaves the
        // colour formula itself to that function.
        const HSVPixel e = rgb_to_hsv(c.expected[x][0], c.expected[x][1], c.expected[x][2]);
        const HSVPixel p = m.hsv_plane(y, x);
        EXPECT_TRUE(p.hue == e.hue && p.saturation == e.saturation && p.value == e.value)
            << c.what << " pixel " << x << ", " << y;
        EXPECT_EQ(m.grey_plane(y, x), 0.0);
      }
  }
}

TEST(LoadTiff, FilesThatAreRefusedLeaveTheImageAsItWas) {
  const std::string base = tiff_path("base.tif");
  suite_test::write_tiff(base, {grey8(4, 3)});
  struct Case {
    const char* what;
    std::function<void(const std::string&)> write;
  };
  // Turns a change to a page into a function that writes the file. Each case starts from a 20 x 18
  // grey page of a kind that loads, so the one thing that configure alters is what gets it
  // refused.
  const auto writer = [](auto configure) {
    return [configure](const std::string& path) {
      suite_test::TiffPage w = grey8(20, 18);
      configure(w);
      suite_test::write_tiff(path, {w});
    };
  };
  // The bytes are captured by value, since the returned function is kept in the case table after
  // this call has ended.
  const auto raw = [](Bytes bytes) { return [bytes](const std::string& path) { write_bytes(path, bytes); }; };
  // The sizes aim at products that leave 32 bits: 65536 x 65536 would wrap to 0, and 0xffffffff x
  // 2 = 2^33 - 2 would wrap to 2^32 - 2. The smaller promises fit, yet the file has 100 bytes to
  // back them. The cut strip offers 100 of 360 bytes, whereas the five-sample image has all its 4
  // x 4 x 5 = 80 and is refused for its layout.
  const std::vector<Case> cases = {
      {"two pages",
       [](const std::string& path) {
         suite_test::write_tiff(path, {grey8(20, 18), grey8(20, 18)});
       }},
      {"tiled", writer([](suite_test::TiffPage& w) { w.tiled = true; })},
      {"grey plus alpha", writer([](suite_test::TiffPage& w) {
         w.samples_per_pixel = 2;
         w.extra_sample = EXTRASAMPLE_UNASSALPHA;
         // Two interleaved samples for 20 pixels make 40 bytes.
         w.raw_row = [](std::uint32_t, std::uint16_t) { return Bytes(40, 9); };
       })},
      {"planar colour", writer([](suite_test::TiffPage& w) {
         w.samples_per_pixel = 3;
         w.photometric = PHOTOMETRIC_RGB;
         w.planar = PLANARCONFIG_SEPARATE;
       })},
      {"not a TIFF", raw(Bytes{'P', '5', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0})},
      {"empty file", raw(Bytes{})},
      {"strip cut short", raw(raw_image(20, 18, 8, 1, Bytes(100, 7)))},
      {"tags promise 2^32 pixels", raw(raw_image(65536, 65536, 8, 1, Bytes(100, 7)))},
      {"tags promise 2^33 pixels", raw(raw_image(0xffffffffu, 2, 8, 1, Bytes(100, 7)))},
      {"tags promise 2^26 pixels", raw(raw_image(8192, 8192, 8, 1, Bytes(100, 7)))},
      {"tags promise 2^32 - 1 pixels", raw(raw_image(0xffffffffu, 1, 8, 1, Bytes(100, 7)))},
      {"tags promise 2^32 - 1 colour pixels", raw(raw_image(0xffffffffu, 1, 8, 3, Bytes(100, 7)))},
      {"five samples", raw(raw_image(4, 4, 8, 5, Bytes(80, 7)))},
  };
  for (const Case& c : cases) {
    const std::string path = tiff_path("refused.tif");
    c.write(path);
    ImageMatrix m;
    ASSERT_EQ(m.load_tiff(base.c_str()), 1);
    // A successful load leaves this flag true, so it is cleared here; a refused load that touched
    // it would then be noticed.
    m._is_pix_writeable = false;
    const Snapshot before(m);
    try {
      // Refusal by return value and refusal by exception are both accepted, because whether a huge
      // plane can be allocated depends on the machine. The checks after the catch apply to both
      // ways out.
      EXPECT_EQ(m.load_tiff(path.c_str()), 0) << c.what;
    } catch (const std::bad_alloc& e) {
      EXPECT_STREQ(e.what(), "bad allocation") << c.what;  // a plane that this machine cannot grant
    }
    EXPECT_TRUE(Snapshot(m) == before) << c.what;
    EXPECT_FALSE(m._is_pix_writeable) << c.what;
  }
}

TEST(LoadTiff, PlanarGreyAndCompressedFilesAreRead) {
  for (const std::uint16_t compression :
       {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE}) {
    const std::string path = tiff_path("compressed.tif");
    suite_test::TiffPage w = grey8(33, 9);
    w.compression = compression;
    w.planar = PLANARCONFIG_SEPARATE;  // one sample: the same as interleaved
    suite_test::write_tiff(path, {w});
    ImageMatrix m;
    ASSERT_EQ(m.load_tiff(path.c_str()), 1) << compression;
    // This is the last pixel of the image. Nine rows at two a strip make five strips, the last
    // with a single row, so the check reaches the short strip. Its value is 8 x 31 + 32 x 7 + 3 =
    // 475, stored as 475 - 256 = 219.
    EXPECT_EQ(m.grey_plane(8, 32), grey8_row(33, 8)[32]) << compression;
  }
}

TEST(LoadTiff, LibtiffSaysNothing) {
  const std::string path = tiff_path("noisy.tif");
  // The tags promise 20 x 18 = 360 bytes and 100 are there, so reading fails part of the way
  // through, with extra tag entries on top.
  write_bytes(path, raw_image(20, 18, 8, 1, Bytes(100, 7), {{339, 3, {77}}, {700, 4, {1}}}));
  ImageMatrix m;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // EXPECT is used here because a fatal assertion would leave the test before the GetCaptured
  // calls below, which are what ends the capture of the two streams.
  EXPECT_EQ(m.load_tiff(path.c_str()), 0);
  EXPECT_EQ(m.load_tiff(tiff_path("missing.tif").c_str()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(OpenImage, PathsAreRecognisedBySubstring) {
  struct Case {
    const char* name;
    int expected;
  };
  // The match is case-sensitive and not tied to the end of the name: x.tif.bak is taken and
  // scan.Tif is not. Every one of these files holds a valid TIFF, so the name alone decides the
  // result.
  const Case cases[] = {{"scan.TIF", 1}, {"a.tiff", 1}, {"x.tif.bak", 1}, {"scan.Tif", 0}, {"image.png", 0}};
  for (const Case& c : cases) {
    const std::string path = tiff_path(c.name);
    suite_test::write_tiff(path, {grey8(3, 2)});
    ImageMatrix m;
    EXPECT_EQ(m.open_image(path.c_str(), 0, nullptr, 0, 0), c.expected) << c.name;
    // The path is recorded even when the image is refused, unlike with load_tiff, which leaves the
    // name alone on failure.
    EXPECT_EQ(m.source_name, path) << c.name;
    // open_image hands the image over with the flag cleared, whereas load_tiff leaves it set.
    EXPECT_FALSE(m._is_pix_writeable) << c.name;
    EXPECT_EQ(m.width, c.expected ? 3u : 0u) << c.name;
  }
  ImageMatrix m;
  // With a file that cannot be opened, the shrink and rescale arguments must do no harm: the
  // result is still 0.
  EXPECT_EQ(m.open_image(tiff_path("missing.tif").c_str(), 50, nullptr, 100, 10), 0);
  EXPECT_EQ(m.source_name, tiff_path("missing.tif"));
  EXPECT_FALSE(m._is_pix_writeable);
  // A null path is answered with 0.
  EXPECT_EQ(m.open_image(nullptr, 0, nullptr, 0, 0), 0);
}

// The rectangle is cut to the image; nothing of it inside gives 0 x 0.
TEST(OpenImage, CropRectangles) {
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* what;
    BoundingRect rect;
    // Position and size of the block in the full image; a size of 0 x 0 stands for an empty
    // result.
    std::uint32_t x0, y0, w, h;  // the expected block
  };
  // The rectangle is x, y, width, height. An x of -1 switches cropping off, while a negative y is
  // cut like any other overhang: y = -3 with height 5 covers rows -3 to 1, of which 0 and 1
  // remain. The cases with the largest 32-bit value check that x + width is not formed in a way
  // that overflows, since 5 + (2^31 - 1) does not fit a signed 32-bit integer.
  const Case cases[] = {
      {"inside", {2, 1, 3, 4}, 2, 1, 3, 4},
      {"no crop", {-1, 3, 2, 2}, 0, 0, 10, 8},
      {"wider than the image", {4, 2, 100, 3}, 4, 2, 6, 3},
      {"past both edges", {5, 5, big, big}, 5, 5, 5, 3},
      {"corner past the right edge", {10, 0, 5, 5}, 0, 0, 0, 0},
      {"corner below the image", {0, 8, 5, 5}, 0, 0, 0, 0},
      {"far outside", {big, big, big, big}, 0, 0, 0, 0},
      {"zero width", {3, 3, 0, 2}, 0, 0, 0, 0},
      {"negative height", {3, 3, 2, -4}, 0, 0, 0, 0},
      {"above the image", {1, -3, 2, 5}, 1, 0, 2, 2},
      {"entirely above", {1, -9, 2, 5}, 0, 0, 0, 0},
  };
  const std::string path = tiff_path("crop.tif");
  suite_test::write_tiff(path, {grey8(10, 8)});
  ImageMatrix full;
  ASSERT_EQ(full.load_tiff(path.c_str()), 1);
  for (const Case& c : cases) {
    ImageMatrix m;
    // An empty block is still a success: the call returns 1 and the image has no pixels.
    ASSERT_EQ(m.open_image(path.c_str(), 0, &c.rect, 0, 0), 1) << c.what;
    ASSERT_EQ(m.width, c.w) << c.what;
    ASSERT_EQ(m.height, c.h) << c.what;
    ASSERT_TRUE(consistent(m)) << c.what;
    // The statistics must belong to the block and not to the whole image, so they are built again
    // from the block's own pixels, in row order for an exact mean.
    RunningStats expected;
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        EXPECT_EQ(m.grey_plane(y, x), full.grey_plane(c.y0 + y, c.x0 + x)) << c.what;
        expected.push(full.grey_plane(c.y0 + y, c.x0 + x));
      }
    EXPECT_EQ(m.pixel_stats.count, expected.count) << c.what;
    EXPECT_EQ(m.pixel_stats.mean, expected.mean) << c.what;
    EXPECT_EQ(m.source_name, path);
    EXPECT_FALSE(m._is_pix_writeable);
  }
}

TEST(Crop, ColourBlocksIntoAnotherImageOrItself) {
  ImageMatrix src;
  src.plane_mode = PLANES_HSV;
  src.allocate(5, 4);
  // The hue is the pixel's index in row order, which lets a single value tell where a pixel came
  // from.
  for (std::uint8_t i = 0; i < 20; ++i) src.writable_hsv().data()[i] = HSVPixel{i, std::uint8_t(i + 1), 7};
  ImageMatrix dst;
  // The corners are inclusive and cut to the image: columns 1 to 9 become 1 to 4 and rows 2 to 3
  // stay, which gives 4 x 2.
  ImageMatrix::crop(dst, src, 1, 2, 9, 3);
  ASSERT_EQ(dst.width, 4u);
  ASSERT_EQ(dst.height, 2u);
  ASSERT_TRUE(consistent(dst));
  // Row 1, column 3 of the block is row 3, column 4 of the source, with hue 19.
  EXPECT_EQ(dst.hsv_plane(1, 3).hue, 3 * 5 + 4);
  EXPECT_EQ(dst.pixel_stats.count, 0u);  // a colour image's grey plane holds no data
  // Source and target are the same object here, so its pixels have to be read before its planes
  // are replaced.
  ImageMatrix::crop(src, src, 1, 2, 9, 3);
  EXPECT_TRUE(Snapshot(src) == Snapshot(dst));
}

TEST(OpenImage, DownsamplePercent) {
  const std::string path = tiff_path("shrink.tif");
  suite_test::write_tiff(path, {grey8(11, 9)});
  struct Case {
    int percent;
    std::uint32_t w, h;
  };
  // Percentages outside 1 to 99 leave the size alone. The others round down: 50 % of 11 x 9 is 5.5
  // x 4.5 and gives 5 x 4, and 30 % is 3.3 x 2.7 and gives 3 x 2.
  for (const Case& c : {Case{0, 11, 9}, Case{100, 11, 9}, Case{-5, 11, 9}, Case{50, 5, 4}, Case{30, 3, 2}}) {
    ImageMatrix m;
    ASSERT_EQ(m.open_image(path.c_str(), c.percent, nullptr, 0, 0), 1);
    EXPECT_EQ(m.width, c.w) << c.percent;
    EXPECT_EQ(m.height, c.h) << c.percent;
    ASSERT_TRUE(consistent(m));
    if (c.percent > 0 && c.percent < 100) {
      ImageMatrix loaded, expected;
      ASSERT_EQ(loaded.load_tiff(path.c_str()), 1);
      // Dividing by 100.0 keeps the ratio a fraction; with integers it would be 0 for all these
      // percentages.
      expected.scale_down(loaded, c.percent / 100.0, c.percent / 100.0);
      // Just the grey values are compared, because expected took over no metadata and so lacks the
      // source name.
      EXPECT_EQ(Snapshot(m).grey, Snapshot(expected).grey) << c.percent;
    }
  }
}

// Reducing an image onto itself reads the source's size throughout, so it
// gives what a reduction into another image gives.
TEST(ScaleDown, OntoItselfAsIntoAnotherImage) {
  for (const bool colour : {false, true}) {
    // The ratios shrink both sides, the height alone, the width alone, and both by different
    // amounts.
    for (const auto& [w, h, rx, ry] : std::vector<std::tuple<std::uint32_t, std::uint32_t, double, double>>{
             {4, 5, 0.5, 0.5}, {7, 3, 1.0, 0.4}, {3, 9, 0.34, 1.0}, {9, 9, 0.77, 0.21}}) {
      const auto fill = [&](ImageMatrix& m) {
        // make_grey takes rows before columns, while allocate below takes width before height.
        make_grey(m, h, w, [](std::uint32_t r, std::uint32_t c) { return double(r * 10 + c * c); });
        if (colour) {
          m.plane_mode = PLANES_HSV;
          m.allocate(w, h);  // the same size: the grey plane stays
          for (std::uint32_t i = 0; i < w * h; ++i)
            m.writable_hsv().data()[i] =
                HSVPixel{std::uint8_t(i * 3), std::uint8_t(i * 5 + 1), std::uint8_t(240 - i)};
        }
      };
      ImageMatrix self, src, other;
      fill(self);
      fill(src);
      self.scale_down(self, rx, ry);
      // Snapshots include plane mode, depth and source name, so these are carried over first; self
      // has them already.
      other.copy_metadata(src);
      other.scale_down(src, rx, ry);
      // The new size is rounded down: a height of 5 at 0.5 gives 2, and 9 at 0.21 gives 1.
      EXPECT_EQ(self.height, std::uint32_t(h * ry)) << w << " x " << h;
      EXPECT_TRUE(consistent(self));
      EXPECT_TRUE(Snapshot(self) == Snapshot(other)) << w << " x " << h << " at " << rx << ", " << ry;
      EXPECT_EQ(self.pixel_stats.mean, other.pixel_stats.mean);
    }
  }
}

TEST(RescaleIntensity, ShiftScaleAndClamp) {
  struct Case {
    const char* what;
    std::uint16_t bits;
    std::vector<double> pixels;
    double mean, stddev;
  };
  // In the first case the mean is 130, so every pixel drops by 30 to 50, 60, 70 and 220. With two
  // pixels, 1 and 9 around a mean of 5 just move up by 45 to 46 and 54. The 64-bit target of 1e19
  // lies beyond the signed 64-bit range but below 2^64, so it must not be clamped.
  const std::vector<Case> cases = {
      {"shift only", 8, {80, 90, 100, 250}, 100, 0},
      {"scaled", 8, {10, 20, 30, 40, 50}, 100, 40},
      {"clamped at both ends", 8, {0, 0, 0, 255, 255, 255}, 128, 300},
      {"constant: no spread to scale, only a shift", 8, {7, 7, 7, 7}, 20, 5},
      {"two pixels: the spread counts as 0", 8, {1, 9}, 50, 10},
      {"16 bits", 16, {1000, 3000, 60000}, 40000, 20000},
      {"64 bits", 64, {1, 2, 3}, 1e19, 1e18},
      {"mean 0: untouched", 8, {1, 2, 3}, 0, 10},
  };
  for (const Case& c : cases) {
    ImageMatrix m;
    make_grey(m, 1, static_cast<std::uint32_t>(c.pixels.size()),
              [&](std::uint32_t, std::uint32_t x) { return c.pixels[x]; });
    // The depth sets the upper limit of the clamp, so it has to be in place before the call.
    m.bits = c.bits;
    m.rescale_intensity(c.mean, c.stddev);
    // The steps as written, with the spread of RunningStats.
    RunningStats current;
    for (double v : c.pixels) current.push(v);
    // Working in double covers all depths: 8 bits give 255, and 64 bits give 2^64, the 1 being
    // lost to rounding. Shifting a 64-bit integer by 64 would be undefined.
    const double top = std::pow(2.0, c.bits) - 1, s = current.stddev();
    RunningStats after;
    for (std::size_t i = 0; i < c.pixels.size(); ++i) {
      double w = c.pixels[i];
      // A target mean of 0 turns off the whole adjustment, including the scaling that a stddev of
      // 10 would otherwise ask for.
      if (c.mean > 0) {
        // Results are compared exactly, so the grouping of these operations has to match
        // rescale_intensity. Shifting comes first, because the scaling below works around the new
        // mean.
        w = w - (current.mean - c.mean);
        // Without spread there is nothing to divide by, so a constant image stops after the shift.
        if (c.stddev > 0 && s > 0) w = (w - c.mean) * (c.stddev / s) + c.mean;
        w = std::min(std::max(w, 0.0), top);
      }
      EXPECT_EQ(m.grey_plane(0, i), w) << c.what << " pixel " << i;
      // The statistics are those of the clamped values, whose mean can differ from the target.
      after.push(w);
    }
    EXPECT_EQ(m.pixel_stats.count, after.count) << c.what;
    EXPECT_EQ(m.pixel_stats.mean, after.mean) << c.what;
  }
}

TEST(RescaleIntensity, ColourImagesAreLeftAlone) {
  ImageMatrix m;
  m.plane_mode = PLANES_HSV;
  m.allocate(2, 1);
  m.writable_hsv()(0, 1) = HSVPixel{1, 2, 3};
  m.rescale_intensity(100, 10);
  // A grey image of zeros would have been shifted to 100; here the zeros must remain.
  EXPECT_EQ(m.grey_plane(0, 1), 0.0);
  EXPECT_EQ(m.pixel_stats.count, 0u);
  EXPECT_EQ(m.hsv_plane(0, 1).value, 3);
}

TEST(OpenImage, CropThenShrinkThenRescale) {
  const std::string path = tiff_path("steps.tif");
  suite_test::write_tiff(path, {grey8(40, 30)});
  const BoundingRect rect{3, 4, 20, 10};
  ImageMatrix m;
  ASSERT_EQ(m.open_image(path.c_str(), 50, &rect, 120, 15), 1);
  ImageMatrix loaded, cropped, expected;
  ASSERT_EQ(loaded.load_tiff(path.c_str()), 1);
  // The rectangle has a position and size, crop has inclusive corners: 3 + 20 - 1 = 22 and 4 + 10
  // - 1 = 13. Half of the 20 x 10 block is 10 x 5.
  ImageMatrix::crop(cropped, loaded, 3, 4, 22, 13);
  expected.copy_metadata(cropped);
  expected.scale_down(cropped, 0.5, 0.5);
  // Rescaling comes last because it works from the mean and spread of the shrunken pixels.
  expected.rescale_intensity(120, 15);
  EXPECT_EQ(m.width, 10u);
  EXPECT_EQ(m.height, 5u);
  EXPECT_EQ(Snapshot(m).grey, Snapshot(expected).grey);
  EXPECT_FALSE(m._is_pix_writeable);
}

// ---- Mutated files -----------------------------------------------------------

std::vector<Bytes> seed_files() {
  std::vector<Bytes> seeds;
  // Goes through a real file and keeps its bytes, so one path can serve all the seeds.
  const auto written = [&](suite_test::TiffPage w) {
    const std::string path = tiff_path("seed.tif");
    suite_test::write_tiff(path, {w});
    seeds.push_back(read_bytes(path));
  };
  written(grey8(9, 7));
  for (const std::uint16_t compression : {COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE}) {
    suite_test::TiffPage w = grey8(17, 6);
    w.compression = compression;
    written(w);
  }
  {
    suite_test::TiffPage w = grey8(6, 5);
    w.samples_per_pixel = 3;
    w.photometric = PHOTOMETRIC_RGB;
    // Six pixels of three samples need 18 bytes.
    w.raw_row = [](std::uint32_t y, std::uint16_t) {
      return Bytes(18, static_cast<std::uint8_t>(40 * y + 1));
    };
    written(w);
  }
  for (const std::uint16_t bits : {1, 4, 16}) {
    suite_test::TiffPage w = grey8(11, 4);
    w.bits = bits;
    written(w);
  }
  {
    suite_test::TiffPage w = grey8(5, 5);
    w.bits = 32;
    w.sample_format = SAMPLEFORMAT_IEEEFP;
    w.raw_row = [](std::uint32_t, std::uint16_t) { return bytes_of<float>({1.5f, -2, 3, 1e9f, 0}); };
    written(w);
  }
  // The data fit the tags exactly: 8 x 6 = 48, 4 x 3 x 3 = 36, and two rows of 12 one-bit pixels
  // at two bytes each make 4.
  seeds.push_back(raw_image(8, 6, 8, 1, Bytes(48, 3)));
  seeds.push_back(raw_image(4, 3, 8, 3, Bytes(36, 200)));
  seeds.push_back(raw_image(12, 2, 1, 1, Bytes(4, 0xa5)));
  return seeds;
}

// The generator is passed by reference so that its state moves on from file to file; a copy would
// repeat the same edits.
Bytes mutated(const Bytes& seed, std::mt19937& random) {
  Bytes b = seed;
  // Small counts and values at the edges of 8, 16, 31 and 32 bits, which are likely to upset sizes
  // and offsets.
  const std::uint32_t interesting[] = {0,    1,    2,    3,      7,       8,          16,
                                       0x7f, 0x80, 0xff, 0xffff, 0x10000, 0x7fffffff, 0xffffffff};
  const int edits = 1 + static_cast<int>(random() % 6);
  // A cut at position 0 empties the file, and the remainder by b.size() would then divide by zero.
  for (int e = 0; e < edits && !b.empty(); ++e) {
    const std::size_t at = random() % b.size();
    switch (random() % 5) {
      case 0:
        b[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        break;
      case 1:
        b[at] = static_cast<std::uint8_t>(random());
        break;
      case 2: {
        // Written with the low byte first and cut at the end of the file: 0x10000 becomes 00 00 01
        // 00.
        const std::uint32_t v = interesting[random() % std::size(interesting)];
        for (std::size_t k = 0; k < 4 && at + k < b.size(); ++k)
          b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
        break;
      }
      case 3:
        // The position is below the size, so this takes off at least one byte.
        b.resize(at);
        break;
      default:
        // The lowest byte alone is stored, so 0xffff gives 0xff and 0x10000 gives 0.
        b[at] = static_cast<std::uint8_t>(interesting[random() % std::size(interesting)]);
        break;
    }
  }
  return b;
}

// A bounded run over mutated small files: every load ends in 0, 1 or the
// documented allocation failure, with consistent planes; the sanitizer
// build checks that nothing reads or writes outside a buffer or leaks.
// Files whose tags promise more than a few million pixels are left to the
// cases above, which keeps the run's memory small under the sanitizers.
TEST(LoadTiff, MutatedFiles) {
  constexpr int mutations = 3000;
  constexpr std::uint64_t largest_image = std::uint64_t{1} << 22;
  const std::vector<Bytes> seeds = seed_files();
  // With a fixed seed the C++ standard prescribes the numbers of mt19937, and they are used
  // through remainders rather than library distributions, whose results may vary. A failing
  // mutation number can thus be reproduced.
  std::mt19937 random(20240611);
  const std::string path = tiff_path("mutated.tif");
  const BoundingRect rect{1, 1, 3, 2};
  int loaded = 0;
  for (int i = 0; i < mutations; ++i) {
    write_bytes(path, mutated(seeds[i % seeds.size()], random));
    // The limit is 2^22 = 4194304 pixels.
    if (promised_pixels(path) > largest_image) continue;
    try {
      ImageMatrix m;
      // One file in four takes the longer way through crop, shrink and rescale; the rest test the
      // loader alone.
      const int result =
          i % 4 == 0 ? m.open_image(path.c_str(), 50, &rect, 100, 20) : m.load_tiff(path.c_str());
      ASSERT_TRUE(result == 0 || result == 1) << "mutation " << i;
      ASSERT_TRUE(consistent(m)) << "mutation " << i;
      loaded += result;
    } catch (const std::bad_alloc& e) {
      ASSERT_STREQ(e.what(), "bad allocation") << "mutation " << i;
    }
  }
  RecordProperty("loaded", loaded);
  // The two bounds guard the test itself: if no file loaded, or all did, the mutations would be
  // too harsh or too mild to exercise both outcomes.
  EXPECT_GT(loaded, 0);
  EXPECT_LT(loaded, mutations);
}

}  // namespace
