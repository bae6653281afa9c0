// Both descriptors of the suite's sample photograph (512 x 512) and of a
// crop of it with sizes that are neither powers of two nor square.
#include "suite_test/photograph.h"

#include <gtest/gtest.h>

#include <cmath>

#include "EdgeHistogram.h"
#include "HomogeneousTexture.h"
#include "reference_descriptors.h"
#include "suite_test/host_images.h"
#include "suite_test/tolerance.h"

namespace {

using suite_test::GreyImage;

// The rectangle must lie inside the image, as the source index is not checked: a column too far
// right would silently read from the next row.
GreyImage crop(const GreyImage& image, int top, int left, int rows, int cols) {
  GreyImage out = suite_test::uniform_image(rows, cols, 0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) out.at(r, c) = image.pixels[(top + r) * image.cols + left + c];
  return out;
}

// Holds one photograph for the whole suite; the tests share it through photo_ and must not change
// it.
class Photograph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const suite_test::Photograph& p = suite_test::photograph();
    photo_ = new GreyImage{p.rows, p.cols, p.grey};
  }
  static void TearDownTestSuite() {
    delete photo_;
    photo_ = nullptr;
  }
  static GreyImage* photo_;
};
GreyImage* Photograph::photo_ = nullptr;

TEST_F(Photograph, BothDescriptorsMatchTheirPlainVersions) {
  // These stop the test before the crop is made, which needs at least 37 + 301 = 338 rows and 11 +
  // 455 = 466 columns.
  ASSERT_EQ(photo_->rows, 512);
  ASSERT_EQ(photo_->cols, 512);
  for (const GreyImage& image : {*photo_, crop(*photo_, 37, 11, 301, 455)}) {
    const dunlin::ColumnMajorMatrix matrix =
        dunlin::ColumnMajorMatrix::fromHostBuffer(image.pixels.data(), image.rows, image.cols);

    const dunlin::EdgeHistogram ehd = dunlin::computeEdgeHistogram(matrix);
    // The block size comes from the library itself, so this compares the scan and the counting,
    // not the choice of size.
    const std::vector<double> ehd_expected =
        dunlin_test::referenceHistogram(image, dunlin::edgeBlockSize(image.rows, image.cols));
    double edges = 0;
    for (int i = 0; i < 80; ++i) {
      // Exact equality also demands a block in each of the 16 parts of the image, since NaN would
      // not equal NaN.
      EXPECT_EQ(ehd[i], ehd_expected[i]) << image.rows << " x " << image.cols << " EHD " << i;
      edges += ehd[i];
    }
    // The five values of one part add up to at most 1, so the sum can reach 16. The bound rules
    // out two versions that agree on almost nothing but zeros.
    EXPECT_GT(edges, 1.0) << "a photograph has edges";

    const dunlin::HomogeneousTexture htd = dunlin::computeHomogeneousTexture(matrix);
    const std::vector<double> htd_expected = dunlin_test::referenceTexture(image);
    for (int i = 0; i < 48; ++i) {
      EXPECT_TRUE(suite_test::close_to(htd[i], htd_expected[i], 1e-12))
          << image.rows << " x " << image.cols << " HTD " << i;
    }
  }
}

}  // namespace
