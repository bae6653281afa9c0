/*
 * Tests the import of host pixels into an image, the entry point that runs two transforms and a
 * family, and the counting of pixel statistics on demand. The import tests fix the argument order
 * (height before width), the row-wise pixel order, the colour flag and the rejected sizes. The
 * last test runs the transforms on uncounted imports and compares each family's values on the
 * output with those on a copy counted by count_as_written.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "bit_exact.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "suite_test/varrow_photograph.h"
#include "task_catalogue.h"

namespace {

TEST(LoadHostPixels, GreyValuesAsTheyAreWithCompleteStatistics) {
  ImageMatrix m;
  // 3 rows of 2: element order (x0,y0), (x1,y0), (x0,y1), ...
  const std::int32_t pixels[] = {-2147483647 - 1, 2147483647, 3, 4, 5, 6};
  load_host_pixels(m, pixels, 3, 2, 0);
  EXPECT_EQ(m.width, 2u);
  EXPECT_EQ(m.height, 3u);
  // A double represents each 32-bit integer exactly, so both extremes must come back without
  // rounding.
  EXPECT_EQ(m.grey_plane(0, 0), -2147483648.0);
  EXPECT_EQ(m.grey_plane(0, 1), 2147483647.0);
  EXPECT_EQ(m.grey_plane(2, 0), 5);
  EXPECT_EQ(m.pixel_stats.count, 6u);
  EXPECT_TRUE(m._is_pix_writeable);
}

TEST(LoadHostPixels, ColourUsesLowBytesAndLeavesGreyZero) {
  ImageMatrix m;
  // Only the low byte of each sample counts: 256 is 0x100 and gives 0, 511 is 0x1FF and gives 255,
  // and -1 has all bits set and gives 255.
  const std::int32_t pixels[] = {256, 511, -1};  // red 0, green 255, blue 255
  load_host_pixels(m, pixels, 1, 1, 0x100 | 1);
  EXPECT_EQ(m.plane_mode, PLANES_HSV);
  const HSVPixel p = m.hsv_plane(0, 0);
  const HSVPixel cyan = rgb_to_hsv(0, 255, 255);
  EXPECT_EQ(p.hue, cyan.hue);
  EXPECT_EQ(p.saturation, cyan.saturation);
  EXPECT_EQ(p.value, cyan.value);
  EXPECT_EQ(m.grey_plane(0, 0), 0);
  EXPECT_EQ(m.pixel_stats.count, 0u);
}

TEST(LoadHostPixels, OnlyTheLowByteOfTheColourFlagCounts) {
  ImageMatrix m;
  const std::int32_t pixels[] = {7};
  load_host_pixels(m, pixels, 1, 1, 0x100);
  EXPECT_EQ(m.plane_mode, PLANES_GREY);
  EXPECT_EQ(m.grey_plane(0, 0), 7);
}

TEST(LoadHostPixels, NegativeOrOverflowingSizesAreBadAllocation) {
  const std::int32_t pixels[] = {1};
  // A check of the product alone would miss several of these: -3 x -3 is 9, and in 32 bits 65536 x
  // 65537 wraps to 65536 and 65536 x 65536 to 0. The buffer holds one value, so the exception must
  // come before pixels are read.
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{-1, -1}, {-3, -3},       {-2147483647 - 1, 1},
                                                         {1, -1},  {65536, 65537}, {65536, 65536}};
  for (const auto& [height, width] : sizes) {
    for (int colour : {0, 1}) {
      ImageMatrix m;
      EXPECT_THROW(load_host_pixels(m, pixels, height, width, colour), std::bad_alloc)
          << height << " x " << width;
    }
  }
}

TEST(ComputeFeatures, LookupsHappenWhenTheirStepIsReached) {
  const std::int32_t pixels[] = {1, 2, 3, 4};
  // The -7 shows that the failed call wrote nothing to the first element.
  double out[5] = {-7, -7, -7, -7, -7};
  EXPECT_THROW(compute_features(pixels, 2, 2, "Nope", "Fourier Transform", "Empty Transform", out, 0),
               std::out_of_range);
  EXPECT_EQ(out[0], -7);
  compute_features(pixels, 2, 2, "Pixel Intensity Statistics", "Fourier Transform", "Empty Transform", out,
                   0);
  EXPECT_EQ(out[0], (10 + 2 + 4 + 0) / 4.0);  // mean of the magnitudes 10, 2 / 4, 0
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 10);
}

// The image with the statistics its writer would have pushed, row after row,
// as every writer but the Fourier transform once did.
void count_as_written(const ImageMatrix& image, ImageMatrix& counted) {
  counted.copy_metadata(image);
  counted.copy(image);
  RunningStats stats;
  for (Eigen::Index i = 0; i < image.grey_plane.size(); ++i) stats.push(image.grey_plane.data()[i]);
  // Set after the copy, so that these statistics replace whatever the image brought along.
  counted.pixel_stats = stats;
  counted._is_pix_writeable = false;
}

// The import and the transforms leave the statistics to whoever reads them;
// counted then, they give every family the values of statistics counted as
// the plane was written.
TEST(ComputeFeatures, StatisticsCountedOnDemandGiveTheValuesOfStatisticsCountedAsWritten) {
  const HostPhotograph crop = photograph().crop(260, 200, 45, 52);
  const TaskTables tables = task_tables();
  // Families must give the same bits on both images, so statistics counted on demand have to be
  // pushed in the same row-wise order; another order could change the last bits of the mean.
  for (const auto& [transform_key, transform] : tables.transforms) {
    if (transform_key == "Fourier Transform") continue;  // counts in an order of its own, as always
    for (int colour : {0, 1}) {
      ImageMatrix input, out, counted;
      load_host_pixels(input, colour ? crop.rgb.data() : crop.grey.data(), crop.rows, crop.cols, colour,
                       false);
      // Precondition of the comparison: with the last argument false the import has counted
      // nothing.
      EXPECT_EQ(input.pixel_stats.count, 0u);
      input._is_pix_writeable = false;
      transform->execute(input, out);
      count_as_written(out, counted);
      for (const auto& [family_key, family] : tables.features)
        expect_identical(family->calculate(out), family->calculate(counted),
                         family_key + " after " + transform_key + (colour ? ", colour" : ""));
    }
  }
}

}  // namespace
