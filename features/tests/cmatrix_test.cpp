/*
 * Checks the ImageMatrix container, its RunningStats and rgb_to_hsv on inputs whose results can be
 * worked out by hand or by a plain second method. The image tests set the plane mode, allocate,
 * fill the planes, then read pixels or statistics back. Plane mode, write flag and the cached
 * pixel_stats are the state these steps share, so order matters: allocate acts on the mode in
 * force when it is called, and taking a writable plane ends a registered counting order.
 */
#include "cmatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "bit_exact.h"
#include "memory_limits.h"
#include "test_images.h"

namespace {

// Only values a float can hold, up to about 3.4e38, are counted, so the 3.0 alone shapes the
// results. push still hands its argument back; the isnan half is needed because NaN never equals
// itself.
TEST(RunningStats, IgnoresNanAndValuesBeyondFloatRange) {
  RunningStats s;
  s.push(3.0);
  for (double x : {std::nan(""), 1e39, -1e39}) {
    const double returned = s.push(x);
    EXPECT_TRUE(returned == x || (std::isnan(returned) && std::isnan(x)));
  }
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(s.mean, 3.0);
  EXPECT_EQ(s.min, 3.0);
  EXPECT_EQ(s.max, 3.0);
}

// Two values give 0 however far apart they are. For 1, 2, 3 the squared deviations sum to 2, and 2
// / (3 - 1) is exactly 1.
TEST(RunningStats, StddevNeedsThreeValues) {
  RunningStats s;
  EXPECT_EQ(s.stddev(), 0.0);
  s.push(1);
  s.push(5);
  EXPECT_EQ(s.stddev(), 0.0);
  RunningStats t;
  for (double x : {1.0, 2.0, 3.0}) t.push(x);
  EXPECT_EQ(t.stddev(), 1.0);
}

// The scale ends at 240, not 255, and a full hue circle has 240 steps: green at 120 degrees is 80,
// magenta at 300 degrees is 200. Results are cut, not rounded: 128 * 240 / 255 = 120.47 gives 120,
// and (1, 0, 0) gets value 0 from 0.94 while its saturation is still 240.
TEST(RgbToHsv, ReferenceColours) {
  struct Case {
    int r, g, b, h, s, v;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},         {255, 255, 255, 0, 0, 240}, {255, 0, 0, 0, 240, 240},
      {0, 255, 0, 80, 240, 240},  {0, 0, 255, 160, 240, 240}, {255, 255, 0, 40, 240, 240},
      {128, 128, 128, 0, 0, 120}, {1, 0, 0, 0, 240, 0},       {255, 0, 255, 200, 240, 240},
  };
  for (const Case& c : cases) {
    const HSVPixel p = rgb_to_hsv(c.r, c.g, c.b);
    EXPECT_EQ(p.hue, c.h) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(p.saturation, c.s) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(p.value, c.v) << c.r << "," << c.g << "," << c.b;
  }
}

// Until allocate has run, writable_grey throws instead of handing out a plane.
TEST(ImageMatrix, FreshImageIsEmptyAndReadOnly) {
  ImageMatrix m;
  EXPECT_EQ(m.width, 0u);
  EXPECT_EQ(m.height, 0u);
  EXPECT_FALSE(m._is_pix_writeable);
  EXPECT_EQ(m.plane_mode, PLANES_GREY);
  EXPECT_EQ(m.bits, 8);
  EXPECT_THROW(m.writable_grey(), std::logic_error);
  try {
    m.writable_hsv();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Attempt to write to read-only pixels");
  }
}

TEST(ImageMatrix, PlanesAreAlignedAndReallocatedOnlyOnResize) {
  ImageMatrix m;
  // Set before allocate, which looks at the mode to decide whether a colour plane is made beside
  // the grey one.
  m.plane_mode = PLANES_HSV;
  // allocate takes width then height, while planes are indexed row then column: 3, 5 gives 5 rows
  // of 3, and (4, 2) is the last pixel.
  m.allocate(3, 5);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.grey_plane.data()) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.hsv_plane.data()) % 16, 0u);
  EXPECT_EQ(m.grey_plane.rows(), 5);
  EXPECT_EQ(m.grey_plane.cols(), 3);
  m.writable_grey()(4, 2) = 7.5;
  m._is_pix_writeable = false;
  m.allocate(3, 5);  // same size: pixels kept, writable again
  EXPECT_TRUE(m._is_pix_writeable);
  EXPECT_EQ(m.grey_plane(4, 2), 7.5);
  m.plane_mode = PLANES_GREY;
  // The size is unchanged, yet grey mode must still drop the colour plane.
  m.allocate(3, 5);
  EXPECT_EQ(m.hsv_plane.data(), nullptr);
}

// 65536 x 65535 is 65536 pixels short of 2^32, so the count passes and the memory request itself
// has to fail: 4294901760 doubles are about 34 GB.
TEST(ImageMatrix, HugeAllocationRaisesBadAllocationAndLeavesPlaneEmpty) {
  if (!plane_of_34_gb_cannot_be_had()) GTEST_SKIP() << "this machine might grant 34 GB";
  ImageMatrix m;
  try {
    m.allocate(65536, 65535);
    FAIL() << "no exception";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  // A null pointer and a size of 0 go together, so a loop over size() after the failure touches
  // nothing.
  EXPECT_EQ(m.grey_plane.data(), nullptr);
  EXPECT_EQ(m.grey_plane.size(), 0);
}

// In 32 bits these products would wrap to 0, 4294967294 and 65536, the last of which looks like a
// modest image. Width and plane still describe the 2 x 3 image after each refusal.
TEST(ImageMatrix, PixelCountsOf2To32AreRefusedBeforeAnythingChanges) {
  ImageMatrix m;
  m.allocate(2, 3);
  for (const auto& size : {std::pair<unsigned, unsigned>{65536, 65536}, {4294967295u, 2}, {65536, 65537}}) {
    EXPECT_THROW(m.allocate(size.first, size.second), std::bad_alloc) << size.first << " x " << size.second;
    EXPECT_EQ(m.width, 2u);
    EXPECT_EQ(m.grey_plane.rows(), 3);
  }
}

// Small planes come from the C heap, planes of 2 MB or more from their own
// mappings; a size that is no multiple of a page ends inside one.
TEST(ImageMatrix, NewPlanesHoldZerosAtEverySizeEvenAfterADirtyPlaneIsReleased) {
  // The grey planes take 280 bytes, 2274184 bytes (over 2 MB, and about 555.2 pages of 4096) and 8
  // MB.
  for (const auto& size : {std::pair<unsigned, unsigned>{7, 5}, {601, 473}, {1024, 1024}}) {
    // The second round allocates after the first round's image, filled with -1 and (1, 2, 3), has
    // been destroyed, so reused memory that was not cleared would show.
    for (int round = 0; round < 2; ++round) {
      ImageMatrix m;
      m.plane_mode = PLANES_HSV;
      m.allocate(size.first, size.second);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(m.grey_plane.data()) % 16, 0u);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(m.hsv_plane.data()) % 16, 0u);
      bool zeros = true;
      for (Eigen::Index i = 0; i < m.grey_plane.size(); ++i) {
        const HSVPixel p = m.hsv_plane.data()[i];
        zeros = zeros && m.grey_plane.data()[i] == 0.0 && p.hue + p.saturation + p.value == 0;
      }
      EXPECT_TRUE(zeros) << size.first << " x " << size.second << ", round " << round;
      std::fill_n(m.writable_grey().data(), m.grey_plane.size(), -1.0);
      std::fill_n(m.writable_hsv().data(), m.hsv_plane.size(), HSVPixel{1, 2, 3});
    }
  }
}

TEST(ImageMatrix, CopyFromColourIntoGreyCopiesGreyOnly) {
  ImageMatrix src;
  src.plane_mode = PLANES_HSV;
  make_grey(src, 1, 2, {1, 2});
  src.plane_mode = PLANES_HSV;
  // The size matches the grey plane already there, so its values 1 and 2 stay while the colour
  // plane is added.
  src.allocate(2, 1);
  src.writable_hsv()(0, 1) = HSVPixel{10, 20, 30};
  ImageMatrix dst;
  // dst is still in the default grey mode, and the target's mode decides which planes are copied.
  dst.copy(src);
  EXPECT_EQ(dst.hsv_plane.data(), nullptr);
  EXPECT_EQ(dst.grey_plane(0, 1), 2);

  ImageMatrix exact;
  // Taking over the metadata first puts the target in colour mode, so the same copy now brings the
  // colour plane too.
  exact.copy_metadata(src);
  exact.copy(src);
  EXPECT_EQ(exact.hsv_plane(0, 1).value, 30);
  EXPECT_EQ(exact.pixel_stats.count, src.pixel_stats.count);
}

// Complete means that count equals the number of pixels, here 3. The planted mean of 100 tells a
// cache hit from a recount, which gives 2. fetch_stats fills its argument and leaves the cache
// alone.
TEST(ImageMatrix, FetchStatsUsesCacheOnlyWhenComplete) {
  ImageMatrix m;
  make_grey(m, 1, 3, {1, 2, 3});
  m.pixel_stats.mean = 100;  // a complete cache is trusted as it stands
  RunningStats s;
  m.fetch_stats(s);
  EXPECT_EQ(s.mean, 100);
  m.pixel_stats.count = 2;  // an incomplete one is not, and stays as it was
  m.fetch_stats(s);
  EXPECT_EQ(s.mean, 2);
  EXPECT_EQ(m.pixel_stats.count, 2u);
}

// A writer's own counting order travels with the plane and its statistics
// and ends with the next write.
TEST(ImageMatrix, StatisticsCountedLaterFollowTheWritersOrder) {
  const auto backwards = [](const double* p, std::uint32_t w, std::uint32_t h, RunningStats& stats) {
    // Testing before the decrement lets the unsigned index stop after 0, and an empty plane pushes
    // nothing.
    for (std::size_t i = std::size_t{w} * h; i-- > 0;) stats.push(p[i]);
  };
  ImageMatrix m;
  make_grey(m, 1, 3, {0.1, 0.2, 0.7});
  RunningStats forwards, reverse;
  for (double v : {0.1, 0.2, 0.7}) forwards.push(v);
  for (double v : {0.7, 0.2, 0.1}) reverse.push(v);
  ASSERT_NE(forwards.mean, reverse.mean);  // the order shows in the bits
  // Registering an order counts nothing yet; the walk is made when statistics are asked for.
  m.count_stats_later(backwards);
  EXPECT_EQ(m.pixel_stats.count, 0u);
  ImageMatrix copied, shared;
  copied.copy(m);
  shared.copy_metadata(m);
  shared.share_planes(m);
  for (const ImageMatrix* image : {&m, &copied, &shared}) {
    RunningStats fetched;
    image->fetch_stats(fetched);
    expect_same_stats(fetched, reverse, "fetched");
    expect_same_stats(image->current_stats(), reverse, "counted");
  }
  m._is_pix_writeable = true;
  // Asking for the writable plane is enough to end the registered order, even if no pixel changes.
  // The flag has to be set first, since a read-only image throws here.
  m.writable_grey();
  expect_same_stats(m.current_stats(), forwards, "after a write");
}

TEST(ImageMatrix, GreyHistogramRanges) {
  ImageMatrix constant;
  make_grey(constant, 2, 2, {5, 5, 5, 5});
  double bins[4];
  // An empty RunningStats means the image's own range. Here that range has no width, and all four
  // pixels go to bin 0.
  constant.grey_histogram(bins, 4, false, RunningStats());
  EXPECT_EQ(bins[0], 4);

  ImageMatrix ramp;
  make_grey(ramp, 1, 5, {0, 1, 2, 3, 4});
  ramp.grey_histogram(bins, 4, false, RunningStats());  // the maximum lands in the last bin
  EXPECT_EQ(bins[0], 1);
  EXPECT_EQ(bins[3], 2);

  RunningStats range;
  range.push(0.25);
  range.push(4.25);  // 0 lies a quarter bin below lo and still truncates into bin 0
  // Bins are 1 wide from 0.25: 0 gives -0.25 and 1 gives 0.75, both cut to 0, while 2, 3 and 4
  // give 1.75, 2.75 and 3.75.
  ramp.grey_histogram(bins, 4, false, range);
  EXPECT_EQ(bins[0], 2);
  EXPECT_EQ(bins[1], 1);
  EXPECT_EQ(bins[2], 1);
  EXPECT_EQ(bins[3], 1);
  range.reset();
  range.push(1);
  range.push(3);  // further below lo, and above hi: the last bin
  // Bins are 0.5 wide from 1: 0 gives -2, 3 gives 4 and 4 gives 6, all sent to the last bin; 1
  // gives 0 and 2 gives 2.
  ramp.grey_histogram(bins, 4, false, range);
  EXPECT_EQ(bins[0], 1);
  EXPECT_EQ(bins[2], 1);
  EXPECT_EQ(bins[3], 3);

  ramp.grey_histogram(bins, 4, true, RunningStats());  // 0..255 range
  EXPECT_EQ(bins[0], 5);
}

TEST(ImageMatrix, MedianAndInversion) {
  ImageMatrix even, odd;
  make_grey(even, 2, 2, {4, 1, 3, 2});
  make_grey(odd, 1, 3, {5, 1, 3});
  EXPECT_EQ(even.grey_median(), 2.5);
  EXPECT_EQ(odd.grey_median(), 3);

  ImageMatrix pair;
  make_grey(pair, 1, 2, {0, 10});
  pair.invert_intensity();
  EXPECT_EQ(pair.grey_plane(0, 0), 10);
  EXPECT_EQ(pair.grey_plane(0, 1), 0);
  EXPECT_EQ(pair.pixel_stats.count, 2u);
}

// The selection the median is defined by, literally: a partial order of a
// copy, the element at the middle and the largest one before it.
double selected_median(std::vector<double> v) {
  // Needs at least one value. For {4, 1, 3, 2} the middle index is 2, the element there 3 and the
  // largest before it 2, so the median is 2.5. The vector is taken by value because nth_element
  // reorders it.
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
  const double upper = v[mid];
  if (v.size() % 2 == 1) return upper;
  return (upper + *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(mid))) * 0.5;
}

// Whole numbers of a narrow range take a histogram; everything else (wide
// ranges, fractions, -0 beside 0, NaN) the selection. Either way the bits
// of the selection.
TEST(ImageMatrix, MedianOfEveryKindOfPlaneIsTheSelectedOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> values;
  };
  std::vector<Case> cases = {
      {"odd", {5, 1, 3}},
      {"even", {4, 1, 3, 2}},
      {"even, middle pair apart", {10, 0, 0, 10, 7, 1}},
      {"negative", {-3, -7, -7, -1}},
      {"one value", {-2}},
      {"zeros and negative zeros", {-0.0, 0.0, -0.0, 1.0, -1.0}},
      {"negative zeros alone", {-0.0, -0.0, 2.0}},
      {"fractions", {0.5, 2, 1.25, 3}},
      {"a fraction among whole numbers", {1, 2, 2.0000000000000004, 7}},
      {"beyond 2^52", {4503599627370497.0, 4503599627370496.0, 4503599627370498.0}},
      {"range beyond 65535", {0, 70000, 3, 2}},
      {"NaN", {3, nan, 1, 2}},
  };
  std::vector<double> photo_like, wide;
  // 4099 is odd; dropping one value later gives 4098, so both the odd and the even rule meet this
  // data.
  for (std::uint32_t i = 0; i < 4099; ++i) {
    photo_like.push_back(suite_test::hashed_noise(i / 64, i % 64, 5) / 4000 - 120);  // fractions
    photo_like.back() = std::floor(photo_like.back());
    wide.push_back(suite_test::hashed_noise(i / 64, i % 64, 6));
  }
  cases.push_back({"4099 whole numbers", photo_like});
  photo_like.pop_back();
  cases.push_back({"4098 whole numbers", photo_like});
  cases.push_back({"4099 wide whole numbers", wide});
  for (const Case& c : cases) {
    ImageMatrix m;
    make_grey(m, 1, static_cast<std::uint32_t>(c.values.size()),
              [&](std::uint32_t, std::uint32_t col) { return c.values[col]; });
    // Bits are compared because == would take -0 for 0 and would fail on NaN. The median is asked
    // for both without and with statistics supplied by the caller.
    EXPECT_TRUE(same_bits(m.grey_median(), selected_median(c.values))) << c.what;
    RunningStats fetched;
    m.fetch_stats(fetched);
    EXPECT_TRUE(same_bits(m.grey_median(fetched), selected_median(c.values))) << c.what;
  }
}

TEST(ImageMatrix, ScaleDownAveragesAreas) {
  ImageMatrix src;
  make_grey(src, 4, 4, [](std::uint32_t r, std::uint32_t c) { return r * 4.0 + c; });
  ImageMatrix half;
  half.scale_down(src, 0.5, 0.5);
  ASSERT_EQ(half.width, 2u);
  ASSERT_EQ(half.height, 2u);
  EXPECT_EQ(half.grey_plane(0, 0), (0 + 1 + 4 + 5) / 4.0);
  EXPECT_EQ(half.grey_plane(1, 1), (10 + 11 + 14 + 15) / 4.0);
  EXPECT_EQ(half.pixel_stats.count, 4u);

  ImageMatrix three;
  make_grey(three, 3, 3, [](std::uint32_t r, std::uint32_t c) { return r * 3.0 + c; });
  ImageMatrix one;
  // 3 * 0.5 is cut to 1, so a single 2 x 2 window remains and the last row and column do not
  // contribute.
  one.scale_down(three, 0.5, 0.5);
  ASSERT_EQ(one.width, 1u);
  EXPECT_EQ(one.grey_plane(0, 0), (0 + 1 + 3 + 4) / 4.0);

  ImageMatrix untouched;
  // Ratios of 1 and 2 are no reduction, and the target stays without a size.
  untouched.scale_down(src, 1, 2);
  EXPECT_EQ(untouched.width, 0u);
}

TEST(ImageMatrix, ScaleDownFractionalWindowAndColourRows) {
  // Ratio 0.4: windows of 2.5 columns with half-weight edges.
  ImageMatrix src;
  src.plane_mode = PLANES_HSV;
  make_grey(src, 5, 5, [](std::uint32_t, std::uint32_t c) { return 2.0 * c; });
  src.plane_mode = PLANES_HSV;
  src.allocate(5, 5);
  for (int i = 0; i < 25; ++i) src.writable_hsv().data()[i] = HSVPixel{100, 50, 200};
  ImageMatrix out;
  // Gives the target the colour mode, without which its colour plane would not be filled.
  out.copy_metadata(src);
  out.scale_down(src, 0.4, 0.5);
  ASSERT_EQ(out.width, 2u);
  ASSERT_EQ(out.height, 2u);
  EXPECT_EQ(out.hsv_plane.rows(), 2);
  // Column 2, of value 4, straddles both windows and counts half in each; the divisor is the
  // window width of 2.5.
  EXPECT_EQ(out.grey_plane(0, 0), (0 + 2 + 0.5 * 4) / 2.5);
  EXPECT_EQ(out.grey_plane(0, 1), (0.5 * 4 + 6 + 8) / 2.5);
  EXPECT_EQ(out.hsv_plane(1, 1).hue, 100);
  EXPECT_EQ(out.hsv_plane(1, 1).value, 200);
}

}  // namespace
