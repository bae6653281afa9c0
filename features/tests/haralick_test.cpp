/*
 * Checks the texture statistics, the feature built on them and the eigenvalue procedures against
 * answers obtained another way. Generated byte images go both to texture_statistics and to
 * reference_statistics, a dense computation that shares no code with it apart from the TEXTURE
 * record and its index names, and the two records are compared one statistic at a time. Later
 * tests run whole images through HaralickTextures and check quantisation, the mean and range over
 * four directions, symmetry and the entry point. The last tests take matrices with known spectra
 * through balancing, Hessenberg reduction and the eigenvalue iteration, in that order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "Tasks.h"
#include "cmatrix.h"
#include "feature_entry.h"
#include "test_images.h"
#include "textures/HaralickTextures.h"
#include "textures/eigenvalues.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Matrix = std::vector<std::vector<double>>;

double ref_lg(double x) { return std::log10(x + 1e-9) / std::log10(2.0); }

// Eigenvalues of a symmetric matrix by cyclic Jacobi rotations.
std::vector<double> jacobi_eigenvalues(Matrix a) {
  const std::size_t n = a.size();
  // One sweep rotates each pair p < q once. A later rotation can refill an entry that an earlier
  // one cleared, hence the repetition; the cap ends the loop even if the threshold below is not
  // reached.
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
    // The threshold is absolute and applies to the sum of squares above the diagonal, which suits
    // matrices whose entries are of order one, such as S below.
    if (off < 1e-30) break;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) {
        // An entry that is already zero needs no rotation, and theta would divide by it.
        if (a[p][q] == 0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        // This is the smaller root of t^2 + 2*theta*t - 1 = 0, so |t| <= 1 and the rotation is at
        // most 45 degrees. For {{2, 1}, {1, 2}} theta is 0, t is 1 and c = s = 0.7071; the two
        // loops below then leave 1 and 3 on the diagonal and 0 beside it.
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        // Columns first, then rows: together they form J^T A J, which keeps the matrix symmetric
        // and its eigenvalues unchanged. Doing one half alone would break both. The old pair is
        // copied first because each new value needs both old ones.
        for (std::size_t k = 0; k < n; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
      }
  }
  // The eigenvalues come out in diagonal order, not sorted; the caller sorts them.
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = a[i][i];
  return d;
}

// The fourteen statistics straight from their definitions: a dense matrix,
// full scans, contrast by its triple sum, and the maximal correlation from
// the symmetric matrix D^-1/2 P Dy^-1 P^T D^-1/2, which is similar to Q.
TEXTURE reference_statistics(int d, int angle, const Bytes& g, std::uint32_t rows, std::uint32_t cols) {
  int tone[256];
  int Ng = 0;
  bool present[256] = {};
  for (std::uint8_t b : g) present[b] = true;
  // Tones are the ranks of the grey levels that occur, in ascending order. Bytes {0, 85, 170, 255}
  // get tones 0 to 3. Level 0 takes rank 0 when present although its pixels form no pairs, so it
  // shifts the other ranks up by one and leaves row and column 0 of P empty.
  for (int v = 0; v < 256; ++v) tone[v] = present[v] ? Ng++ : -1;

  Matrix P(Ng, std::vector<double>(Ng, 0.0));
  double R = 0;
  // Row and column offsets of the neighbour: (0, d) for 0 degrees, (d, -d) for 45, (d, 0) for 90
  // and (d, d) for 135. The last branch also takes any other angle, so callers must pass one of
  // these four.
  const int dr = angle == 0 ? 0 : d;
  const int dc = angle == 0 ? d : angle == 45 ? -d : angle == 90 ? 0 : d;
  for (int r = 0; r < int(rows); ++r)
    for (int c = 0; c < int(cols); ++c) {
      const int r2 = r + dr, c2 = c + dc;
      // With a positive d the neighbour never lies above the pixel, so no test for a negative row
      // is needed; the column can leave on either side.
      if (r2 >= int(rows) || c2 < 0 || c2 >= int(cols)) continue;
      const int a = g[r * cols + c], b = g[r2 * cols + c2];
      // Level 0 is background, and a pair that touches it is not counted at all, not even in R.
      if (!a || !b) continue;
      P[tone[a]][tone[b]] += 1;
      // Each pair is entered in both orders, which makes P symmetric and is why R grows by 2. Two
      // equal tones add 2 to one diagonal cell.
      P[tone[b]][tone[a]] += 1;
      R += 2;
    }
  // Without any pair R is 0 and P stays all zero, so the statistics below see an empty matrix
  // instead of NaN.
  for (auto& row : P)
    for (double& p : row) p = R ? p / R : 0.0;

  // Sums of two tones run from 0 to 2 * Ng - 2 and differences from 0 to Ng - 1, so both vectors
  // have room to spare.
  std::vector<double> px(Ng, 0.0), py(Ng, 0.0), psum(2 * Ng + 1, 0.0), pdiff(Ng + 1, 0.0);
  for (int i = 0; i < Ng; ++i)
    for (int j = 0; j < Ng; ++j) {
      px[i] += P[i][j];
      py[j] += P[i][j];
      psum[i + j] += P[i][j];
      pdiff[std::abs(i - j)] += P[i][j];
    }
  TEXTURE t{};
  double asm_ = 0, ij = 0, mu_i = 0, idm = 0, hxy = 0;
  for (int i = 0; i < Ng; ++i)
    for (int j = 0; j < Ng; ++j) {
      asm_ += P[i][j] * P[i][j];
      // Tones count from 0 here and in every moment below, so tone 0 adds nothing to the products
      // or the means.
      ij += (i * j) * P[i][j];
      mu_i += i * P[i][j];
      idm += P[i][j] / (1 + (i - j) * (i - j));
      hxy -= P[i][j] * ref_lg(P[i][j]);
    }
  double con = 0;
  // Gathers the cells by distance from the diagonal and weights each group by n^2 afterwards. The
  // order of summation affects the last bits, and the comparison at 1e-13 leaves little room for
  // that.
  for (int n = 0; n < Ng; ++n) {
    double s = 0;
    for (int i = 0; i < Ng; ++i)
      for (int j = 0; j < Ng; ++j)
        if (std::abs(i - j) == n) s += P[i][j];
    con += (n * n) * s;
  }
  // The moments of px alone are enough for the correlation: P is symmetric, so py has the same
  // mean and deviation.
  double mean = 0, sq = 0;
  for (int i = 0; i < Ng; ++i) {
    mean += i * px[i];
    sq += (i * i) * px[i];
  }
  const double sigma = std::sqrt(sq - mean * mean);
  double var = 0;
  for (int i = 0; i < Ng; ++i)
    for (int j = 0; j < Ng; ++j) var += (i - mu_i) * (i - mu_i) * P[i][j];
  double savg = 0, sent = 0, svar = 0;
  for (int k = 0; k <= 2 * Ng - 2; ++k) {
    savg += k * psum[k];
    sent -= psum[k] * ref_lg(psum[k]);
  }
  // The sum variance is taken about the sum entropy, not the sum average, so sent has to be
  // complete before this second loop starts.
  for (int k = 0; k <= 2 * Ng - 2; ++k) svar += (k - sent) * (k - sent) * psum[k];
  double d1 = 0, d2 = 0, dent = 0;
  for (int k = 0; k < Ng; ++k) {
    // The first and second moments of the tone difference; the difference variance is d2 - d1 *
    // d1.
    d1 += k * pdiff[k];
    d2 += (k * k) * pdiff[k];
    dent -= pdiff[k] * ref_lg(pdiff[k]);
  }
  double hx = 0, hy = 0, hxy1 = 0, hxy2 = 0;
  for (int i = 0; i < Ng; ++i) {
    hx -= px[i] * ref_lg(px[i]);
    hy -= py[i] * ref_lg(py[i]);
  }
  for (int i = 0; i < Ng; ++i)
    for (int j = 0; j < Ng; ++j) {
      // Both terms compare P with the product of its marginals: hxy1 weights the logarithm by the
      // joint probability, hxy2 by the product itself. They feed the two information correlations.
      hxy1 -= P[i][j] * ref_lg(px[i] * py[j]);
      hxy2 -= px[i] * py[j] * ref_lg(px[i] * py[j]);
    }
  double mcc = 0;
  // The coefficient needs a second eigenvalue, so with fewer than two tones it stays 0 and e[1] is
  // not read.
  if (Ng >= 2) {
    // S is symmetric, as jacobi_eigenvalues requires. Tones with a zero marginal, such as the
    // background, are skipped to avoid dividing by zero and leave zero rows, which add only zero
    // eigenvalues.
    Matrix S(Ng, std::vector<double>(Ng, 0.0));
    for (int i = 0; i < Ng; ++i)
      for (int j = 0; j < Ng; ++j)
        for (int k = 0; k < Ng; ++k)
          if (px[i] && px[j] && py[k]) S[i][j] += P[i][k] * P[j][k] / std::sqrt(px[i] * px[j]) / py[k];
    std::vector<double> e = jacobi_eigenvalues(S);
    // Sorting through reverse iterators gives descending order. When P has pairs, e[0] is 1 up to
    // rounding, whatever the image, so the information lies in e[1]. Rounding can push a zero
    // eigenvalue slightly below zero, which the test before the root catches.
    std::sort(e.rbegin(), e.rend());
    mcc = e[1] >= 0 ? std::sqrt(e[1]) : 0.0;
  }
  t[angular_second_moment] = asm_;
  t[contrast] = con;
  // Without spread the quotient is undefined and 1 is used instead. An empty P takes this branch,
  // and so does the information correlation below, which is why DegenerateImages expects exactly
  // two ones.
  t[correlation] = sigma * sigma == 0 ? 1.0 : (ij - mean * mean) / (sigma * sigma);
  t[sum_of_squares] = var;
  t[inverse_difference_moment] = idm;
  t[sum_average] = savg;
  t[sum_variance] = svar;
  t[sum_entropy] = sent;
  t[entropy] = hxy;
  t[difference_variance] = d2 - d1 * d1;
  t[difference_entropy] = dent;
  t[information_correlation_1] = std::max(hx, hy) == 0 ? 1.0 : (hxy - hxy1) / std::max(hx, hy);
  // The offset in ref_lg and rounding can leave hxy2 slightly below hxy; fabs keeps the root real
  // in that case.
  t[information_correlation_2] = std::sqrt(std::fabs(1 - std::exp(-2.0 * (hxy2 - hxy))));
  t[maximal_correlation_coefficient] = mcc;
  return t;
}

// Seeded noise multiplied by step to spread the levels over the byte range; level 0 stays 0 and so
// stays background. The cast keeps the low eight bits, so a product above 255 would wrap and could
// reorder the tones.
Bytes noise_bytes(std::uint32_t rows, std::uint32_t cols, std::uint32_t seed, int levels, int step) {
  const std::vector<std::int32_t> v = suite_test::noise_values(std::size_t{rows} * cols, seed, levels);
  Bytes b(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) b[i] = static_cast<std::uint8_t>(v[i] * step);
  return b;
}

// Smooth gradient with noise: many tones, co-occurrences near the diagonal.
Bytes photo_bytes(std::uint32_t rows, std::uint32_t cols) {
  // The seed is fixed, so equal dimensions give the same image on every call.
  const std::vector<std::int32_t> v = suite_test::noise_values(std::size_t{rows} * cols, 99, 24);
  Bytes b(v.size());
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c)
      b[r * cols + c] = static_cast<std::uint8_t>((r * 3 + c) % 200 + v[r * cols + c]);
  return b;
}

std::vector<double> haralick(const ImageMatrix& image) { return HaralickTextures().calculate(image); }

// Indexed by statistic number, the same index that a TEXTURE record takes, and used in failure
// messages.
const char* const statistic_names[] = {
    "ASM",         "contrast", "correlation",   "variance",     "IDM",  "sum avg", "sum variance",
    "sum entropy", "entropy",  "diff variance", "diff entropy", "IMC1", "IMC2",    "MCC"};

TEST(HaralickTextures, DirectionStatisticsMatchTheirDefinitions) {
  struct Case {
    const char* what;
    std::uint32_t rows, cols;
    Bytes grey;
  };
  // The cases differ in the number of tones and in shape. The single row has neighbours at 0
  // degrees but none at 45, 90 or 135, so it also covers an empty matrix.
  const std::vector<Case> cases = {
      {"12 levels with background", 20, 24, noise_bytes(20, 24, 3, 12, 20)},
      {"3 levels", 9, 7, noise_bytes(9, 7, 8, 3, 1)},
      {"photo-like, about 220 tones", 40, 48, photo_bytes(40, 48)},
      {"single row", 1, 30, noise_bytes(1, 30, 5, 6, 40)},
  };
  for (const Case& c : cases) {
    for (int angle : {0, 45, 90, 135}) {
      const std::optional<TEXTURE> got = texture_statistics(1, angle, c.grey.data(), c.rows, c.cols);
      // Stops here on a missing record, because the comparison below dereferences it.
      ASSERT_TRUE(got.has_value());
      const TEXTURE want = reference_statistics(1, angle, c.grey, c.rows, c.cols);
      for (int s = 0; s < texture_statistic_count; ++s) {
        // The first thirteen keep the defining order of summation; the
        // eigenvalue comes from a different method.
        const double rel = s == maximal_correlation_coefficient ? 1e-9 : 1e-13;
        EXPECT_TRUE(suite_test::close_to((*got)[s], want[s], rel, 1e-13))
            << c.what << ", angle " << angle << ", " << statistic_names[s];
      }
    }
  }
}

// At distance 2 the diagonal offsets become (2, -2) and (2, 2), so this catches a distance applied
// to one axis alone or fixed at 1.
TEST(HaralickTextures, DistanceTwoPairsFartherNeighbours) {
  const Bytes g = noise_bytes(15, 16, 21, 5, 50);
  for (int angle : {0, 45, 90, 135}) {
    const TEXTURE got = *texture_statistics(2, angle, g.data(), 15, 16);
    const TEXTURE want = reference_statistics(2, angle, g, 15, 16);
    for (int s = 0; s < texture_statistic_count; ++s)
      EXPECT_TRUE(suite_test::close_to(got[s], want[s], 1e-9, 1e-13))
          << "angle " << angle << ", " << statistic_names[s];
  }
}

// Multiplying by 100 keeps 0 as background and keeps the order of the levels, so each pixel keeps
// its tone: levels 0, 1, 2 become 0, 100, 200. The arithmetic is then identical, which allows
// exact equality.
TEST(HaralickTextures, TonesArePositionsNotLevels) {
  const Bytes small = noise_bytes(11, 13, 17, 3, 1);
  Bytes spread = small;
  for (std::uint8_t& b : spread) b = static_cast<std::uint8_t>(b * 100);
  for (int angle : {0, 45, 90, 135}) {
    const TEXTURE a = *texture_statistics(1, angle, small.data(), 11, 13);
    const TEXTURE b = *texture_statistics(1, angle, spread.data(), 11, 13);
    for (int s = 0; s < texture_statistic_count; ++s)
      EXPECT_EQ(a[s], b[s]) << angle << " " << statistic_names[s];
  }
}

TEST(HaralickTextures, UnsupportedAngleGivesNoRecord) {
  const Bytes g = noise_bytes(4, 4, 1, 4, 1);
  // Capture has to begin before the call that prints. The message is compared character by
  // character, newline included.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(texture_statistics(1, 30, g.data(), 4, 4).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot created co-occurence matrix for angle 30. Unsupported angle.\n");
}

// Output pairs (mean, range) in the order of the family's table, by statistic.
constexpr int output_statistic[14] = {0, 1, 2, 9, 10, 8, 11, 4, 13, 12, 5, 7, 6, 3};

TEST(HaralickTextures, QuantisesAndCombinesTheFourDirections) {
  // One row 0, 85, 170, 255: scale 1, the bytes are the values, and only the
  // 0 degree direction has pairs: (85, 170) and (170, 255); (0, 85) touches
  // the background.
  ImageMatrix image;
  // The range is 265 - 10 = 255, so quantising only subtracts 10.
  make_grey(image, 1, 4, {10, 95, 180, 265});
  const std::vector<double> v = haralick(image);
  ASSERT_EQ(v.size(), 28u);
  const Bytes bytes = {0, 85, 170, 255};
  const TEXTURE at0 = reference_statistics(1, 0, bytes, 1, 4);
  // In a single row, 90 degrees finds no neighbour. This empty record stands for the 45, 90 and
  // 135 degree directions alike.
  const TEXTURE empty = reference_statistics(1, 90, bytes, 1, 4);
  // By hand: two pairs in both orders fill four cells with 0.25, so ASM is 4 * 0.0625 = 0.25.
  // Every pair is one tone apart, so contrast is 1. The mean tone is 2 and the mean product 4, so
  // the covariance is 0.
  EXPECT_EQ(at0[angular_second_moment], 0.25);
  EXPECT_EQ(at0[contrast], 1.0);
  EXPECT_EQ(at0[correlation], 0.0);
  for (int k = 0; k < 14; ++k) {
    // Output pair k holds statistic s: its mean at v[2k] and its range at v[2k + 1]. For
    // correlation, 0 in one direction and 1 in the three empty ones give a mean of 0.75 and a
    // range of 1.
    const int s = output_statistic[k];
    const double hi = std::max(at0[s], empty[s]), lo = std::min(at0[s], empty[s]);
    EXPECT_TRUE(suite_test::close_to(v[2 * k], (at0[s] + 3 * empty[s]) * 0.25, 1e-12, 1e-14))
        << statistic_names[s] << " mean";
    EXPECT_TRUE(suite_test::close_to(v[2 * k + 1], hi - lo, 1e-12, 1e-14)) << statistic_names[s] << " range";
  }
}

// The ones at positions 4 and 12 are the means of correlation and IMC1, which are 1 for an empty
// matrix. All four directions agree, so every range is 0. An image without pixels must still
// return 28 values.
TEST(HaralickTextures, DegenerateImages) {
  // Constant: every pixel quantises to 0 (one tone); isolated pixels: no pair
  // without background. Both leave every matrix empty.
  const std::vector<double> expected_empty = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    std::uint32_t rows, cols;
    std::vector<double> pixels;
  };
  const std::vector<Case> cases = {
      {"constant", 3, 4, std::vector<double>(12, 7.0)},
      {"all zero", 2, 2, std::vector<double>(4, 0.0)},
      {"isolated pixels", 3, 5, {9, 0, 5, 0, 9, 0, 0, 0, 0, 0, 7, 0, 9, 0, 1}},
      {"no pixels", 0, 0, {}},
  };
  for (const Case& c : cases) {
    ImageMatrix image;
    make_grey(image, c.rows, c.cols,
              [&](std::uint32_t r, std::uint32_t col) { return c.pixels[r * c.cols + col]; });
    const std::vector<double> v = haralick(image);
    ASSERT_EQ(v.size(), 28u) << c.what;
    for (int i = 0; i < 28; ++i) EXPECT_EQ(v[i], expected_empty[i]) << c.what << " value " << i;
  }
}

TEST(HaralickTextures, UncountedPixelsQuantiseToBackground) {
  // NaN, infinite and beyond-float values are outside the statistics; their
  // quantised level is 0, as for a pixel at the minimum.
  const double nan = std::nan(""), inf = INFINITY;
  const std::uint32_t rows = 12, cols = 10;
  const Bytes g = noise_bytes(rows, cols, 77, 9, 25);
  auto value = [&](std::uint32_t r, std::uint32_t c) { return 3.0 + g[r * cols + c]; };
  ImageMatrix odd, plain;
  make_grey(odd, rows, cols, [&](std::uint32_t r, std::uint32_t c) {
    const std::uint32_t i = r * cols + c;
    // In each run of seven pixels one is NaN, one infinite and one, -1e300, lies outside the range
    // of float; the other four keep ordinary values.
    return i % 7 == 1 ? nan : i % 7 == 3 ? inf : i % 7 == 5 ? -1e300 : value(r, c);
  });
  RunningStats stats;
  // The statistics have to be fetched before plain is built, because its fill value is the minimum
  // of the counted pixels. Any lower fill would widen the range, change the scale and move every
  // other pixel to another level.
  odd.fetch_stats(stats);
  make_grey(plain, rows, cols, [&](std::uint32_t r, std::uint32_t c) {
    const std::uint32_t i = r * cols + c;
    return i % 7 == 1 || i % 7 == 3 || i % 7 == 5 ? stats.min : value(r, c);
  });
  const std::vector<double> a = haralick(odd), b = haralick(plain);
  for (int i = 0; i < 28; ++i) EXPECT_EQ(a[i], b[i]) << i;
}

// Transposing swaps the 0 and 90 degree directions and turns each 45 degree pair around, which a
// symmetric matrix does not notice. Mirroring swaps 45 and 135. Mean and range do not depend on
// the order of directions, but the sums run in another order, hence a tolerance instead of
// equality.
TEST(HaralickTextures, TransposeAndMirrorLeaveTheValuesUnchanged) {
  const std::uint32_t rows = 37, cols = 29;
  const Bytes g = photo_bytes(rows, cols);
  ImageMatrix image, transposed, mirrored;
  make_grey(image, rows, cols, [&](std::uint32_t r, std::uint32_t c) { return 0.5 * g[r * cols + c] - 3; });
  make_grey(transposed, cols, rows, [&](std::uint32_t r, std::uint32_t c) { return image.grey_plane(c, r); });
  make_grey(mirrored, rows, cols,
            [&](std::uint32_t r, std::uint32_t c) { return image.grey_plane(r, cols - 1 - c); });
  const std::vector<double> base = haralick(image), t = haralick(transposed), m = haralick(mirrored);
  for (int i = 0; i < 28; ++i) {
    EXPECT_TRUE(suite_test::close_to(t[i], base[i], 1e-9, 1e-12)) << "transposed, value " << i;
    EXPECT_TRUE(suite_test::close_to(m[i], base[i], 1e-9, 1e-12)) << "mirrored, value " << i;
  }
}

TEST(HaralickTextures, RegisteredAndReachableThroughTheEntryPoint) {
  // The registry knows the algorithm by the plural name, while the entry point takes the singular
  // "Haralick Texture" and must reject the plural with std::out_of_range.
  const FeatureAlgorithm* task = algorithm_registry().at("Haralick Textures");
  EXPECT_EQ(task->n_features, 28);
  const std::vector<std::int32_t> pixels = suite_test::noise_values(32 * 24, 4, 5000);
  ImageMatrix image;
  load_host_pixels(image, pixels.data(), 24, 32, 0);
  const std::vector<double> direct = task->calculate(image);
  // One slot more than the feature writes; the -7 in the last slot shows a write past the end.
  std::vector<double> out(29, -7.0);
  compute_features(pixels.data(), 24, 32, "Haralick Texture", "Empty Transform", "Empty Transform",
                   out.data(), 0);
  for (int i = 0; i < 28; ++i) EXPECT_EQ(out[i], direct[i]) << i;
  EXPECT_EQ(out[28], -7.0);
  EXPECT_NO_THROW(compute_features(pixels.data(), 24, 32, "Haralick Texture", "Fourier Transform",
                                   "Empty Transform", out.data(), 0));
  EXPECT_THROW(compute_features(pixels.data(), 24, 32, "Haralick Textures", "Empty Transform",
                                "Empty Transform", out.data(), 0),
               std::out_of_range);
}

// --- The eigenvalue procedures on matrices with known spectra.

std::vector<std::complex<double>> eigenvalues_of(SquareMatrix a, bool& converged) {
  // The matrix is taken by value, so these in-place steps leave the caller's copy alone. The
  // iteration expects Hessenberg form, so the reduction must come before it.
  balance_matrix(a);
  reduce_to_hessenberg(a);
  std::vector<double> re, im;
  converged = hessenberg_eigenvalues(a, re, im);
  std::vector<std::complex<double>> e;
  for (std::size_t i = 0; i < re.size(); ++i) e.emplace_back(re[i], im[i]);
  // Real parts are compared exactly, so a conjugate pair sorts as (1, -2), (1, 2) when both
  // members carry the same real part.
  std::sort(e.begin(), e.end(),
            [](auto x, auto y) { return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag(); });
  return e;
}

// The row count serves as the column count too, so every row must have at least that many entries.
SquareMatrix from_rows(const std::vector<std::vector<double>>& rows) {
  SquareMatrix a(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows.size(); ++c) a(r, c) = rows[r][c];
  return a;
}

TEST(Eigenvalues, KnownSpectra) {
  using C = std::complex<double>;
  struct Case {
    const char* what;
    std::vector<std::vector<double>> rows;
    std::vector<C> expected;  // ascending by real, then imaginary part
  };
  // Companion matrix of (x - 4)(x - 2)(x + 1)(x^2 - 2x + 5) = x^5 - 7x^4 + 17x^3 - 21x^2 - 6x + 40,
  // whose first row spans two orders of magnitude, so that pivoting and balancing have work.
  const std::vector<Case> cases = {
      {"companion, real and complex roots",
       {{7, -17, 21, 6, -40}, {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}},
       {C(-1, 0), C(1, -2), C(1, 2), C(2, 0), C(4, 0)}},
      {"cyclic shift: the standard shift stalls, the exceptional shifts move it",
       {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
       {C(-1, 0), C(0, -1), C(0, 1), C(1, 0)}},
      {"badly scaled", {{1, 1e8, 0}, {1e-8, 2, 1e8}, {0, 1e-8, 3}}, {}},
      {"zero", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {C(0, 0), C(0, 0), C(0, 0)}},
      {"one by one", {{-2.5}}, {C(-2.5, 0)}},
  };
  for (const Case& c : cases) {
    bool converged = false;
    const std::vector<C> e = eigenvalues_of(from_rows(c.rows), converged);
    ASSERT_TRUE(converged) << c.what;
    // An empty list means that the spectrum is not written down and two invariants are checked
    // instead: the trace 1 + 2 + 3 = 6 and the determinant 1 * (6 - 1) - 1e8 * (3e-8) = 2.
    if (c.expected.empty()) {
      // Trace and determinant are preserved by every similarity.
      double trace = 0;
      for (C x : e) trace += x.real();
      EXPECT_TRUE(suite_test::close_to(trace, 6.0, 1e-12, 1e-12)) << c.what;
      C det = 1;
      for (C x : e) det *= x;
      EXPECT_TRUE(suite_test::close_to(det.real(), 1 * (2 * 3 - 1) - 1 * 3, 1e-9, 1e-12)) << c.what;
      continue;
    }
    ASSERT_EQ(e.size(), c.expected.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
      EXPECT_TRUE(suite_test::close_to(e[i].real(), c.expected[i].real(), 1e-10, 1e-12))
          << c.what << " " << i;
      EXPECT_TRUE(suite_test::close_to(e[i].imag(), c.expected[i].imag(), 1e-10, 1e-12))
          << c.what << " " << i;
    }
  }
}

TEST(Eigenvalues, HessenbergReductionIsASimilarityWithZerosBelow) {
  SquareMatrix a(6);
  const std::vector<std::int32_t> v = suite_test::noise_values(36, 13, 100);
  double trace = 0;
  // Fills row by row, so i = 8 lands in a(1, 2).
  for (std::size_t i = 0; i < 36; ++i) a(i / 6, i % 6) = v[i] - 50.0;
  for (std::size_t i = 0; i < 6; ++i) trace += a(i, i);
  // Both traces must be taken before the reduction, which overwrites a. This one sums a(i, k) *
  // a(k, i), not squared entries, whose sum a general similarity may change.
  double frobenius_sq_trace = 0;  // trace(A^2) is also invariant
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t k = 0; k < 6; ++k) frobenius_sq_trace += a(i, k) * a(k, i);
  reduce_to_hessenberg(a);
  double t = 0, t2 = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    t += a(i, i);
    for (std::size_t k = 0; k < 6; ++k) t2 += a(i, k) * a(k, i);
    // Checks the entries below the first subdiagonal, for row 3 the columns 0 and 1. They must be
    // exactly zero, so the reduction may not leave its multipliers or rounding residue there.
    for (std::size_t j = 0; j + 1 < i; ++j) EXPECT_EQ(a(i, j), 0.0) << i << "," << j;
  }
  EXPECT_TRUE(suite_test::close_to(t, trace, 1e-12, 1e-12));
  EXPECT_TRUE(suite_test::close_to(t2, frobenius_sq_trace, 1e-12, 1e-12));
}

}  // namespace
