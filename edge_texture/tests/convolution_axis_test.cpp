#include <gtest/gtest.h>

#include "ConvolutionAxis.h"

namespace {

TEST(ConvolutionAxis, TransformsOtherLengthsAtTheNextFastLength) {
  struct Case {
    int image;
    int kernel;
    int transform;
  };
  const Case cases[] = {
      {512, 81, 512},    // a power of two stays
      {2048, 81, 2048},  //
      {768, 81, 768},    // 3 2^8
      {960, 81, 960},    // 15 2^6
      {1000, 81, 1280},  // 5^3 2^3 is slower than 5 2^8 >= 1000 + 80
      {90, 81, 192},     // 2 3^2 5: 3 2^6 >= 170
      {601, 81, 768},    // prime
      {473, 81, 640},    // 11 43
      {559, 81, 640},    // 13 43, exactly 559 + 80 + 1
      {1411, 81, 1536},  // 17 83
      {83, 81, 192},     // prime, barely longer than the kernel
      {17, 17, 40},      // shorter than the kernel: it folds onto 17 taps, 17 + 16 <= 5 2^3
      {7, 7, 15},        //
      {1, 1, 1},         //
      {3, 3, 3},         //
  };
  for (const Case& c : cases) {
    const dunlin::ConvolutionAxis axis = dunlin::convolutionAxis(c.image, 81);
    EXPECT_EQ(axis.image, c.image);
    EXPECT_EQ(axis.kernel, c.kernel) << c.image;
    EXPECT_EQ(axis.transform, c.transform) << c.image;
    EXPECT_EQ(axis.foldedCount(), c.transform == c.image ? 0 : c.kernel - 1) << c.image;
  }
}

}  // namespace
