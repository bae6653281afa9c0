#include <gtest/gtest.h>

#include "ConvolutionAxis.h"

namespace {

TEST(ConvolutionAxis, TransformsLengthsWithLargePrimesLongerAtALengthThatFactorsWell) {
  struct Case {
    int image;
    int kernel;
    int transform;
  };
  const Case cases[] = {
      {512, 81, 512},    // lengths of 2, 3, 5 and 7 stay
      {2048, 81, 2048},  //
      {1000, 81, 1000},  // 2^3 5^3
      {90, 81, 90},      // 2 3^2 5
      {7, 7, 7},         //
      {1, 1, 1},         //
      {601, 81, 686},    // prime: 2 7^3 >= 601 + 80, well below 3 2^8
      {473, 81, 560},    // 11 43: 2^4 5 7 >= 553, well below 5 2^7
      {559, 81, 640},    // 13 43: 5 2^7 is also the first length of small primes
      {1411, 81, 1536},  // 17 83: 3 2^9 rather than 2^2 3 5^3 >= 1491, barely shorter
      {83, 81, 168},     // prime, barely longer than the kernel: 2^3 3 7 rather than 3 2^6
      {17, 17, 35},      // shorter than the kernel: it folds onto 17 taps, 17 + 16 <= 5 7
      {38, 38, 80},      // and onto 38, reaching 19 to either side: 38 + 38 <= 2^4 5
  };
  for (const Case& c : cases) {
    const dunlin::ConvolutionAxis axis = dunlin::convolutionAxis(c.image, 81);
    EXPECT_EQ(axis.image, c.image);
    EXPECT_EQ(axis.kernel, c.kernel) << c.image;
    EXPECT_EQ(axis.transform, c.transform) << c.image;
    EXPECT_EQ(axis.foldedPerSide(), c.transform == c.image ? 0 : c.kernel / 2) << c.image;
  }
}

TEST(ConvolutionLayout, RunsTheColumnPassesAlongTheAxisWithTheFasterLength) {
  struct Case {
    int image_rows, image_cols;
    int rows, rows_transform, cols, cols_transform;
    bool transposed;
  };
  const Case cases[] = {
      {512, 512, 512, 512, 512, 512, false},        // nothing to choose
      {2048, 1024, 2048, 2048, 1024, 1024, false},  //
      {1411, 1411, 1411, 1536, 1411, 1536, false},  // both axes at 3 2^9
      // 473 down the columns at 5 2^7, though longer than 560: the column
      // passes run twice per filter, the row pass once.
      {601, 473, 473, 640, 601, 686, true},
      {473, 601, 473, 640, 601, 686, false},
      {559, 597, 559, 640, 597, 686, false},    // already so
      {1000, 512, 512, 512, 1000, 1000, true},  // lengths that factor well stay
      {17, 17, 17, 40, 17, 35, false},          // 5 2^3 down the columns
  };
  for (const Case& c : cases) {
    const dunlin::ConvolutionLayout layout = dunlin::convolutionLayout(c.image_rows, c.image_cols, 81);
    EXPECT_EQ(layout.transposed, c.transposed) << c.image_rows << " x " << c.image_cols;
    EXPECT_EQ(layout.rows.image, c.rows) << c.image_rows << " x " << c.image_cols;
    EXPECT_EQ(layout.rows.transform, c.rows_transform) << c.image_rows << " x " << c.image_cols;
    EXPECT_EQ(layout.cols.image, c.cols) << c.image_rows << " x " << c.image_cols;
    EXPECT_EQ(layout.cols.transform, c.cols_transform) << c.image_rows << " x " << c.image_cols;
  }
}

}  // namespace
