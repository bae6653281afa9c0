/*
 * Checks how host buffers of 32-bit integers become the byte planes of a Frame, and how its image,
 * grey and mask records are allocated, reused and refused. Import allocates the records first and
 * then copies, so impossible sizes fail before the buffer is touched. The mask tests follow the
 * alpha plane, which the mask record owns and the other two records can only borrow.
 */
#include "frame/Frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>

#include "suite/host_call.hpp"
#include "test_images.h"

// Huge allocations must come back as failures, not end the test under ASan.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using kestrel_test::colorBuffer;
using kestrel_test::Rgb;

TEST(FrameImport, ColourPlanesHoldRedGreenBlueRowAfterRow) {
  // 2 x 3 image; pixel (r, c) = (10 r + c, 100 + 10 r + c, 200 + 10 r + c).
  const auto buffer = colorBuffer(2, 3, [](int r, int c) {
    return Rgb{10 * r + c, 100 + 10 * r + c, 200 + 10 * r + c};
  });
  const auto frame = frameFromColorBuffer(buffer.data(), 2, 3);
  ASSERT_EQ(frame->width, 3);
  ASSERT_EQ(frame->height, 2);
  const MomVop& image = *frame->image;
  // Red is stored in v_chan, green in y_chan and blue in u_chan; this order follows the triple.
  for (const MomPlane* plane : {image.v_chan.get(), image.y_chan.get(), image.u_chan.get()}) {
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->width, 3);
    EXPECT_EQ(plane->height, 2);
    EXPECT_EQ(plane->type, UCHAR_TYPE);
  }
  // The colour record has no alpha plane of its own; it only sees one while the mask is lent.
  EXPECT_EQ(image.a_chan, nullptr);
  const int expectedRed[6] = {0, 1, 2, 10, 11, 12};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(image.v_chan->data()[i], expectedRed[i]) << i;
    EXPECT_EQ(image.y_chan->data()[i], 100 + expectedRed[i]) << i;
    EXPECT_EQ(image.u_chan->data()[i], 200 + expectedRed[i]) << i;
  }
  // The other records are there, empty of content.
  ASSERT_TRUE(frame->gray && frame->gray->y_chan && !frame->gray->u_chan);
  ASSERT_TRUE(frame->mask && frame->mask->a_chan && !frame->mask->y_chan);
  EXPECT_EQ(frame->mask->a_chan->data()[5], 0);
}

TEST(FrameImport, OnlyTheLowByteOfEachIntegerIsUsed) {
  const auto buffer = colorBuffer(1, 2, [](int, int c) {
    // Modulo 256: 300 leaves 44, -1 leaves 255, 256 and -256 leave 0, and 511 leaves 255. Values
    // are cut, not clamped.
    return c == 0 ? Rgb{300, -1, 256} : Rgb{-256, 511, 0x12345678};
  });
  const auto frame = frameFromColorBuffer(buffer.data(), 1, 2);
  EXPECT_EQ(frame->image->v_chan->data()[0], 44);
  EXPECT_EQ(frame->image->y_chan->data()[0], 255);
  EXPECT_EQ(frame->image->u_chan->data()[0], 0);
  EXPECT_EQ(frame->image->v_chan->data()[1], 0);
  EXPECT_EQ(frame->image->y_chan->data()[1], 255);
  EXPECT_EQ(frame->image->u_chan->data()[1], 0x78);

  const std::int32_t grey[3] = {300, -1, 7};
  const auto greyFrame = frameFromGreyBuffer(grey, 1, 3);
  EXPECT_EQ(greyFrame->gray->y_chan->data()[0], 44);
  EXPECT_EQ(greyFrame->gray->y_chan->data()[1], 255);
  EXPECT_EQ(greyFrame->gray->y_chan->data()[2], 7);
}

TEST(FrameAllocate, KeepsRecordsOfTheRequestedSizeAndReplacesOthers) {
  Frame frame;
  frame.allocate(4, 2);
  // A marker that shows below whether the plane was kept or replaced.
  frame.image->y_chan->data()[3] = 9;
  const MomVop* kept = frame.image.get();
  frame.allocate(4, 2);
  EXPECT_EQ(frame.image.get(), kept);
  EXPECT_EQ(frame.image->y_chan->data()[3], 9);  // not cleared
  // 2 x 4 has the same 8 pixels as 4 x 2, so the records must be compared by width and height, not
  // by area.
  frame.allocate(2, 4);
  EXPECT_EQ(frame.width, 2);
  EXPECT_EQ(frame.height, 4);
  // The marker is gone: a newly allocated plane starts at zero.
  EXPECT_EQ(frame.image->y_chan->data()[3], 0);
}

TEST(FrameAllocate, EmptyImageGivesEmptyPlanes) {
  // With zero rows there is nothing to copy, so a null buffer is accepted.
  const auto frame = frameFromColorBuffer(nullptr, 0, 5);
  EXPECT_EQ(frame->image->y_chan->size(), 0u);
}

// Sizes the host buffers cannot have, and sizes no memory can hold, raise the
// documented allocation failure before anything is read.
TEST(FrameAllocate, ImpossibleSizesRaiseBadAllocation) {
  struct Case {
    int rows, cols;
  };
  const Case cases[] = {
      {-1, 10},            // negative rows
      {10, -1},            // negative cols
      {INT_MAX, INT_MAX},  // ~4.6e18 pixels: no memory holds the planes
  };
  for (const Case& c : cases) {
    try {
      frameFromColorBuffer(nullptr, c.rows, c.cols);
      ADD_FAILURE() << c.rows << " x " << c.cols << " did not throw";
    } catch (const suite::bad_allocation& e) {
      EXPECT_STREQ(e.what(), "bad allocation") << c.rows << " x " << c.cols;
    }
    // The grey import is caught as std::bad_alloc, so callers that know just the standard type can
    // handle the failure too.
    EXPECT_THROW(frameFromGreyBuffer(nullptr, c.rows, c.cols), std::bad_alloc);
  }
}

TEST(FrameConversions, RecordsWithoutTheirPlanesAreRefusedWithoutEndingTheProcess) {
  MomVop noPlanes;
  // The size matches the 1 x 1 buffer, which leaves the absent planes as the reason for the
  // refusal.
  noPlanes.width = 1;
  noPlanes.height = 1;
  const std::int32_t pixel[3] = {1, 2, 3};
  // The conversions report to stderr before they throw; the capture lets the test compare both
  // messages in call order.
  testing::internal::CaptureStderr();
  EXPECT_THROW(MatrixXrgb2momvop(pixel, 1, 1, noPlanes), suite::internal_error);
  EXPECT_THROW(MatrixXd2momvop(pixel, 1, 1, noPlanes), suite::internal_error);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "MatrixXrgb2momvop:Input and output images should have 3 channel(s)\n"
            "MatrixXd2momvop:Input and output images should have 1 channel(s)\n");
}

TEST(FrameMask, ImportMarksNonZeroValuesInsideAndFillMarksEverything) {
  Frame frame;
  frame.allocate(3, 1);
  // Any non-zero value counts as inside, negative ones included, and becomes 255 rather than its
  // low byte.
  const std::int32_t mask[3] = {0, 5, -7};
  importMask(mask, 1, 3, *frame.mask);
  EXPECT_EQ(frame.mask->a_chan->data()[0], 0);
  EXPECT_EQ(frame.mask->a_chan->data()[1], 255);
  EXPECT_EQ(frame.mask->a_chan->data()[2], 255);
  fillMask(*frame.mask);
  // Pixel 0 was outside after the import, so 255 here proves that the fill overwrote it.
  EXPECT_EQ(frame.mask->a_chan->data()[0], 255);

  // Borrowing shares the mask's plane; the borrower never releases it.
  frame.lendMaskToImages();
  EXPECT_EQ(frame.image->alpha(), frame.mask->a_chan.get());
  EXPECT_EQ(frame.gray->alpha(), frame.mask->a_chan.get());
  // Ends the loan by clearing the borrowed pointer; the plane stays with the mask.
  frame.releaseBorrowedMask();
  EXPECT_EQ(frame.image->alpha(), nullptr);
}

TEST(FrameMask, MissingAlphaPlaneIsAllocatedForImportAndReportedForFill) {
  MomVop mask;
  mask.width = 2;
  mask.height = 1;
  testing::internal::CaptureStderr();
  // Has to run before the import, which creates the missing plane. The fill only warns and leaves
  // the mask without one, hence the second warning, the one ending in "Allocated."
  fillMask(mask);
  const std::int32_t values[2] = {1, 0};
  importMask(values, 1, 2, mask);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "\nWarning: alpha channel does not exist!\n\nWarning: alpha channel does not exist! Allocated.\n");
  ASSERT_TRUE(mask.a_chan);
  EXPECT_EQ(mask.a_chan->data()[0], 255);
  EXPECT_EQ(mask.a_chan->data()[1], 0);
}

}  // namespace
