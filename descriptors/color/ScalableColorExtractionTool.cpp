/*
 * Turns the colours of an image record into a short list of clipped Haar coefficients. extract()
 * counts the pixels into 256 hue, saturation and value bins, turns each bin's share into a code of
 * 0 ... 15, runs the butterfly stages over the codes in place, then picks, offsets and clips the
 * results in a fixed order. The requested number of coefficients limits only what is stored; the
 * full histogram and transform are computed regardless. ComputeScalableColor wraps this for a
 * frame and lends its mask to the images while the extraction runs.
 */
#include "color/ScalableColorExtractionTool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/ColorSpaceConversion.h"
#include "suite/host_call.hpp"

namespace Tarn {

namespace {

constexpr int kCoefficients = 256;
constexpr int kHueLevels = 16;
constexpr int kSaturationLevels = 4;
constexpr int kValueLevels = 4;
constexpr int kSampleLevels = 256;
constexpr int kMaxNormalised = 2047;
constexpr double kNormalisedScale = 2047.0;
// Just under one half, so an exact half rounds down: 1 pixel of 2 scales to 1023.5 and becomes
// 1023.
constexpr double kNormalisedRounding = 0.49999;
// 818.8 is 0.4 * 2047, so a bin holding clearly more than 40 % of the pixels gets code 15.
constexpr double kQuantizerKnee = 818.8;  // bins above it take the top code
constexpr double kQuantizerPower = 0.4;
constexpr int kMaxCode = 15;

// Butterflies of one Haar stage: along each listed line (a column when
// pairsOfRows, else a row), every listed pair of cells.
struct HaarStage {
  // Selects what pairs index: the hue level when true, the joint saturation and value level when
  // false. lines then index the other one.
  bool pairsOfRows;
  int lineCount;
  int lines[16];
  int pairCount;
  int pairs[8][2];
};

// The order matters: a stage works on the sums left by earlier ones, while cells holding
// differences are not visited again. Stage 1 leaves its sums at even hues, which are the lines of
// stage 2; the last stage leaves the sum of all 256 codes at index 0.
constexpr HaarStage kHaarStages[] = {
    {true,
     16,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
     8,
     {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}, {12, 13}, {14, 15}}},
    {false,
     8,
     {0, 2, 4, 6, 8, 10, 12, 14},
     8,
     {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}, {12, 13}, {14, 15}}},
    {false, 8, {0, 2, 4, 6, 8, 10, 12, 14}, 4, {{0, 4}, {2, 6}, {8, 12}, {10, 14}}},
    {true, 4, {0, 2, 8, 10}, 4, {{0, 2}, {4, 6}, {8, 10}, {12, 14}}},
    {false, 4, {0, 4, 8, 12}, 2, {{0, 2}, {8, 10}}},
    {false, 4, {0, 4, 8, 12}, 1, {{0, 8}}},
    {true, 1, {0}, 2, {{0, 4}, {8, 12}}},
    {true, 1, {0}, 1, {{0, 8}}},
};

// Coefficient k is the transformed value at histogram index kCoefficientOrder[k].
constexpr int kCoefficientOrder[kCoefficients] = {
    0,   4,   8,   12,  32,  36,  40,  44,  128, 132, 136, 140, 160, 164, 168, 172,  // 0
    2,   6,   10,  14,  34,  38,  42,  46,  130, 134, 138, 142, 162, 166, 170, 174,  // 16
    64,  66,  68,  70,  72,  74,  76,  78,  96,  98,  100, 102, 104, 106, 108, 110,  // 32
    192, 194, 196, 198, 200, 202, 204, 206, 224, 226, 228, 230, 232, 234, 236, 238,  // 48
    16,  18,  20,  22,  24,  26,  28,  30,  48,  50,  52,  54,  56,  58,  60,  62,   // 64
    80,  82,  84,  86,  88,  90,  92,  94,  112, 114, 116, 118, 120, 122, 124, 126,  // 80
    144, 146, 148, 150, 152, 154, 156, 158, 176, 178, 180, 182, 184, 186, 188, 190,  // 96
    208, 210, 212, 214, 216, 218, 220, 222, 240, 242, 244, 246, 248, 250, 252, 254,  // 112
    1,   3,   5,   7,   9,   11,  13,  15,  17,  19,  21,  23,  25,  27,  29,  31,   // 128
    33,  35,  37,  39,  41,  43,  45,  47,  49,  51,  53,  55,  57,  59,  61,  63,   // 144
    65,  67,  69,  71,  73,  75,  77,  79,  81,  83,  85,  87,  89,  91,  93,  95,   // 160
    97,  99,  101, 103, 105, 107, 109, 111, 113, 115, 117, 119, 121, 123, 125, 127,  // 176
    129, 131, 133, 135, 137, 139, 141, 143, 145, 147, 149, 151, 153, 155, 157, 159,  // 192
    161, 163, 165, 167, 169, 171, 173, 175, 177, 179, 181, 183, 185, 187, 189, 191,  // 208
    193, 195, 197, 199, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221, 223,  // 224
    225, 227, 229, 231, 233, 235, 237, 239, 241, 243, 245, 247, 249, 251, 253, 255,  // 240
};

// Offset subtracted from coefficient k and its bit count; the result is
// clipped to +-(2^(bits - 1) - 1).
struct CoefficientRange {
  int offset;
  int bits;
};

// Indexed by coefficient number k, not by histogram index, so an entry belongs to the value at
// kCoefficientOrder[k]. Bits run from 2 to 9, giving limits from 1 to 255.
constexpr CoefficientRange kCoefficientRange[kCoefficients] = {
    {217, 9}, {-71, 9}, {-27, 8}, {-54, 9}, {-8, 7}, {-14, 7}, {-22, 7}, {-29, 8},
    {-6, 6},  {-13, 7}, {-11, 6}, {-22, 7}, {-9, 7}, {-14, 7}, {-19, 7}, {-22, 7},  // 0
    {0, 4},   {-1, 5},  {0, 3},   {-2, 6},  {1, 5},  {-5, 6},  {0, 5},   {0, 7},
    {2, 5},   {-2, 6},  {-2, 5},  {0, 7},   {3, 5},  {-5, 6},  {-1, 6},  {4, 7},  // 16
    {0, 3},   {0, 3},   {0, 3},   {-1, 5},  {0, 3},  {0, 3},   {-1, 5},  {-2, 5},
    {-1, 5},  {-1, 4},  {-1, 5},  {-3, 5},  {-1, 5}, {-2, 5},  {-4, 5},  {-5, 5},  // 32
    {-1, 5},  {0, 3},   {-2, 5},  {-2, 5},  {-2, 5}, {-3, 5},  {-3, 5},  {0, 5},
    {0, 5},   {0, 5},   {0, 5},   {2, 5},   {-1, 5}, {0, 5},   {3, 6},   {3, 5},  // 48
    {0, 2},   {0, 2},   {0, 3},   {0, 4},   {0, 2},  {0, 2},   {0, 3},   {-1, 4},
    {-1, 4},  {-1, 4},  {-2, 5},  {-1, 5},  {-2, 5}, {-2, 5},  {-2, 5},  {-1, 5},  // 64
    {0, 3},   {0, 2},   {0, 3},   {-1, 4},  {0, 2},  {0, 3},   {-1, 4},  {-1, 5},
    {-2, 5},  {-1, 4},  {-2, 5},  {-1, 5},  {-3, 5}, {-3, 5},  {-2, 5},  {0, 5},  // 80
    {0, 3},   {0, 3},   {0, 3},   {-1, 4},  {0, 3},  {0, 3},   {-2, 5},  {-2, 5},
    {-2, 5},  {-2, 4},  {-2, 5},  {-1, 5},  {-3, 5}, {-3, 5},  {-1, 5},  {0, 5},  // 96
    {1, 4},   {0, 3},   {0, 4},   {-1, 4},  {0, 3},  {0, 4},   {-1, 4},  {0, 4},
    {-1, 4},  {-1, 3},  {-1, 4},  {0, 4},   {-1, 5}, {0, 5},   {1, 5},   {-1, 5},  // 112
    {0, 2},   {0, 2},   {0, 3},   {0, 3},   {0, 2},  {0, 2},   {0, 3},   {0, 3},
    {0, 2},   {0, 2},   {0, 3},   {0, 4},   {0, 2},  {0, 2},   {0, 3},   {0, 3},  // 128
    {0, 3},   {0, 2},   {0, 3},   {1, 4},   {0, 2},  {0, 3},   {-1, 4},  {1, 4},
    {0, 3},   {0, 3},   {0, 3},   {0, 4},   {0, 3},  {0, 3},   {-1, 4},  {0, 4},  // 144
    {0, 3},   {0, 2},   {0, 3},   {0, 3},   {0, 2},  {0, 2},   {0, 3},   {0, 3},
    {0, 3},   {0, 2},   {0, 3},   {1, 4},   {0, 2},  {0, 3},   {0, 4},   {1, 4},  // 160
    {0, 3},   {0, 2},   {0, 3},   {1, 5},   {0, 3},  {0, 3},   {-1, 5},  {2, 5},
    {0, 3},   {0, 3},   {0, 3},   {0, 4},   {0, 3},  {0, 3},   {-1, 4},  {1, 5},  // 176
    {0, 3},   {0, 2},   {0, 3},   {0, 3},   {0, 2},  {0, 3},   {0, 4},   {0, 4},
    {0, 3},   {0, 2},   {0, 3},   {1, 4},   {0, 3},  {0, 3},   {-1, 5},  {1, 5},  // 192
    {0, 3},   {0, 2},   {-1, 3},  {1, 5},   {0, 3},  {-1, 4},  {-1, 5},  {2, 5},
    {0, 3},   {0, 3},   {0, 3},   {0, 4},   {0, 3},  {-1, 3},  {0, 4},   {1, 4},  // 208
    {1, 3},   {0, 2},   {-1, 3},  {0, 3},   {0, 3},  {0, 3},   {0, 3},   {1, 4},
    {0, 3},   {0, 2},   {-1, 3},  {0, 4},   {0, 3},  {0, 3},   {0, 4},   {1, 4},  // 224
    {0, 3},   {0, 2},   {0, 3},   {0, 4},   {0, 3},  {-1, 3},  {0, 4},   {1, 4},
    {0, 3},   {0, 3},   {0, 3},   {0, 3},   {0, 3},  {-1, 3},  {0, 3},   {-1, 4},  // 240
};

// c is saturation level + 4 * value level, which makes this the same index as histogramBin
// computes.
int cell(int h, int c) { return h + kHueLevels * c; }

int limitOfBits(int bits) { return (1 << (bits - 1)) - 1; }

bool hasColorPlanes(const MomVop& media) { return media.y_chan && media.u_chan && media.v_chan; }

// Each component must lie in 0 ... 255 to keep the index within 0 ... 255. For h 200, s 130, v 255
// the levels are 12, 2 and 3, and the bin is 12 + 32 + 192 = 236.
int histogramBin(const HsvColor& hsv) {
  const int hq = hsv.h * kHueLevels / kSampleLevels;
  const int sq = hsv.s * kSaturationLevels / kSampleLevels;
  const int vq = hsv.v * kValueLevels / kSampleLevels;
  return hq + kHueLevels * sq + kHueLevels * kSaturationLevels * vq;
}

// HSV bin counts of the pixels whose mask sample is non-zero; returns how
// many took part.
long long countColors(const MomVop& media, ScalableColorCounts& counts) {
  counts.fill(0);
  // The planes named V, Y and U are read as red, green and blue.
  const std::uint8_t* red = media.v_chan->data();
  const std::uint8_t* green = media.y_chan->data();
  const std::uint8_t* blue = media.u_chan->data();
  const MomPlane* alphaPlane = media.alpha();
  // Without an alpha plane every pixel takes part.
  const std::uint8_t* alpha = alphaPlane ? alphaPlane->data() : nullptr;
  const std::size_t n = static_cast<std::size_t>(media.width) * static_cast<std::size_t>(media.height);
  long long pixels = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (alpha && alpha[i] == 0) continue;
    ++counts[static_cast<std::size_t>(histogramBin(RgbToHsv(red[i], green[i], blue[i])))];
    ++pixels;
  }
  // The count of unmasked pixels, not n: the shares are later taken of this number, and it is 0
  // when the mask excludes everything.
  return pixels;
}

// For coefficient 0 (offset 217, 9 bits) a sum of 500 gives 283 and is clipped to 255, while a sum
// of 15 gives -202.
int clippedCoefficient(int value, const CoefficientRange& range) {
  const int limit = limitOfBits(range.bits);
  return std::clamp(value - range.offset, -limit, limit);
}

}  // namespace

// Expects 0 or more, since a negative base has no real power of 0.4. The curve favours small
// shares: 0 gives code 0, 1 already gives 1, 100 gives 6 and 205, about a tenth of the pixels,
// gives 9.
int QuantizeScalableBin(int normalised) {
  if (normalised > kQuantizerKnee) return kMaxCode;
  const int code = static_cast<int>(std::pow(normalised / kQuantizerKnee, kQuantizerPower) * kMaxCode + 0.5);
  return std::min(code, kMaxCode);
}

ScalableColorHistogram QuantizedScalableHistogram(const ScalableColorCounts& counts, long long pixels) {
  ScalableColorHistogram codes{};
  // Without pixels there is no share to scale: every bin is empty.
  if (pixels == 0) return codes;
  for (int i = 0; i < kCoefficients; ++i) {
    const double scaled = static_cast<double>(counts[static_cast<std::size_t>(i)]) * kNormalisedScale /
                          static_cast<double>(pixels);
    // A bin with 1 pixel in 4094 scales to 0.5 and drops to 0. The upper bound takes effect only
    // if a count exceeds pixels.
    const int normalised = std::min(static_cast<int>(scaled + kNormalisedRounding), kMaxNormalised);
    codes[static_cast<std::size_t>(i)] = QuantizeScalableBin(normalised);
  }
  return codes;
}

// A butterfly (first, second) -> (first + second, second - first).
void ScalableHaarTransform(ScalableColorHistogram& bins) {
  // Within one stage no cell belongs to two butterflies, so lines and pairs may run in any order;
  // the stages may not.
  for (const HaarStage& stage : kHaarStages) {
    for (int l = 0; l < stage.lineCount; ++l) {
      const int line = stage.lines[l];
      for (int p = 0; p < stage.pairCount; ++p) {
        const int a = stage.pairsOfRows ? cell(stage.pairs[p][0], line) : cell(line, stage.pairs[p][0]);
        const int b = stage.pairsOfRows ? cell(stage.pairs[p][1], line) : cell(line, stage.pairs[p][1]);
        // Both values are read before either cell is written, because the difference needs the old
        // first value: (3, 5) becomes (8, 2).
        const int first = bins[static_cast<std::size_t>(a)];
        const int second = bins[static_cast<std::size_t>(b)];
        bins[static_cast<std::size_t>(a)] = first + second;
        bins[static_cast<std::size_t>(b)] = second - first;
      }
    }
  }
}

ScalableColorExtractionTool::ScalableColorExtractionTool(int numberOfCoefficients) {
  // Must come before the cast below, where -1 would turn into a huge unsigned number and be cut to
  // 256. Zero is accepted and gives an empty descriptor.
  if (numberOfCoefficients < 0) suite::throw_bad_allocation();
  const unsigned n =
      std::min(static_cast<unsigned>(numberOfCoefficients), ScalableColorDescriptor::kMaxCoefficients);
  m_Descriptor = suite::with_documented_bad_alloc([] { return std::make_unique<ScalableColorDescriptor>(); });
  m_Descriptor->SetNumberOfCoefficients(n);
  m_Descriptor->SetNumberOfBitplanesDiscarded(0);
}

ScalableColorExtractionTool::~ScalableColorExtractionTool() = default;

// Returns -1 before touching the descriptor when a plane or the record is missing. An image
// without counted pixels still succeeds, but its coefficients are the clipped negated offsets, not
// zeros: coefficient 0 becomes -217.
int ScalableColorExtractionTool::extract() {
  if (!m_Descriptor || !m_Media || !hasColorPlanes(*m_Media)) return -1;
  const unsigned n = m_Descriptor->GetNumberOfCoefficients();
  for (unsigned k = 0; k < n; ++k) {
    m_Descriptor->SetCoefficient(k, 0);
    m_Descriptor->SetCoefficientSign(k, 1);
  }

  ScalableColorCounts counts;
  const long long pixels = countColors(*m_Media, counts);
  ScalableColorHistogram transformed = QuantizedScalableHistogram(counts, pixels);
  ScalableHaarTransform(transformed);

  // n must not exceed 256, the length of both tables; the constructor caps it there.
  for (unsigned k = 0; k < n; ++k) {
    const int value =
        clippedCoefficient(transformed[static_cast<std::size_t>(kCoefficientOrder[k])], kCoefficientRange[k]);
    m_Descriptor->SetCoefficient(k, value);
    // The sign is that of the offset and clipped value, not of the raw transform: a raw 100 for
    // coefficient 0 is stored as -117 with sign 0.
    m_Descriptor->SetCoefficientSign(k, value >= 0 ? 1 : 0);
  }
  return 0;
}

std::vector<int> ComputeScalableColor(Frame& frame, int numberOfCoefficients) {
  // Built first, so that a negative number is rejected before the frame's mask is changed.
  ScalableColorExtractionTool tool(numberOfCoefficients);
  fillMask(*frame.mask);
  frame.lendMaskToImages();
  // Its destructor ends the loan on every way out, including an exception from the extraction or
  // from building the result.
  struct MaskLoan {
    Frame& frame;
    ~MaskLoan() { frame.releaseBorrowedMask(); }
  } loan{frame};
  tool.SetSourceMedia(frame.image.get());
  // If this returns -1, the codes below are the zeros the descriptor was created with.
  tool.extract();
  const ScalableColorDescriptor& descriptor = *tool.GetDescriptor();
  return suite::with_documented_bad_alloc([&] {
    std::vector<int> codes(descriptor.GetNumberOfCoefficients());
    for (unsigned k = 0; k < codes.size(); ++k) codes[k] = descriptor.GetCoefficient(k);
    return codes;
  });
}

}  // namespace Tarn
