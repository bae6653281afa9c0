/*
 * Reduces an image of any size to a short list of small integer codes. extract() averages the
 * pixels into a grid of 64 blocks per channel, transforms each channel's grid, then walks the
 * coefficients in zigzag order and quantises them into the descriptor the tool owns. The DC
 * coefficient and the AC coefficients go through different quantisers, and luminance differs from
 * chrominance. The helper stages keep no state between calls; the descriptor is what persists,
 * until TakeDescriptor() gives it away. ComputeColorLayout() runs the whole path with a temporary
 * tool and joins the three code arrays.
 */
#include "color/ColorLayoutExtractionTool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "frame/ColorSpaceConversion.h"
#include "suite/host_call.hpp"

namespace Tarn {

namespace {

constexpr int kGrid = 8;  // blocks per side, DCT points
constexpr int kBlocks = kGrid * kGrid;
constexpr int kMinCoefficients = 3;
constexpr int kMaxCoefficients = 64;
// Just under one half, so that floor() takes an exact half down: 2.5 becomes 2.999999 and then 2.
constexpr double kDctRounding = 0.499999;
// The clamp limits keep AC codes within 0 ... 31: -256 ends as (-128 + 132) >> 3 = 0 and 239 as
// (123 + 132) >> 3 = 31.
constexpr int kMinAC = -256;
constexpr int kMaxAC = 239;
constexpr int kACBias = 132;

// Orthonormal 8-point DCT-II, C[u][x] = a(u) cos((2x + 1) u pi / 16), with
// the entries rounded to seven significant digits: the codes are defined by
// these rounded values, not by exact cosines.
constexpr double kDctBasis[kGrid][kGrid] = {
    {0.3535534, 0.3535534, 0.3535534, 0.3535534, 0.3535534, 0.3535534, 0.3535534, 0.3535534},
    {0.4903926, 0.4157348, 0.2777851, 0.09754516, -0.09754516, -0.2777851, -0.4157348, -0.4903926},
    {0.4619398, 0.1913417, -0.1913417, -0.4619398, -0.4619398, -0.1913417, 0.1913417, 0.4619398},
    {0.4157348, -0.09754516, -0.4903926, -0.2777851, 0.2777851, 0.4903926, 0.09754516, -0.4157348},
    {0.3535534, -0.3535534, -0.3535534, 0.3535534, 0.3535534, -0.3535534, -0.3535534, 0.3535534},
    {0.2777851, -0.4903926, 0.09754516, 0.4157348, -0.4157348, -0.09754516, 0.4903926, -0.2777851},
    {0.1913417, -0.4619398, 0.4619398, -0.1913417, -0.1913417, 0.4619398, -0.4619398, 0.1913417},
    {0.09754516, -0.2777851, 0.4157348, -0.4903926, 0.4903926, -0.4157348, 0.2777851, -0.09754516},
};

// Position (row * 8 + column, row = vertical frequency) of the k-th coefficient.
constexpr int kZigzag[kBlocks] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

bool hasColorPlanes(const MomVop& image) { return image.y_chan && image.u_chan && image.v_chan; }

// Block row (or column) of every row (or column) of the stretched image:
// floor(i / (extent * 0.125)).
std::vector<int> blockOfLine(int extent) {
  std::vector<int> block(static_cast<std::size_t>(extent));
  for (int i = 0; i < extent; ++i)
    block[static_cast<std::size_t>(i)] = static_cast<int>(i / (extent * 0.125));
  return block;
}

// Below 8 pixels every source line stands for 8 lines.
int repetitionOf(int extent) { return extent < kGrid ? kGrid : 1; }

// The zero test matters for an image with no pixels, where every block is empty.
int average(long long sum, long long count) { return count == 0 ? 0 : static_cast<int>(sum / count); }

}  // namespace

ColorLayoutAverages ColorLayoutBlockAverages(const MomVop& image) {
  // Each direction is stretched on its own. A width of 3 becomes 24 columns, 3 per block; block 2
  // then takes columns 6 and 7 from source column 0 and column 8 from source column 1, a 2 : 1
  // mix.
  const int repeatX = repetitionOf(image.width);
  const int repeatY = repetitionOf(image.height);
  const int width = image.width * repeatX;
  const int height = image.height * repeatY;
  const std::vector<int> blockColumn = blockOfLine(width);
  const std::vector<int> blockRow = blockOfLine(height);

  // Sums in 64 bits: a block of a large image holds far more than 2^31 / 255 pixels.
  long long sumY[kBlocks] = {}, sumCb[kBlocks] = {}, sumCr[kBlocks] = {}, count[kBlocks] = {};
  // The planes hold RGB despite their names: green in y_chan, blue in u_chan, red in v_chan.
  const std::uint8_t* red = image.v_chan->data();
  const std::uint8_t* green = image.y_chan->data();
  const std::uint8_t* blue = image.u_chan->data();
  for (int i = 0; i < height; ++i) {
    // Maps the stretched row back to its source row; the stride is the source width, not the
    // stretched one.
    const std::size_t row = static_cast<std::size_t>(i / repeatY) * static_cast<std::size_t>(image.width);
    for (int j = 0; j < width; ++j) {
      const std::size_t p = row + static_cast<std::size_t>(j / repeatX);
      const YCbCrColor c = RgbToYCbCr(red[p], green[p], blue[p]);
      const int b = blockRow[static_cast<std::size_t>(i)] * kGrid + blockColumn[static_cast<std::size_t>(j)];
      sumY[b] += c.y;
      sumCb[b] += c.cb;
      sumCr[b] += c.cr;
      ++count[b];
    }
  }

  ColorLayoutAverages averages{};
  for (int b = 0; b < kBlocks; ++b) {
    averages.y[static_cast<std::size_t>(b)] = average(sumY[b], count[b]);
    averages.cb[static_cast<std::size_t>(b)] = average(sumCb[b], count[b]);
    averages.cr[static_cast<std::size_t>(b)] = average(sumCr[b], count[b]);
  }
  return averages;
}

// Rows first, t[y][u] = sum_x f[y][x] C[u][x]; then columns,
// F[v][u] = floor(sum_y C[v][y] t[y][u] + 0.499999).
ColorLayoutBlocks ColorLayoutDct(const ColorLayoutBlocks& f) {
  // The first pass stays in unrounded double; rounding happens once, after the second pass, so
  // errors do not build up between them.
  double t[kGrid][kGrid];
  for (int y = 0; y < kGrid; ++y) {
    for (int u = 0; u < kGrid; ++u) {
      double sum = 0.0;
      for (int x = 0; x < kGrid; ++x) sum += f[static_cast<std::size_t>(y * kGrid + x)] * kDctBasis[u][x];
      t[y][u] = sum;
    }
  }
  ColorLayoutBlocks F{};
  for (int v = 0; v < kGrid; ++v) {
    for (int u = 0; u < kGrid; ++u) {
      double sum = 0.0;
      for (int y = 0; y < kGrid; ++y) sum += kDctBasis[v][y] * t[y][u];
      // 16-bit coefficients: none exceeds 8 x 255 in magnitude.
      const int coefficient = static_cast<int>(std::floor(sum + kDctRounding));
      F[static_cast<std::size_t>(v * kGrid + u)] = static_cast<std::int16_t>(coefficient);
    }
  }
  return F;
}

// The DC coefficient is 8 times the mean of the block averages, so dc / 8 returns to the pixel
// scale. Steps are finest for 96 ... 159 and coarser towards both ends. A mean of 128 gives dc =
// 1024, d = 128, q = 64 and code 32; 255 gives q = 127 and code 63.
int QuantizeLayoutYDC(int dc) {
  const int d = dc / 8;
  int q;
  if (d > 191) {
    q = (d - 192) / 4 + 112;
  } else if (d > 159) {
    q = (d - 160) / 2 + 96;
  } else if (d > 95) {
    q = d - 64;
  } else if (d > 63) {
    q = (d - 64) / 2 + 16;
  } else {
    q = d / 4;
  }
  return q >> 1;
}

// Resolution is concentrated around the middle value 128, which gives code 32. Values below 64 all
// become 0 and those above 191 all become 63.
int QuantizeLayoutCDC(int dc) {
  const int d = dc / 8;
  if (d > 191) return 63;
  if (d > 159) return (d - 160) / 4 + 56;
  if (d > 143) return (d - 144) / 2 + 48;
  if (d > 111) return d - 96;
  if (d > 95) return (d - 96) / 2 + 8;
  if (d > 63) return (d - 64) / 4;
  return 0;
}

// Compresses the magnitude in three segments, restores the sign and adds a bias that keeps the
// shifted value positive. An input of 100 becomes 82, then 214 >> 3 = 26; -100 gives 50 >> 3 = 6,
// and 0 gives 16.
int QuantizeLayoutAC(int ac) {
  const int e = std::clamp(ac, kMinAC, kMaxAC);
  int a = std::abs(e);
  if (a > 127) {
    a = a / 4 + 64;
  } else if (a > 63) {
    a = a / 2 + 32;
  }
  if (e < 0) a = -a;
  return (a + kACBias) >> 3;
}

ColorLayoutExtractionTool::ColorLayoutExtractionTool(int numberOfYCoeff, int numberOfCCoeff) {
  // extract() cuts numbers above 64 to 64 anyway; capping them here spares a
  // host passing a huge number an array of that many zeros.
  const int y = std::min(numberOfYCoeff, kMaxCoefficients);
  // A negative number passes through min() unchanged and so still reaches the descriptor's
  // constructor, which rejects it.
  const int c = std::min(numberOfCCoeff, kMaxCoefficients);
  m_Descriptor =
      suite::with_documented_bad_alloc([&] { return std::make_unique<ColorLayoutDescriptor>(y, c); });
}

ColorLayoutExtractionTool::~ColorLayoutExtractionTool() = default;

int ColorLayoutExtractionTool::extract(const MomVop* image, int numberOfYCoeff, int numberOfCCoeff) {
  // TakeDescriptor() leaves the pointer null, so a tool whose descriptor was taken also ends here.
  if (!m_Descriptor || !image || !hasColorPlanes(*image)) return -1;
  // Clamping alone does not settle the length: the setter ignores some numbers in range, such as 7
  // when the current number is 6. The loops below therefore read the number back from the
  // descriptor.
  m_Descriptor->SetNumberOfYCoeff(std::clamp(numberOfYCoeff, kMinCoefficients, kMaxCoefficients));
  m_Descriptor->SetNumberOfCCoeff(std::clamp(numberOfCCoeff, kMinCoefficients, kMaxCoefficients));

  const ColorLayoutAverages averages = ColorLayoutBlockAverages(*image);
  const ColorLayoutBlocks Y = ColorLayoutDct(averages.y);
  const ColorLayoutBlocks Cb = ColorLayoutDct(averages.cb);
  const ColorLayoutBlocks Cr = ColorLayoutDct(averages.cr);

  // Fetched after the setters, because changing a number replaces the array and would leave an
  // earlier pointer dangling.
  int* yCoeff = m_Descriptor->GetYCoeff();
  for (int k = 0; k < m_Descriptor->GetNumberOfYCoeff(); ++k) {
    const int at = kZigzag[k];
    // Luminance AC values are halved before quantising, truncating towards zero (-7 becomes -3);
    // chrominance AC values are not.
    yCoeff[k] = k == 0 ? QuantizeLayoutYDC(Y[0]) : QuantizeLayoutAC(Y[static_cast<std::size_t>(at)] / 2);
  }
  int* cbCoeff = m_Descriptor->GetCbCoeff();
  int* crCoeff = m_Descriptor->GetCrCoeff();
  for (int k = 0; k < m_Descriptor->GetNumberOfCCoeff(); ++k) {
    const std::size_t at = static_cast<std::size_t>(kZigzag[k]);
    cbCoeff[k] = k == 0 ? QuantizeLayoutCDC(Cb[0]) : QuantizeLayoutAC(Cb[at]);
    crCoeff[k] = k == 0 ? QuantizeLayoutCDC(Cr[0]) : QuantizeLayoutAC(Cr[at]);
  }
  return 0;
}

std::vector<int> ComputeColorLayout(const Frame& frame, int numberOfYCoeff, int numberOfCCoeff) {
  ColorLayoutExtractionTool tool(numberOfYCoeff, numberOfCCoeff);
  // When extract() returns -1 the new descriptor is untouched, so the result is all zeros at the
  // lengths it was constructed with.
  tool.extract(frame.image.get(), numberOfYCoeff, numberOfCCoeff);
  const ColorLayoutDescriptor& d = *tool.GetDescriptor();
  return suite::with_documented_bad_alloc([&] {
    std::vector<int> codes;
    // Both chrominance arrays share one length: 6 luminance and 3 chrominance coefficients need 6
    // + 2 * 3 = 12 entries.
    codes.reserve(static_cast<std::size_t>(d.GetNumberOfYCoeff()) +
                  2 * static_cast<std::size_t>(d.GetNumberOfCCoeff()));
    codes.insert(codes.end(), d.GetYCoeff(), d.GetYCoeff() + d.GetNumberOfYCoeff());
    codes.insert(codes.end(), d.GetCbCoeff(), d.GetCbCoeff() + d.GetNumberOfCCoeff());
    codes.insert(codes.end(), d.GetCrCoeff(), d.GetCrCoeff() + d.GetNumberOfCCoeff());
    return codes;
  });
}

}  // namespace Tarn
