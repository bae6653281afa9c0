/*
 * Checks the magnitude spectrum from FourierTransform against hand-computed values, a direct DFT
 * sum and, where rows are mirrored, against itself. Images go in through make_grey or
 * load_host_pixels, and transformed() runs the transform and hands back its output. Statistics are
 * counted on demand, so it matters whether a test reads pixel_stats before or after asking for
 * them. Comparisons with the direct sum allow for rounding, while mirrored rows must match to the
 * bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "EmptyTransform.h"
#include "FourierTransform.h"
#include "bit_exact.h"
#include "cmatrix.h"
#include "test_images.h"
#include "textures/HaralickTextures.h"

namespace {

// Direct DFT magnitude for the comparisons.
double dft_magnitude(const ImageMatrix& in, std::uint32_t u_row, std::uint32_t v_col) {
  std::complex<double> sum = 0;
  const double pi = std::acos(-1.0);
  for (std::uint32_t r = 0; r < in.height; ++r)
    for (std::uint32_t c = 0; c < in.width; ++c) {
      // The products are formed in double before the division, so neither integer wraparound nor
      // truncation reaches the angle. For u_row 1 in 4 rows, r = 1 contributes a quarter turn, -pi
      // / 2.
      const double angle = -2 * pi * (double(u_row) * r / in.height + double(v_col) * c / in.width);
      sum += in.grey_plane(r, c) * std::complex<double>(std::cos(angle), std::sin(angle));
    }
  return std::abs(sum);
}

// Returns out by reference so that a result can be read in the same expression, as
// ConstantAndSinglePixel does.
ImageMatrix& transformed(const ImageMatrix& in, ImageMatrix& out) {
  FourierTransform().execute(in, out);
  return out;
}

TEST(FourierTransform, TwoByTwo) {
  ImageMatrix in, out;
  make_grey(in, 2, 2, {1, 2, 3, 4});
  // Zero frequency 1 + 2 + 3 + 4 = 10; along columns |1 - 2 + 3 - 4| = 2; along rows |1 + 2 - 3 -
  // 4| = 4; both |1 - 2 - 3 + 4| = 0. The unequal 2 and 4 would expose swapped axes.
  transformed(in, out);
  EXPECT_EQ(out.grey_plane(0, 0), 10);
  EXPECT_EQ(out.grey_plane(0, 1), 2);
  EXPECT_EQ(out.grey_plane(1, 0), 4);
  EXPECT_EQ(out.grey_plane(1, 1), 0);
  EXPECT_FALSE(out._is_pix_writeable);
  EXPECT_EQ(out.pixel_stats.count, 0u);  // counted when asked for
  // Asking for the statistics counts them, so the check for 0 has to come first. The mean is (10 +
  // 2 + 4 + 0) / 4 = 4.
  EXPECT_EQ(out.current_stats().count, 4u);
  EXPECT_EQ(out.current_stats().mean, 4);
}

TEST(FourierTransform, ConstantAndSinglePixel) {
  ImageMatrix in, out;
  make_grey(in, 3, 5, [](std::uint32_t, std::uint32_t) { return 2.0; });
  transformed(in, out);
  // Fifteen pixels of 2 add up to 30 at the zero frequency; elsewhere the terms cancel up to
  // rounding, hence the tolerance.
  EXPECT_NEAR(out.grey_plane(0, 0), 30, 1e-12);
  for (std::uint32_t r = 0; r < 3; ++r)
    for (std::uint32_t c = 0; c < 5; ++c)
      if (r || c) {
        EXPECT_NEAR(out.grey_plane(r, c), 0, 1e-12);
      }

  ImageMatrix one, one_out;
  make_grey(one, 1, 1, {-7});
  EXPECT_EQ(transformed(one, one_out).grey_plane(0, 0), 7);
}

// Odd and even heights exercise the mirrored lower rows.
class FourierSizes : public ::testing::TestWithParam<std::pair<std::uint32_t, std::uint32_t>> {};

TEST_P(FourierSizes, MatchesDirectTransformIncludingMirroredRows) {
  const auto [rows, cols] = GetParam();
  ImageMatrix in, out;
  make_grey(in, rows, cols,
            [](std::uint32_t r, std::uint32_t c) { return std::sin(r * 1.7 + c * c * 0.3) * 50; });
  transformed(in, out);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c)
      EXPECT_TRUE(suite_test::close_to(out.grey_plane(r, c), dft_magnitude(in, r, c), 1e-9, 1e-9))
          << rows << "x" << cols << " at (" << r << ", " << c << ")";

  // The mirrored rows are copies, and the statistics see the computed half
  // column by column before the mirrored rows, also through an image that
  // shares the spectrum's plane.
  const std::uint32_t h = rows / 2 + 1;
  // For 5 x 4, h is 3: rows 0 to 2 go in column by column, then rows 3 and 4. Floating-point
  // accumulation depends on order, so the values must be pushed in this sequence. With one or two
  // rows h equals rows and nothing is mirrored.
  RunningStats expected;
  for (std::uint32_t c = 0; c < cols; ++c)
    for (std::uint32_t r = 0; r < h; ++r) expected.push(out.grey_plane(r, c));
  // Column 0 mirrors onto itself and is handled apart, since cols - c would be one past the last
  // column. In 5 rows, row 3 copies row 2 and row 4 copies row 1.
  for (std::uint32_t r = h; r < rows; ++r) {
    EXPECT_TRUE(same_bits(out.grey_plane(r, 0), out.grey_plane(rows - r, 0)));
    expected.push(out.grey_plane(r, 0));
  }
  for (std::uint32_t r = h; r < rows; ++r)
    for (std::uint32_t c = 1; c < cols; ++c) {
      EXPECT_TRUE(same_bits(out.grey_plane(r, c), out.grey_plane(rows - r, cols - c)));
      expected.push(out.grey_plane(r, c));
    }
  ImageMatrix shared;
  EmptyTransform().execute(out, shared);
  RunningStats fetched;
  shared.fetch_stats(fetched);
  expect_same_stats(fetched, expected, "push order, fetched through a shared plane");
  expect_same_stats(out.current_stats(), expected, "push order");
  EXPECT_EQ(out.pixel_stats.count, std::uint64_t{rows} * cols);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FourierSizes,
    ::testing::Values(std::make_pair(4u, 3u), std::make_pair(5u, 4u), std::make_pair(2u, 7u),
                      std::make_pair(1u, 6u), std::make_pair(7u, 1u),
                      // several row batches and column strips, odd and even
                      std::make_pair(19u, 21u), std::make_pair(12u, 18u), std::make_pair(17u, 34u),
                      // the smallest sides
                      std::make_pair(1u, 1u), std::make_pair(1u, 2u), std::make_pair(3u, 1u),
                      std::make_pair(2u, 3u),
                      // primes with smooth p - 1 (Rader) both ways
                      std::make_pair(23u, 19u), std::make_pair(43u, 17u),
                      // 2 * 43 and 2 * 17 (Good-Thomas), 47 (Bluestein)
                      std::make_pair(86u, 5u), std::make_pair(4u, 86u), std::make_pair(34u, 47u)));

// The entry point leaves the input's statistics uncounted before the Fourier
// transform, which never reads them; the values cannot tell.
TEST(FourierTransform, EntryPointValuesMatchTransformOfCountedImport) {
  const std::vector<std::int32_t> pixels = suite_test::noise_values(23 * 30, 41, 256);
  std::vector<double> through_entry(28);
  compute_features(pixels.data(), 23, 30, "Haralick Texture", "Fourier Transform", "Empty Transform",
                   through_entry.data(), 0);
  ImageMatrix in, out;
  load_host_pixels(in, pixels.data(), 23, 30, 0);
  EXPECT_EQ(in.pixel_stats.count, 23u * 30u);
  transformed(in, out);
  out._is_pix_writeable = false;
  expect_identical(through_entry, HaralickTextures().calculate(out), "Haralick of Fourier");

  ImageMatrix uncounted;
  // The final false keeps the import from counting; fetch_stats() must then arrive at what the
  // counting import of the same pixels recorded.
  load_host_pixels(uncounted, pixels.data(), 23, 30, 0, false);
  EXPECT_EQ(uncounted.pixel_stats.count, 0u);
  RunningStats fetched;
  uncounted.fetch_stats(fetched);
  expect_same_stats(fetched, in.pixel_stats, "statistics on demand");
}

// Computing in the input's own plane gives the same bits as computing into a
// new one, for one and for several row batches.
TEST(FourierTransform, InPlaceOnTheInputsPlaneMatchesCopy) {
  for (const auto& [rows, cols] :
       {std::make_pair(3u, 5u), std::make_pair(21u, 19u), std::make_pair(16u, 12u)}) {
    const std::vector<std::int32_t> pixels = suite_test::noise_values(std::size_t{rows} * cols, rows, 1000);
    ImageMatrix kept, copied, consumed, in_place;
    load_host_pixels(kept, pixels.data(), rows, cols, 0);
    load_host_pixels(consumed, pixels.data(), rows, cols, 0, false);
    FourierTransform().execute(kept, copied);
    // Takes over the plane of consumed, which is empty afterwards, so the comparison needs its own
    // import of the same pixels in kept.
    FourierTransform().execute_consuming(consumed, in_place);
    EXPECT_EQ(consumed.grey_plane.size(), 0);
    EXPECT_FALSE(in_place._is_pix_writeable);
    const std::string what = std::to_string(rows) + "x" + std::to_string(cols);
    // Fatal on a mismatch, because the vectors below read rows * cols values through raw pointers.
    ASSERT_EQ(in_place.grey_plane.size(), copied.grey_plane.size()) << what;
    expect_same_values(
        std::vector<double>(in_place.grey_plane.data(), in_place.grey_plane.data() + rows * cols),
        std::vector<double>(copied.grey_plane.data(), copied.grey_plane.data() + rows * cols), what);
    expect_same_stats(in_place.current_stats(), copied.current_stats(), what);
  }
}

TEST(FourierTransform, ColourInputKeepsHsvMode) {
  ImageMatrix in, out;
  // Two pixels of three channel values each; the HSV plane then holds one element per pixel.
  const std::int32_t rgb[] = {10, 20, 30, 40, 50, 60};
  load_host_pixels(in, rgb, 1, 2, 1);
  transformed(in, out);
  EXPECT_EQ(out.plane_mode, PLANES_HSV);
  EXPECT_EQ(out.hsv_plane.size(), 2);
  EXPECT_EQ(out.grey_plane(0, 0), 0);
}

}  // namespace
