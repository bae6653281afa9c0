/*
 * Turns host integer buffers into frames of three equally sized records. The two frameFrom
 * functions check the size, allocate all records and fill just one, so the mask has to be filled
 * separately through importMask or fillMask. Lending then lets the image and grey records read the
 * mask's alpha until it is released. The buffer conversions check the record's size before they
 * write samples.
 */
#include "frame/Frame.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "suite/host_call.hpp"

namespace {

// Describes one record of a frame: the member that owns it, the planes to request from initVop and
// the text for stderr on failure. The member pointer lets allocate() treat the three records in
// one loop.
struct FrameSlot {
  std::unique_ptr<MomVop> Frame::*record;
  unsigned channels;
  const char* failure;
};

constexpr FrameSlot kFrameSlots[] = {
    {&Frame::image, Y_CH | U_CH | V_CH, "Error: Frame :: allocate() - image - memory allocation failed!"},
    {&Frame::gray, Y_CH, "Error: Frame :: allocate() - gray - memory allocation failed!"},
    {&Frame::mask, A_CH, "Error: Frame :: allocate() - mask - memory allocation failed!"},
};

bool hasSize(const MomVop* vop, int width, int height) {
  return vop && vop->width == width && vop->height == height;
}

// The conversions index the planes with the host's rows and cols; a record of
// another size or without its planes is a frame this library never builds.
void requirePlanes(const MomVop& vop, int rows, int cols, bool ok, const char* message) {
  // Width pairs with cols and height with rows: a buffer of 2 rows and 3 columns needs a record 3
  // wide and 2 high.
  if (!ok || vop.width != cols || vop.height != rows) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    throw suite::internal_error(message);
  }
}

// Keeps the value modulo 256 instead of clamping it: 300 becomes 44 and -1 becomes 255.
std::uint8_t lowByte(std::int32_t value) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
}

}  // namespace

void Frame::allocate(int newWidth, int newHeight) {
  for (const FrameSlot& slot : kFrameSlots) {
    std::unique_ptr<MomVop>& record = this->*slot.record;
    if (hasSize(record.get(), newWidth, newHeight)) continue;
    // The old record is freed before the new one is requested, so the two do not occupy memory
    // together. If the request fails, the slot stays empty.
    record.reset();
    record = initVop(newWidth, newHeight, slot.channels);
    if (!record) {
      std::fputs(slot.failure, stderr);
      std::fputc('\n', stderr);
      // Carrying on with an empty slot would hand the descriptor no image
      // and report an empty result as a success.
      suite::throw_bad_allocation();
    }
  }
  // Reached only when all slots succeeded. After an exception the records can differ in size while
  // these fields hold the old one; a later call compares the records themselves, not these fields.
  width = newWidth;
  height = newHeight;
}

// The mask keeps ownership of the plane, so it must not be replaced or resized between lending and
// releasing.
void Frame::lendMaskToImages() {
  const MomPlane* alpha = mask ? mask->alpha() : nullptr;
  if (image) image->borrowAlpha(alpha);
  if (gray) gray->borrowAlpha(alpha);
}

void Frame::releaseBorrowedMask() {
  if (image) image->clearBorrowedAlpha();
  if (gray) gray->clearBorrowedAlpha();
}

std::size_t checkedPixelCount(int rows, int cols, int bytesPerPixel) {
  // Negative sizes must go before the casts below, which would turn -1 into a huge unsigned
  // number. The product of two non-negative ints fits in 64 bits.
  if (rows < 0 || cols < 0) suite::throw_bad_allocation();
  const std::uint64_t n = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
  // Dividing the limit avoids the overflow that multiplying n could cause; bytesPerPixel must be
  // positive.
  if (n > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(bytesPerPixel)) {
    suite::throw_bad_allocation();
  }
  // Matters where size_t is narrower than 64 bits: 65536 x 65536 pixels do not fit in 32.
  if (n > std::numeric_limits<std::size_t>::max()) suite::throw_bad_allocation();
  return static_cast<std::size_t>(n);
}

void MatrixXrgb2momvop(const std::int32_t* colorBuffer, int rows, int cols, MomVop& image) {
  requirePlanes(image, rows, cols, image.y_chan && image.u_chan && image.v_chan,
                "MatrixXrgb2momvop:Input and output images should have 3 channel(s)");
  std::uint8_t* red = image.v_chan->data();
  std::uint8_t* green = image.y_chan->data();
  std::uint8_t* blue = image.u_chan->data();
  const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  // The host buffer is interleaved by pixel, row after row if the planes are: pixel 2 is read from
  // elements 6, 7 and 8.
  for (std::size_t i = 0; i < n; ++i) {
    red[i] = lowByte(colorBuffer[3 * i]);
    green[i] = lowByte(colorBuffer[3 * i + 1]);
    blue[i] = lowByte(colorBuffer[3 * i + 2]);
  }
}

void MatrixXd2momvop(const std::int32_t* greyBuffer, int rows, int cols, MomVop& gray) {
  requirePlanes(gray, rows, cols, static_cast<bool>(gray.y_chan),
                "MatrixXd2momvop:Input and output images should have 1 channel(s)");
  std::uint8_t* y = gray.y_chan->data();
  const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  for (std::size_t i = 0; i < n; ++i) y[i] = lowByte(greyBuffer[i]);
}

void importMask(const std::int32_t* maskBuffer, int rows, int cols, MomVop& mask) {
  if (!mask.a_chan) {
    // Sized from the record in int: a 16-bit size would truncate wide masks
    // and the import below would write past the plane.
    mask.a_chan = allocatePlane(mask.width, mask.height);
    std::fputs("\nWarning: alpha channel does not exist! Allocated.\n", stderr);
  }
  requirePlanes(mask, rows, cols, true, "importMask: mask and image sizes differ");
  std::uint8_t* alpha = mask.a_chan->data();
  const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  // Tests the whole integer, not its low byte, so a mask value of 256 still selects the pixel.
  for (std::size_t i = 0; i < n; ++i) alpha[i] = maskBuffer[i] != 0 ? 255 : 0;
}

// Unlike importMask, this does not create a missing plane; it warns and leaves the record as it
// was.
void fillMask(MomVop& mask) {
  if (!mask.a_chan) {
    std::fputs("\nWarning: alpha channel does not exist!\n", stderr);
    return;
  }
  std::memset(mask.a_chan->data(), 255, mask.a_chan->size());
}

namespace {

std::unique_ptr<Frame> allocatedFrame(int rows, int cols) {
  std::unique_ptr<Frame> frame(new (std::nothrow) Frame);
  if (!frame) suite::throw_bad_allocation();
  // allocate() takes the width first, hence cols before rows.
  frame->allocate(cols, rows);
  return frame;
}

}  // namespace

std::unique_ptr<Frame> frameFromColorBuffer(const std::int32_t* colorBuffer, int rows, int cols) {
  // Called for its exceptions alone; it must run before the allocation so that impossible sizes do
  // not reach initVop.
  checkedPixelCount(rows, cols, 3);
  std::unique_ptr<Frame> frame = allocatedFrame(rows, cols);
  MatrixXrgb2momvop(colorBuffer, rows, cols, *frame->image);
  return frame;
}

std::unique_ptr<Frame> frameFromGreyBuffer(const std::int32_t* greyBuffer, int rows, int cols) {
  checkedPixelCount(rows, cols, 1);
  std::unique_ptr<Frame> frame = allocatedFrame(rows, cols);
  MatrixXd2momvop(greyBuffer, rows, cols, *frame->gray);
  return frame;
}
