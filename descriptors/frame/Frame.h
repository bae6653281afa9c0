// The image handed to every descriptor: colour, grey and mask records of
// one size, filled from the host's integer buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/MomVop.h"

class Frame {
 public:
  int width = 0;
  int height = 0;
  std::unique_ptr<MomVop> image;  // Y, U, V
  std::unique_ptr<MomVop> gray;   // Y
  std::unique_ptr<MomVop> mask;   // alpha

  // Gives every slot a record of width x height, keeping (uncleared) a record
  // that already has that size. Raises suite::bad_allocation when a record
  // cannot be allocated.
  void allocate(int width, int height);

  // The image and grey records read the mask's alpha plane for the length of
  // one extraction; releaseBorrowedMask() ends that.
  void lendMaskToImages();
  void releaseBorrowedMask();
};

// Pixel count of a host image, raising suite::bad_allocation for negative
// sizes and for sizes whose byte count of `bytesPerPixel` per pixel cannot be
// expressed in 64 bits.
std::size_t checkedPixelCount(int rows, int cols, int bytesPerPixel);

// Low bytes of a host colour buffer into V (red), Y (green), U (blue).
void MatrixXrgb2momvop(const std::int32_t* colorBuffer, int rows, int cols, MomVop& image);

// Low bytes of a host grey buffer into Y.
void MatrixXd2momvop(const std::int32_t* greyBuffer, int rows, int cols, MomVop& gray);

// Alpha 255 where the host mask is non-zero, else 0.
void importMask(const std::int32_t* maskBuffer, int rows, int cols, MomVop& mask);

// Every alpha sample 255: the whole image takes part.
void fillMask(MomVop& mask);

// A frame of rows x cols filled from a host colour buffer (image record) or
// grey buffer (grey record).
std::unique_ptr<Frame> frameFromColorBuffer(const std::int32_t* colorBuffer, int rows, int cols);
std::unique_ptr<Frame> frameFromGreyBuffer(const std::int32_t* greyBuffer, int rows, int cols);
