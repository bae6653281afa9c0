// The colour and hue transforms and the colour histogram, against the
// independent transcription of the rule base.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ColorTransform.h"
#include "EmptyTransform.h"
#include "FourierTransform.h"
#include "HueTransform.h"
#include "cmatrix.h"
#include "colors/fuzzy_colour_classifier.h"
#include "feature_entry.h"
#include "fuzzy_colour_reference.h"
#include "statistics/ColorHistogram.h"
#include "suite_test/varrow_photograph.h"

namespace {

// The reference class of a byte triple, each (hue, saturation) pair walked once.
int reference_class(int h, int s, int v) {
  // One slot for each of the 65536 pairs, kept for the whole run. Passes are built on first use,
  // so a photograph pays only for the pairs it contains.
  static std::vector<std::unique_ptr<colour_reference::HueSaturationPass>> passes(std::size_t{1} << 16);
  // Hue fills the high byte and saturation the low one; both must lie in 0 to 255 or two pairs
  // would share a slot. For example (160, 240) goes to 160 * 256 + 240 = 41200.
  auto& pass = passes[std::size_t(h) << 8 | std::size_t(s)];
  if (!pass)
    pass = std::make_unique<colour_reference::HueSaturationPass>(colour_reference::rule_base(), h, s);
  // Room for the strengths that classify writes; only the class it returns is used.
  double strengths[20];
  return pass->classify(v, strengths);
}

// The grey level of each class k = 1 ... 19, floor(k 255 / 19).
const double class_levels[20] = {0,   13,  26,  40,  53,  67,  80,  93,  107, 120,
                                 134, 147, 161, 174, 187, 201, 214, 228, 241, 255};

void load_rgb(ImageMatrix& image, std::int32_t rows, std::int32_t cols,
              const std::vector<std::int32_t>& rgb) {
  // The values are interleaved, three per pixel in row order, so rgb must hold rows * cols * 3 of
  // them. The last argument, 1, asks for colour; the grey cases in these tests pass 0.
  load_host_pixels(image, rgb.data(), rows, cols, 1);
  // Seals the input, so a transform that tried to write to it through the writable accessors would
  // throw.
  image._is_pix_writeable = false;
}

// An image whose colour plane holds the given HSV pixels as they stand.
void load_hsv(ImageMatrix& image, std::uint32_t rows, std::uint32_t cols,
              const std::vector<HSVPixel>& pixels) {
  // Skips rgb_to_hsv, so a test can choose exact hue, saturation and value. The mode must be set
  // before allocate, or there would be no colour plane to write. pixels may hold no more than rows
  // * cols entries.
  image.plane_mode = PLANES_HSV;
  image.allocate(cols, rows);
  HsvPlane& hsv = image.writable_hsv();
  for (std::size_t i = 0; i < pixels.size(); ++i) hsv.data()[i] = pixels[i];
  image._is_pix_writeable = false;
}

// What the transform contract promises of every result, and the statistics
// of exactly the values written, pushed in storage order when first asked for.
void expect_sealed_grey_result(const ImageMatrix& in, const ImageMatrix& out) {
  // The ASSERT lines below leave only this helper, not the calling test, so callers carry on after
  // a size mismatch.
  EXPECT_FALSE(out._is_pix_writeable);
  EXPECT_EQ(out.plane_mode, PLANES_GREY);
  EXPECT_EQ(out.hsv_plane.data(), nullptr);
  ASSERT_EQ(out.width, in.width);
  ASSERT_EQ(out.height, in.height);
  RunningStats expected;
  for (Eigen::Index i = 0; i < out.grey_plane.size(); ++i) expected.push(out.grey_plane.data()[i]);
  // Read before current_stats is called, this shows that the transform itself counted nothing.
  EXPECT_EQ(out.pixel_stats.count, 0u);
  const RunningStats& counted = out.current_stats();
  // Widened to 64 bits before multiplying, so the product of two 32-bit sides cannot wrap.
  EXPECT_EQ(counted.count, std::uint64_t{in.width} * in.height);
  EXPECT_EQ(counted.mean, expected.mean);
  // Exact equality of the mean and m2 holds only if the values were pushed in the same order,
  // since rounding depends on it.
  EXPECT_EQ(counted.m2, expected.m2);
  EXPECT_EQ(counted.min, expected.min);
  EXPECT_EQ(counted.max, expected.max);
}

// The levels stand for classes 4, 1, 5 and 17: 4 * 255 / 19 = 53.7 is cut to 53, and 17 * 255 / 19
// = 228.2 to 228. Black, white and red all have hue 0, so only blue tells the hue result from an
// empty one.
TEST(ColourTransforms, ReferencePixels) {
  struct Case {
    const char* what;
    std::int32_t r, g, b;
    double colour_level, hue;
  };
  const Case cases[] = {
      {"black", 0, 0, 0, 53, 0},
      {"white", 255, 255, 255, 13, 0},
      {"red", 255, 0, 0, 67, 0},
      {"blue", 0, 0, 255, 228, 160},
  };
  for (const Case& c : cases) {
    ImageMatrix in, colour, hue;
    load_rgb(in, 1, 1, {c.r, c.g, c.b});
    ColorTransform().execute(in, colour);
    HueTransform().execute(in, hue);
    EXPECT_EQ(colour.grey_plane(0, 0), c.colour_level) << c.what;
    EXPECT_EQ(hue.grey_plane(0, 0), c.hue) << c.what;
  }
}

TEST(ColourTransforms, EveryClassHasItsGreyLevel) {
  // One pixel of each class: the first of the RGB cube that the library
  // classifies so, confirmed by the reference.
  std::vector<std::int32_t> rgb;
  for (int k = 1; k <= 19; ++k) {
    bool found = false;
    // Steps of 5 reach both 0 and 255, which gives 52 values per channel. The found flag in all
    // three conditions ends the whole search at the first hit.
    for (int r = 0; r < 256 && !found; r += 5)
      for (int g = 0; g < 256 && !found; g += 5)
        for (int b = 0; b < 256 && !found; b += 5) {
          const HSVPixel p = rgb_to_hsv(r, g, b);
          if (classify_colour(p.hue, p.saturation, p.value, nullptr) == k) {
            ASSERT_EQ(reference_class(p.hue, p.saturation, p.value), k) << r << ", " << g << ", " << b;
            rgb.insert(rgb.end(), {r, g, b});
            found = true;
          }
        }
    // Stops the test if a class has no pixel, so rgb holds exactly 19 triples when it is loaded as
    // one row of 19.
    ASSERT_TRUE(found) << "class " << k;
  }
  ImageMatrix in, out;
  load_rgb(in, 1, 19, rgb);
  ColorTransform().execute(in, out);
  // Class k sits in column k - 1, because the triples were added in class order from 1.
  for (int k = 1; k <= 19; ++k) EXPECT_EQ(out.grey_plane(0, k - 1), class_levels[k]) << "class " << k;
  expect_sealed_grey_result(in, out);
}

// The crops are the full picture, an odd-sized piece away from the edges, a single row and a
// single column.
TEST(ColourTransforms, PhotographCropsMatchTheReference) {
  for (const auto& [row0, col0, rows, cols] : std::vector<std::array<std::int32_t, 4>>{
           {0, 0, 512, 512}, {101, 37, 37, 53}, {300, 0, 1, 512}, {0, 411, 512, 1}}) {
    const HostPhotograph crop = photograph().crop(row0, col0, rows, cols);
    ImageMatrix in, colour, hue;
    crop.load_colour(in);
    in._is_pix_writeable = false;
    ColorTransform().execute(in, colour);
    HueTransform().execute(in, hue);
    // Differences are summed instead of checked pixel by pixel, so a broken transform gives one
    // message per crop and not up to 262144.
    std::size_t mismatches = 0;
    for (std::int32_t y = 0; y < rows; ++y)
      for (std::int32_t x = 0; x < cols; ++x) {
        const HSVPixel p = in.hsv_plane(y, x);
        // Looks the class up from the same HSV pixel that the transform read, so an error in the
        // RGB conversion cannot show up here.
        mismatches += colour.grey_plane(y, x) != class_levels[reference_class(p.hue, p.saturation, p.value)];
        mismatches += hue.grey_plane(y, x) != p.hue;
      }
    EXPECT_EQ(mismatches, 0u) << rows << " x " << cols << " at " << row0 << ", " << col0;
    expect_sealed_grey_result(in, colour);
    expect_sealed_grey_result(in, hue);
  }
}

TEST(ColourTransforms, InputsWithoutAColourPlaneOfTheirOwnSizeGiveZeros) {
  ImageMatrix grey;
  const std::int32_t values[] = {1, 2, 3, 4, 5, 6};
  load_host_pixels(grey, values, 2, 3, 0);
  ImageMatrix colour, grey_result;
  load_rgb(colour, 2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9});
  // The result of a colour transform has no colour plane, which makes it an input that lost its
  // colours on the way.
  ColorTransform().execute(colour, grey_result);
  ImageMatrix empty_colour;
  load_rgb(empty_colour, 0, 0, {});
  ImageMatrix mismatched;  // a colour plane of another size than the image claims
  load_rgb(mismatched, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // Changed after loading, so the planes stay 2 x 2 while the image claims to be 3 wide. The
  // result must follow the claimed size: 3 x 2 zeros.
  mismatched.width = 3;

  const ImageMatrix* inputs[] = {&grey, &grey_result, &empty_colour, &mismatched};
  for (const ImageMatrix* in : inputs) {
    for (int t = 0; t < 2; ++t) {
      ImageMatrix out;
      if (t == 0) {
        ColorTransform().execute(*in, out);
      } else {
        HueTransform().execute(*in, out);
      }
      expect_sealed_grey_result(*in, out);
      for (Eigen::Index i = 0; i < out.grey_plane.size(); ++i) EXPECT_EQ(out.grey_plane.data()[i], 0.0);
    }
  }
  EXPECT_EQ(grey.grey_plane(1, 2), 6);  // the input is not changed
}

// Position k holds the share of pixels in class k. Position 0 belongs to no class and stays 0.
// Each fraction is written as the same division the histogram makes, 2.0 / 3 for two blue pixels
// out of three, so exact equality is fair.
TEST(ColorHistogram, Cases) {
  struct Case {
    const char* what;
    std::uint32_t rows, cols;
    std::vector<HSVPixel> pixels;
    std::vector<std::pair<int, double>> expected;  // the positions that are not 0
  };
  const std::vector<Case> cases = {
      {"pure red", 2, 3, std::vector<HSVPixel>(6, HSVPixel{0, 240, 240}), {{5, 1.0}}},
      {"half black, half white",
       1,
       4,
       {{0, 0, 0}, {0, 0, 240}, {0, 0, 0}, {0, 0, 240}},
       {{4, 0.5}, {1, 0.5}}},
      {"the default class", 1, 1, {{160, 40, 120}}, {{2, 1.0}}},
      {"one of three",
       3,
       1,
       {{0, 240, 240}, {160, 240, 240}, {160, 240, 240}},
       {{5, 1.0 / 3}, {17, 2.0 / 3}}},
  };
  for (const Case& c : cases) {
    ImageMatrix image;
    load_hsv(image, c.rows, c.cols, c.pixels);
    const std::vector<double> v = ColorHistogram().calculate(image);
    ASSERT_EQ(v.size(), 20u);
    for (int k = 0; k < 20; ++k) {
      // Positions the case does not list must be exactly 0.
      double expected = 0;
      for (const auto& [position, value] : c.expected)
        if (position == k) expected = value;
      EXPECT_EQ(v[k], expected) << c.what << " position " << k;
    }
  }
}

TEST(ColorHistogram, PhotographCropsMatchTheReference) {
  for (const auto& [row0, col0, rows, cols] :
       std::vector<std::array<std::int32_t, 4>>{{0, 0, 512, 512}, {200, 300, 41, 29}, {511, 0, 1, 512}}) {
    const HostPhotograph crop = photograph().crop(row0, col0, rows, cols);
    ImageMatrix image;
    crop.load_colour(image);
    image._is_pix_writeable = false;
    std::vector<double> expected(20, 0.0);
    for (Eigen::Index i = 0; i < image.hsv_plane.size(); ++i) {
      const HSVPixel p = image.hsv_plane.data()[i];
      // Whole counts are exact in a double, so the single division below is the only rounding and
      // whole vectors can be compared with ==.
      expected[reference_class(p.hue, p.saturation, p.value)] += 1;
    }
    for (double& x : expected) x = x / (double(rows) * cols);
    EXPECT_EQ(ColorHistogram().calculate(image), expected) << rows << " x " << cols;
    EXPECT_EQ(expected[0], 0.0);
  }
}

// Without pixels every share is 0 / 0, which is NaN. A grey image with pixels has nothing to
// classify, but its divisor is not 0, so the shares are 0.
TEST(ColorHistogram, DegenerateImages) {
  struct Case {
    const char* what;
    std::function<void(ImageMatrix&)> make;
    bool nan;  // 0 / 0 everywhere; otherwise 20 zeros
  };
  const Case cases[] = {
      {"colour, no pixels", [](ImageMatrix& m) { load_rgb(m, 0, 0, {}); }, true},
      {"colour, no rows", [](ImageMatrix& m) { load_rgb(m, 0, 5, {}); }, true},
      {"grey, no pixels", [](ImageMatrix& m) { load_host_pixels(m, nullptr, 0, 0, 0); }, true},
      {"grey",
       [](ImageMatrix& m) {
         const std::int32_t v[] = {1, 2, 3, 4};
         load_host_pixels(m, v, 2, 2, 0);
       },
       false},
      {"colour-to-grey result",
       [](ImageMatrix& m) {
         ImageMatrix in;
         load_rgb(in, 1, 2, {255, 0, 0, 0, 0, 0});
         ColorTransform().execute(in, m);
       },
       false},
  };
  for (const Case& c : cases) {
    ImageMatrix image;
    c.make(image);
    const std::vector<double> v = ColorHistogram().calculate(image);
    ASSERT_EQ(v.size(), 20u);
    for (int k = 0; k < 20; ++k) {
      if (c.nan) {
        // NaN compares unequal to everything, itself included, so isnan has to decide.
        EXPECT_TRUE(std::isnan(v[k])) << c.what << " position " << k;
      } else {
        EXPECT_EQ(v[k], 0.0) << c.what << " position " << k;
      }
    }
  }
}

// Every pair of transform keys before the histogram and before the colour
// transform: the colour plane reaches the histogram only through "Empty
// Transform"; a transform that derives grey values from colour leaves none;
// the others leave the plane they allocate and never write, zeros, which is
// black.
TEST(ColourTransforms, AfterEveryTransformChain) {
  const char* const keys[] = {"Fourier Transform", "Chebyshev Transform", "Wavelet Transform",
                              "Edge Transform",    "Color Transform",     "Hue Transform",
                              "Empty Transform"};
  const HostPhotograph crop = photograph().crop(60, 70, 23, 31);
  ImageMatrix loaded;
  crop.load_colour(loaded);
  const std::vector<double> histogram_of_photo = ColorHistogram().calculate(loaded);
  // Seven keys in both places make 49 chains.
  for (const char* first : keys)
    for (const char* second : keys) {
      const std::string chain = std::string(first) + " then " + second;
      const bool colour_kept =
          std::string(first) == "Empty Transform" && std::string(second) == "Empty Transform";
      // rfind with position 0 tests only for a prefix. One colour-deriving transform in either
      // place is enough, since a later transform cannot bring the colours back.
      const bool colour_gone =
          std::string(first).rfind("Color", 0) == 0 || std::string(first).rfind("Hue", 0) == 0 ||
          std::string(second).rfind("Color", 0) == 0 || std::string(second).rfind("Hue", 0) == 0;
      double histogram[21];
      // A sentinel just past the 20 results, which shows whether compute_features writes too far.
      histogram[20] = -1;
      compute_features(crop.rgb.data(), crop.rows, crop.cols, "Color Histogram", first, second, histogram, 1);
      EXPECT_EQ(histogram[20], -1) << chain;
      double sum = 0;
      for (int k = 0; k < 20; ++k) sum += histogram[k];
      if (colour_kept) {
        EXPECT_EQ(std::vector<double>(histogram, histogram + 20), histogram_of_photo) << chain;
      } else if (colour_gone) {
        EXPECT_EQ(sum, 0.0) << chain;
      } else {
        // Zeros read as hue 0, saturation 0, value 0, which is class 4, so all of the weight lands
        // there.
        EXPECT_EQ(histogram[4], 1.0) << chain;  // an allocated, unwritten colour plane: black
      }
      EXPECT_EQ(histogram[0], 0.0) << chain;
    }
}

}  // namespace
