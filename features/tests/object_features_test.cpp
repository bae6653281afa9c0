/*
 * Checks ObjectFeatures, InverseObjectFeatures and the image model's Otsu threshold against slow
 * reference versions written as plain loops, and against values worked out by hand. The reference
 * path turns pixels into a histogram threshold, a binary plane, labelled objects and finally 34
 * numbers on areas, distances and topology. Most comparisons are exact to the bit, so the
 * references fix the order of arithmetic where rounding could depend on it. One shared table of
 * generated images feeds the threshold, object and inverse tests, while photograph crops and
 * Fourier spectra add less regular input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "FourierTransform.h"
#include "bit_exact.h"
#include "cmatrix.h"
#include "statistics/InverseObjectFeatures.h"
#include "statistics/ObjectFeatures.h"
#include "suite_test/varrow_photograph.h"
#include "test_images.h"

namespace {

// Otsu's threshold as written, over the image model's 1024-bin histogram.
double literal_otsu_threshold(const ImageMatrix& image) {
  RunningStats s;
  image.fetch_stats(s);
  const double lo = s.min, hi = s.max;
  std::vector<double> h(1024);
  image.grey_histogram(h.data(), 1024, false, RunningStats());
  // The image needs at least one pixel: with N = 0 the shares h[i] / N below would be NaN.
  const double N = static_cast<double>(image.width) * image.height;
  std::vector<double> omega(1024), mu(1024);
  omega[0] = h[0] / N;
  mu[0] = 0;
  for (int i = 1; i < 1024; ++i) {
    const double P = h[i] / N;
    // omega[i] is the share of pixels in bins 0 to i, and mu[i] the running sum of bin index times
    // share, so mu[1023] is the mean bin of the whole image.
    omega[i] = omega[i - 1] + P;
    mu[i] = mu[i - 1] + i * P;
  }
  const double muT = mu[1023];
  int best = 0;
  double best_sigma = -1;
  for (int k = 0; k < 1023; ++k) {
    double sigma = 0;
    // When one side of the split is empty the divisor omega * (1 - omega) is zero, so such a split
    // scores 0 instead.
    if (omega[k] != 0 && omega[k] != 1) {
      const double between = muT * omega[k] - mu[k];
      sigma = between * between / (omega[k] * (1 - omega[k]));
    }
    // The strict comparison keeps the first of equally good splits. Empty bins leave omega and mu
    // unchanged, so whole runs of k tie and the lowest one wins.
    if (k == 0 || sigma > best_sigma) {
      best_sigma = sigma;
      best = k;
    }
  }
  // Bin 0 maps to lo and bin 1023 to hi. With lo = 0, hi = 3 and best = 341 the result is about 1,
  // so pixels 2 and 3 lie above it. A constant image has hi - lo = 0 and gets its own value back.
  return best / 1023.0 * (hi - lo) + lo;
}

// The family as written: a binary image of doubles, breadth-first labels
// from 2 on, then one scan of the whole image per label; areas and
// distances sorted with the standard sort.
std::vector<double> literal_object_features(const ImageMatrix& src) {
  const std::uint32_t W = src.width, H = src.height;
  ImageMatrix B;
  B.copy_metadata(src);
  B.allocate(W, H);
  pixDataMat& b = B.writable_grey();
  // An empty image skips the threshold, which divides by the pixel count.
  const double t = W && H ? literal_otsu_threshold(src) : 0;
  // The comparison is strict, so a pixel equal to the threshold is background, and so is a NaN
  // pixel, for which the comparison is false.
  for (std::uint32_t r = 0; r < H; ++r)
    for (std::uint32_t c = 0; c < W; ++c) b(r, c) = B.pixel_stats.push(src.grey_plane(r, c) > t ? 1.0 : 0.0);

  double x0 = 0, y0 = 0, fg = 0;
  for (std::uint32_t r = 0; r < H; ++r)
    for (std::uint32_t c = 0; c < W; ++c)
      if (b(r, c) > 0) {
        // Coordinates count from 1, both here and in the object centroids further down; the
        // distances between the two rely on that.
        x0 += c + 1.0;
        y0 += r + 1.0;
        fg += 1;
      }
  // Without foreground the centroid stays at (0, 0) instead of becoming 0 / 0.
  if (fg > 0) {
    x0 /= fg;
    y0 /= fg;
  }

  pixDataMat& l = B.writable_grey();
  // A pixel gets its label before it is queued and so enters only once; W * H entries are enough
  // even for an object that fills the image.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> queue(std::size_t{W} * H);
  // In this plane 0 is background and 1 is foreground not yet reached, so labels start at 2 to
  // stay distinct from both.
  double next = 2;
  // The four edge neighbours come first, then the four diagonal ones: pixels that touch only at a
  // corner belong to the same object.
  const int dc[8] = {-1, 1, 0, 0, -1, 1, -1, 1}, dr[8] = {0, 0, -1, 1, -1, -1, 1, 1};
  for (std::uint32_t r = 0; r < H; ++r)
    for (std::uint32_t c = 0; c < W; ++c) {
      if (l(r, c) != 1) continue;
      l(r, c) = next;
      std::size_t head = 0, tail = 0;
      queue[tail++] = {c, r};
      while (head < tail) {
        const auto [qc, qr] = queue[head++];
        for (int k = 0; k < 8; ++k) {
          // Signed 64-bit arithmetic turns column 0 minus 1 into -1 rather than a huge unsigned
          // value, and the range tests must come before the read of l.
          const std::int64_t nc = std::int64_t{qc} + dc[k], nr = std::int64_t{qr} + dr[k];
          if (nc < 0 || nr < 0 || nc >= W || nr >= H || l(nr, nc) != 1) continue;
          l(nr, nc) = next;
          queue[tail++] = {static_cast<std::uint32_t>(nc), static_cast<std::uint32_t>(nr)};
        }
      }
      next += 1;
    }
  // Shifts the labels 2, 3, ... down to 1, 2, ..., the numbers the scan per object counts through.
  for (std::uint32_t r = 0; r < H; ++r)
    for (std::uint32_t c = 0; c < W; ++c)
      if (l(r, c) != 0) l(r, c) -= 1;
  const auto n = static_cast<std::uint32_t>(next - 2);

  std::int64_t q1 = 0, q3 = 0;
  for (std::uint32_t i = 1; i < H; ++i)
    for (std::uint32_t j = 1; j < W; ++j) {
      // Each 2 by 2 window becomes a four-bit code: upper left 8, upper right 4, lower left 2,
      // lower right 1. Codes with one bit set count in q1 and those with three in q3; the diagonal
      // pairs, 6 and 9, count in neither. Windows lie wholly inside the image, so an object corner
      // on the image border may have no one-pixel window.
      const int p = (l(i - 1, j - 1) > 0) * 8 + (l(i - 1, j) > 0) * 4 + (l(i, j - 1) > 0) * 2 + (l(i, j) > 0);
      q1 += p == 8 || p == 4 || p == 2 || p == 1;
      q3 += p == 7 || p == 11 || p == 13 || p == 14;
    }
  // Integer division truncates toward zero, so a difference of 3 or of -3 gives 0.
  const int euler = static_cast<int>((q1 - q3) / 4);

  std::vector<std::uint64_t> areas;
  std::vector<double> distances;
  for (std::uint32_t L = 1; L <= n; ++L) {
    std::uint64_t area = 0;
    double sx = 0, sy = 0;
    for (std::uint32_t r = 0; r < H; ++r)
      for (std::uint32_t c = 0; c < W; ++c)
        if (l(r, c) == L) {
          ++area;
          sx += c + 1.0;
          sy += r + 1.0;
        }
    // area is at least 1, because each label was given to the pixel that started it.
    const double x = sx / static_cast<double>(area), y = sy / static_cast<double>(area);
    areas.push_back(area);
    distances.push_back(std::sqrt((x - x0) * (x - x0) + (y - y0) * (y - y0)));
  }

  // Layout: 0 to 9 area histogram, 10 to 14 largest, mean, middle, smallest and variance of the
  // areas, 15 and 16 foreground centroid, 17 object count, 18 to 27 distance histogram, 28 to 32
  // the same five statistics for the distances, 33 Euler number.
  std::vector<double> out(34, 0.0);
  if (n > 0) {
    std::sort(areas.begin(), areas.end());
    const std::uint64_t smallest = areas.front(), largest = areas.back();
    std::uint64_t sum = 0;
    for (auto a : areas) sum += a;
    const double mean = static_cast<double>(sum) / n;
    double S = 0;
    // Equal areas would make the bin formula divide by zero. The ten bins then stay 0, unlike the
    // distance bins below, where equal distances are counted in the first bin.
    if (largest != smallest)
      for (auto a : areas) {
        // Areas 5, 5 and 10 give bins 0, 0 and 5 * 10 / 5 = 10; the last is pulled back to 9, so
        // the largest area lands in the final bin.
        std::uint64_t bin = (a - smallest) * 10 / (largest - smallest);
        if (bin >= 10) bin = 9;
        out[bin] += 1;
        S += (a - mean) * (a - mean);
      }
    out[10] = largest;
    out[11] = mean;
    // For an even count this is the upper of the two middle elements, with no averaging.
    out[12] = areas[n / 2];
    out[13] = smallest;
    out[14] = n < 2 ? S : S / (n - 1);

    // Sorting also fixes the order in which the distances are added, and with it the rounding of
    // the sums, whatever order the objects were labelled in.
    std::sort(distances.begin(), distances.end());
    double dsum = 0;
    for (double d : distances) dsum += d;
    const double dmean = dsum / n, dmin = distances.front(), dmax = distances.back();
    // A zero spread gives scale 0, which sends the distances to bin 0 without a division by zero.
    const double scale = dmax - dmin > 0 ? 10 / (dmax - dmin) : 0;
    double dS = 0;
    for (double d : distances) {
      auto bin = static_cast<std::uint32_t>(std::floor((d - dmin) * scale));
      if (bin >= 10) bin = 9;
      out[18 + bin] += 1;
      dS += (d - dmean) * (d - dmean);
    }
    out[28] = dmax;
    out[29] = dmean;
    out[30] = distances[n / 2];
    out[31] = dmin;
    out[32] = n < 2 ? dS : dS / (n - 1);
  }
  // These are set even without objects; centroid, count and Euler number are then 0, and the whole
  // result is zeros.
  out[15] = x0;
  out[16] = y0;
  out[17] = n;
  out[33] = euler;
  return out;
}

// A sealed image from a picture of characters: '#' is 9, '+' is 5, anything else 0.
void make_picture(ImageMatrix& image, const std::vector<std::string>& rows) {
  // The width comes from the first row, so there must be one, and no later row may be shorter.
  make_grey(image, static_cast<std::uint32_t>(rows.size()), static_cast<std::uint32_t>(rows[0].size()),
            [&](std::uint32_t r, std::uint32_t c) {
              return rows[r][c] == '#' ? 9.0 : rows[r][c] == '+' ? 5.0 : 0.0;
            });
  image._is_pix_writeable = false;
}

// A generated test image: its size, a function giving the pixel at a row and column, and a label
// for failure messages.
struct Case {
  const char* what;
  std::uint32_t rows, cols;
  std::function<double(std::uint32_t, std::uint32_t)> pixel;
};

// The table is built on the first call and kept, so the lambda that needs nan captures it by
// value; a reference would outlive the local variable.
const std::vector<Case>& varied_images() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  static const std::vector<Case> cases = {
      {"one pixel", 1, 1, [](auto, auto) { return 3.0; }},
      {"two pixels", 1, 2, [](auto, auto c) { return c * 4.0; }},
      {"odd noise", 23, 37, [](auto r, auto c) { return std::fmod(suite_test::hashed_noise(r, c, 1), 256); }},
      {"negative and beyond 8 bits", 31, 19,
       [](auto r, auto c) { return suite_test::hashed_noise(r, c, 2) - 500000; }},
      {"fractional values", 21, 16,
       [](auto r, auto c) { return std::sin(r * 0.7) * std::cos(c * 0.45) * 3.3; }},
      {"isolated pixels", 31, 33, [](auto r, auto c) { return r % 2 == 0 && c % 2 == 0 ? 200.0 : 10.0; }},
      {"checkerboard, one object by corners", 12, 15, [](auto r, auto c) { return (r + c) % 2 ? 1.0 : 0.0; }},
      {"blobs", 40, 44,
       [](auto r, auto c) { return std::fmod(suite_test::hashed_noise(r / 4, c / 5, 3), 3) + (r * c) % 2; }},
      {"long row", 1, 203, [](auto, auto c) { return std::fmod(suite_test::hashed_noise(0, c, 4), 5); }},
      {"long column", 203, 1, [](auto r, auto) { return std::fmod(suite_test::hashed_noise(r, 0, 5), 5); }},
      {"two rows", 2, 150, [](auto r, auto c) { return std::fmod(suite_test::hashed_noise(r, c, 6), 9); }},
      {"a NaN pixel", 9, 8,
       [nan](auto r, auto c) {
         return r == 4 && c == 4 ? nan : std::fmod(suite_test::hashed_noise(r, c, 7), 4);
       }},
      // Random foreground at several densities: labels that meet late and merge.
      {"sparse random", 60, 70,
       [](auto r, auto c) { return std::fmod(suite_test::hashed_noise(r, c, 8), 10) < 2 ? 1.0 : 0.0; }},
      {"half random", 61, 69,
       [](auto r, auto c) { return std::fmod(suite_test::hashed_noise(r, c, 9), 20) < 9 ? 1.0 : 0.0; }},
      {"dense random", 59, 71,
       [](auto r, auto c) { return std::fmod(suite_test::hashed_noise(r, c, 10), 10) < 6 ? 1.0 : 0.0; }},
      // Teeth that join only at the bottom row, and a spiral.
      {"comb", 20, 31, [](auto r, auto c) { return c % 2 == 0 || r == 19 ? 1.0 : 0.0; }},
      {"spiral", 21, 21,
       [](auto r, auto c) {
         // d is the distance to the nearest border, so even d gives concentric square rings. The
         // cell at row d + 1, column d is flipped: on an even ring it opens a gap, on an odd one
         // it bridges the neighbouring rings. Cell (2, 1), for example, joins ring 0 to ring 2.
         const int d = std::min({int(r), int(c), 20 - int(r), 20 - int(c)});
         return (d % 2 == 0) != (int(r) == d + 1 && int(c) == d) ? 1.0 : 0.0;
       }},
      {"constant", 6, 7, [](auto, auto) { return 42.0; }},
      {"all zero", 5, 5, [](auto, auto) { return 0.0; }},
  };
  return cases;
}

TEST(OtsuThreshold, MatchesTheProcedureAsWritten) {
  for (const Case& c : varied_images()) {
    ImageMatrix image;
    make_grey(image, c.rows, c.cols, c.pixel);
    const double fast = image.otsu_threshold(), literal = literal_otsu_threshold(image);
    EXPECT_TRUE(same_double(fast, literal)) << c.what << ": " << fast << " vs " << literal;
  }
  ImageMatrix photo;
  photograph().load_grey(photo);
  EXPECT_EQ(photo.otsu_threshold(), literal_otsu_threshold(photo));
}

TEST(OtsuThreshold, HandComputedCases) {
  ImageMatrix constant, two_levels, three_levels;
  make_grey(constant, 2, 3, [](auto, auto) { return 7.0; });
  EXPECT_EQ(constant.otsu_threshold(), 7.0);  // all in bin 0, every omega 1, k* = 0
  // Equal halves at 0 and 10: every candidate scores alike, the first wins.
  make_grey(two_levels, 2, 2, {0, 10, 0, 10});
  EXPECT_EQ(two_levels.otsu_threshold(), 0.0);
  // 0, 0, 0, 1023: bins 0 and 1023; k* = 0 again, threshold lo.
  make_grey(three_levels, 1, 4, {0, 0, 0, 1023});
  EXPECT_EQ(three_levels.otsu_threshold(), 0.0);
  // Levels 0, 1, 2, 3 each once over [0, 3]: bins 0, 341, 682, 1023; the
  // split between 1 and 2 (k = 341 .. 681) is best, its first k is 341.
  ImageMatrix ramp;
  // With shares of 1/4 each, a split after bin 0 scores 127.875² / 0.1875 = 87210.75, and one
  // after bin 341 scores 170.5² / 0.25 = 116281.
  make_grey(ramp, 1, 4, {0, 1, 2, 3});
  EXPECT_EQ(ramp.otsu_threshold(), 341 / 1023.0 * 3);
}

// Exact equality is possible although the reference scans once per label: sums of pixel
// coordinates are whole numbers that a double holds exactly at these sizes, so the order of adding
// them does not matter.
TEST(ObjectFeatures, MatchesTheProcedureAsWrittenBitForBit) {
  for (const Case& c : varied_images()) {
    ImageMatrix image;
    make_grey(image, c.rows, c.cols, c.pixel);
    image._is_pix_writeable = false;
    expect_identical(ObjectFeatures().calculate(image), literal_object_features(image), c.what);
  }
}

TEST(ObjectFeatures, MatchesTheProcedureOnPhotographCropsAndASpectrum) {
  for (const auto& [row0, col0] : {std::array<int, 2>{0, 0}, {200, 150}, {380, 400}}) {
    ImageMatrix crop;
    photograph().crop(row0, col0, 61, 47).load_grey(crop);
    crop._is_pix_writeable = false;
    expect_identical(ObjectFeatures().calculate(crop), literal_object_features(crop),
                     "crop at " + std::to_string(row0));
  }
  ImageMatrix crop, spectrum;
  photograph().crop(256, 256, 40, 52).load_grey(crop);
  FourierTransform().execute(crop, spectrum);
  expect_identical(ObjectFeatures().calculate(spectrum), literal_object_features(spectrum), "spectrum");
}

// Through the entry point under both keys, after the Fourier transform.
TEST(ObjectFeatures, EntryPointKeysAndTransformChain) {
  const HostPhotograph crop = photograph().crop(120, 60, 29, 37);
  ImageMatrix image, spectrum, inverted;
  crop.load_grey(image);
  FourierTransform().execute(image, spectrum);
  const RunningStats& s = spectrum.current_stats();
  // The order of operations matters for exact comparison: with max = 1e16, min = 1 and v = 1e16,
  // (max - v) + min is 1, but max + min - v is 0 in doubles. Building this from the spectrum also
  // requires the entry point to transform first and invert afterwards.
  make_grey(inverted, spectrum.height, spectrum.width,
            [&](auto r, auto c) { return (s.max - spectrum.grey_plane(r, c)) + s.min; });
  for (const auto& [key, expected] :
       {std::pair<const char*, std::vector<double>>{"Object Features", literal_object_features(spectrum)},
        {"Inverse Object Features", literal_object_features(inverted)}}) {
    // One element more than the 34 features, prefilled with -1, so that a write past the end shows
    // up in out[34].
    std::vector<double> out(35, -1.0);
    compute_features(crop.grey.data(), crop.rows, crop.cols, key, "Fourier Transform", "Empty Transform",
                     out.data(), 0);
    expect_identical(std::vector<double>(out.begin(), out.begin() + 34), expected, key);
    EXPECT_EQ(out[34], -1.0) << key;
  }
}

TEST(ObjectFeatures, ImagesWithoutObjects) {
  for (const auto& [rows, cols, value] :
       {std::array<double, 3>{0, 0, 0}, {0, 4, 0}, {3, 0, 0}, {5, 6, 3.5}, {4, 4, 0}, {1, 1, -2}}) {
    ImageMatrix image;
    // A constant image has its own value as threshold and nothing above it; the sizes with a zero
    // side have no pixels at all.
    make_grey(image, static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols),
              [v = value](auto, auto) { return v; });
    expect_identical(ObjectFeatures().calculate(image), std::vector<double>(34, 0.0),
                     std::to_string(rows) + " x " + std::to_string(cols));
  }
}

TEST(ObjectFeatures, SquareRingAndDiagonalByHand) {
  ImageMatrix square, ring, diagonal;
  // The empty margin puts all four corners of the square inside 2 by 2 windows. Pushed into the
  // upper left corner of the image, the square would keep just one of them, and 1 / 4 truncates to
  // 0.
  make_picture(square, {"......", ".###..", ".###..", ".###..", "......"});
  const std::vector<double> s = ObjectFeatures().calculate(square);
  EXPECT_EQ(s[17], 1);  // one object
  EXPECT_EQ(s[10], 9);  // its area
  EXPECT_EQ(s[13], 9);
  EXPECT_EQ(s[15], 3);  // foreground centroid x = mean of columns 2, 3, 4
  EXPECT_EQ(s[16], 3);
  EXPECT_EQ(s[28], 0);  // its centroid is the foreground centroid
  EXPECT_EQ(s[18], 1);  // a single distance counts into bin 0
  EXPECT_EQ(s[33], 1);  // (Q1 - Q3) / 4 = (4 - 0) / 4

  make_picture(ring, {".....", ".###.", ".#.#.", ".###.", "....."});
  const std::vector<double> r = ObjectFeatures().calculate(ring);
  EXPECT_EQ(r[17], 1);
  EXPECT_EQ(r[10], 8);
  EXPECT_EQ(r[33], 0);  // four outer corners, four inner ones

  make_picture(diagonal, {"#..", ".#.", "..."});
  const std::vector<double> d = ObjectFeatures().calculate(diagonal);
  EXPECT_EQ(d[17], 1);  // corners touch: one object
  EXPECT_EQ(d[10], 2);
  EXPECT_EQ(d[33], 0);  // the diagonal window counts for nothing: (3 - 0) / 4 truncates to 0
}

TEST(ObjectFeatures, ThreeObjectsOfAreasFiveFiveTen) {
  ImageMatrix image;
  // The empty rows keep the strips apart, since even a diagonal contact would merge them.
  make_picture(image, {
                          "#####.....",
                          "..........",
                          "#####.....",
                          "..........",
                          "##########",
                      });
  const std::vector<double> v = ObjectFeatures().calculate(image);
  EXPECT_EQ(v[17], 3);
  EXPECT_EQ(v[13], 5);  // smallest
  EXPECT_EQ(v[10], 10);
  EXPECT_EQ(v[11], 20.0 / 3);
  EXPECT_EQ(v[12], 5);  // element 1 of 5, 5, 10
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[9], 1);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(v[i], 0) << i;
  // The variance is (2 * (5/3)² + (10/3)²) / 2 = 25/3. It is summed from a rounded mean, hence a
  // tolerance instead of equality.
  EXPECT_TRUE(suite_test::close_to(v[14], 25.0 / 3, 1e-15, 1e-12));
}

// A single object as large as the image, filled without recursion, and as
// many one-pixel objects as fit.
TEST(ObjectFeatures, ImageSizedObjectAndIsolatedPixels) {
  ImageMatrix large;
  make_grey(large, 1200, 1100, [](auto r, auto c) { return r == 0 || c == 1099 ? 0.0 : 1.0; });
  const std::vector<double> v = ObjectFeatures().calculate(large);
  EXPECT_EQ(v[17], 1);
  EXPECT_EQ(v[10], 1199.0 * 1099);
  EXPECT_EQ(v[15], 550);  // mean of columns 1 .. 1099
  EXPECT_EQ(v[16], 601);  // mean of rows 2 .. 1200
  EXPECT_EQ(v[33], 0);    // only the corner away from the image border has a one-pixel window

  // Only hand-computed values are used here: the reference would scan 262144 pixels once for each
  // of the 65536 objects.
  ImageMatrix grid;
  make_grey(grid, 512, 512, [](auto r, auto c) { return r % 2 == 0 && c % 2 == 0 ? 1.0 : 0.0; });
  const std::vector<double> g = ObjectFeatures().calculate(grid);
  EXPECT_EQ(g[17], 65536);
  EXPECT_EQ(g[10], 1);
  EXPECT_EQ(g[14], 0);
  EXPECT_EQ(g[15], 256);            // mean of the odd columns 1 .. 511
  EXPECT_EQ(g[33], 511 * 511 / 4);  // every window holds exactly one pixel
}

TEST(InverseObjectFeatures, AreTheObjectFeaturesOfTheInvertedDuplicate) {
  for (const Case& c : varied_images()) {
    ImageMatrix image, inverted;
    make_grey(image, c.rows, c.cols, c.pixel);
    image._is_pix_writeable = false;
    // A copy of the pixels, to show later that calculate leaves its input unchanged although it
    // works on inverted values.
    const std::vector<double> before(image.grey_plane.data(),
                                     image.grey_plane.data() + image.grey_plane.size());
    // (max - v) + min, which is not always max + min - v.
    const RunningStats& s = image.current_stats();
    make_grey(inverted, c.rows, c.cols,
              [&](auto r, auto col) { return (s.max - image.grey_plane(r, col)) + s.min; });
    expect_identical(InverseObjectFeatures().calculate(image), literal_object_features(inverted), c.what);
    const std::vector<double> after(image.grey_plane.data(),
                                    image.grey_plane.data() + image.grey_plane.size());
    // Plain == would report a difference for an unchanged NaN pixel.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin(), same_double)) << c.what;
  }
  ImageMatrix photo;
  photograph().crop(300, 100, 50, 45).load_grey(photo);
  // A second route to the same result: invert a copy with the image model's own operation, then
  // take the ordinary object features.
  ImageMatrix duplicate;
  duplicate.copy_metadata(photo);
  duplicate.copy(photo);
  duplicate.invert_intensity();
  expect_identical(InverseObjectFeatures().calculate(photo), ObjectFeatures().calculate(duplicate), "crop");
}

}  // namespace
