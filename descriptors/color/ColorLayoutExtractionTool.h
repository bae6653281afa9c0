// Extraction of the colour layout descriptor from an image record.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "color/ColorLayoutDescriptor.h"
#include "frame/Frame.h"
#include "frame/MomVop.h"

namespace Tarn {

class ColorLayoutExtractionTool {
 public:
  // A descriptor constructed with (numberOfYCoeff, numberOfCCoeff); a
  // negative number raises suite::bad_allocation.
  ColorLayoutExtractionTool(int numberOfYCoeff, int numberOfCCoeff);
  virtual ~ColorLayoutExtractionTool();

  ColorLayoutDescriptor* GetDescriptor() { return m_Descriptor.get(); }
  std::unique_ptr<ColorLayoutDescriptor> TakeDescriptor() { return std::move(m_Descriptor); }

  // Fills the descriptor from the record's Y, U and V planes with the
  // coefficient numbers limited to 3 ... 64. 0 on success, -1 without a
  // descriptor or a record with Y, U and V planes.
  int extract(const MomVop* image, int numberOfYCoeff, int numberOfCCoeff);

 private:
  std::unique_ptr<ColorLayoutDescriptor> m_Descriptor;
};

// One 8 x 8 array per channel, block b at b = row * 8 + column.
using ColorLayoutBlocks = std::array<int, 64>;

struct ColorLayoutAverages {
  ColorLayoutBlocks y, cb, cr;
};

// Integer YCbCr averages of the 8 x 8 grid of blocks (0 for an empty block);
// an image narrower or lower than 8 pixels has its pixels repeated 8 times
// across or down first.
ColorLayoutAverages ColorLayoutBlockAverages(const MomVop& image);

// Rounded 2-D DCT of block averages, coefficient (v, u) at v * 8 + u.
ColorLayoutBlocks ColorLayoutDct(const ColorLayoutBlocks& averages);

// Codes of a luminance or chrominance DC coefficient and of an AC input
// (the Y AC coefficient already halved).
int QuantizeLayoutYDC(int dc);
int QuantizeLayoutCDC(int dc);
int QuantizeLayoutAC(int ac);

// Y codes, then Cb codes, then Cr codes of the frame's image record.
std::vector<int> ComputeColorLayout(const Frame& frame, int numberOfYCoeff, int numberOfCCoeff);

}  // namespace Tarn
