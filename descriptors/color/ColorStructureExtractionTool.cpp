// Reference in the tests: descriptors/tests/color_structure_test.cpp, literalColorStructure (docs/design.md).
#include "color/ColorStructureExtractionTool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/BinTransformTable.h"
#include "frame/ColorSpaceConversion.h"
#include "frame/HmmdQuantizer.h"
#include "suite/host_call.hpp"

namespace Tarn {

namespace {

constexpr int kGatherLevel = 3;  // the histogram is always gathered with 256 bins
constexpr int kGatherBins = 256;
constexpr int kWindowSamples = 8;        // samples per window side
constexpr int kMaskedOut = kGatherBins;  // a spare bin, never counted

// Amplitude quantisation: interval j covers kThreshold[j] <= p < kThreshold[j + 1]
// with kLevels[j] levels.
constexpr int kAmplitudeIntervals = 6;
constexpr double kThreshold[kAmplitudeIntervals] = {0.0, 1e-12, 0.037, 0.08, 0.195, 0.32};
constexpr int kLevels[kAmplitudeIntervals] = {1, 25, 20, 35, 35, 140};
constexpr int kMaxAmplitude = 255;

int levelOfDescriptorSize(int descriptorSize) {
  switch (descriptorSize) {
    case 32:
      return 0;
    case 64:
      return 1;
    case 128:
      return 2;
    case 256:
      return 3;
    default:
      throw suite::invalid_input(
          "ColorStructureExtractionTool::extract(): descriptorSize must be 32, 64, 128 or 256");
  }
}

bool hasColorPlanes(const MomVop& media) { return media.y_chan && media.u_chan && media.v_chan; }

// Only rows and columns that are multiples of K ever enter a window, so only
// those pixels are quantised: sample (i, j) of the grid is pixel (j K, i K).
std::vector<int> sampledBins(const MomVop& media, StructureWindow window, int gridWidth, int gridHeight) {
  std::vector<int> grid(static_cast<std::size_t>(gridWidth) * static_cast<std::size_t>(gridHeight));
  const std::uint8_t* red = media.v_chan->data();
  const std::uint8_t* green = media.y_chan->data();
  const std::uint8_t* blue = media.u_chan->data();
  const MomPlane* alpha = media.alpha();
  const HmmdBinLookup quantizer(kGatherLevel);
  const std::size_t stride = static_cast<std::size_t>(media.width);
  for (int j = 0; j < gridHeight; ++j) {
    for (int i = 0; i < gridWidth; ++i) {
      const std::size_t p =
          static_cast<std::size_t>(j) * window.K * stride + static_cast<std::size_t>(i) * window.K;
      int& bin = grid[static_cast<std::size_t>(j) * gridWidth + i];
      if (alpha && alpha->data()[p] == 0) {
        bin = kMaskedOut;
        continue;
      }
      const HmmdColor c = RgbToHmmd(red[p], green[p], blue[p]);
      bin = quantizer.bin(c.hue, c.sum, c.diff);
    }
  }
  return grid;
}

// Folds the 256 window counts into the bins of `level`, each sum capped at
// the window count.
std::vector<int> foldedCounts(const std::vector<int>& counts, int level, long long windows) {
  const std::uint8_t* table = TransformTable(kGatherLevel, level);
  std::vector<double> sums(static_cast<std::size_t>(HmmdBinCount(level)), 0.0);
  for (int i = 0; i < kGatherBins; ++i) sums[table[i]] += counts[static_cast<std::size_t>(i)];
  std::vector<int> folded(sums.size());
  for (std::size_t j = 0; j < sums.size(); ++j) {
    folded[j] = static_cast<int>(std::min(static_cast<double>(windows), sums[j]));
  }
  return folded;
}

}  // namespace

ColorStructureExtractionTool::ColorStructureExtractionTool() : m_Descriptor(new ColorStructureDescriptor) {}

ColorStructureExtractionTool::~ColorStructureExtractionTool() = default;

StructureWindow StructureWindowOf(int width, int height) {
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  const int m = static_cast<int>(std::floor(std::log(pixels) / std::log(2.0) * 0.5 - 8.0 + 0.5));
  const int K = m > 0 ? 1 << m : 1;
  return {K, kWindowSamples * K};
}

// Each column strip of windows slides down one grid row at a time. Instead
// of scanning the 256 local bins at every position, a bin's run of windows
// is credited when it leaves the window (count back to 0) and at the strip's
// end: the same integer counts, from 16 updates per step. Masked-out
// samples are counted in a spare bin that is dropped instead of being tested
// for.
void AccumulateStructureWindows(const int* samples, int width, int height, int* histogram) {
  if (width < kWindowSamples || height < kWindowSamples) return;
  const int windowsDown = height - kWindowSamples + 1;
  const std::size_t stride = static_cast<std::size_t>(width);
  int counts[kGatherBins + 1] = {};
  int local[kGatherBins + 1];
  int enteredAt[kGatherBins + 1] = {};
  for (int x = 0; x + kWindowSamples <= width; ++x) {
    std::fill(local, local + kGatherBins + 1, 0);
    auto enter = [&](int row, int window) {
      const int* line = samples + static_cast<std::size_t>(row) * stride + x;
      for (int c = 0; c < kWindowSamples; ++c) {
        const int bin = line[c];
        if (local[bin] == 0) enteredAt[bin] = window;
        ++local[bin];
      }
    };
    auto leave = [&](int row, int window) {
      const int* line = samples + static_cast<std::size_t>(row) * stride + x;
      for (int c = 0; c < kWindowSamples; ++c) {
        const int bin = line[c];
        --local[bin];
        if (local[bin] == 0) counts[bin] += window - enteredAt[bin];
      }
    };
    for (int r = 0; r < kWindowSamples; ++r) enter(r, 0);
    for (int y = 1; y < windowsDown; ++y) {
      leave(y - 1, y);
      enter(y - 1 + kWindowSamples, y);
    }
    for (int bin = 0; bin < kGatherBins; ++bin) {
      if (local[bin] > 0) counts[bin] += windowsDown - enteredAt[bin];
    }
  }
  for (int bin = 0; bin < kGatherBins; ++bin) histogram[bin] += counts[bin];
}

int QuantizeStructureAmplitude(double p) {
  int j = 0;
  int s = 0;
  while (j < kAmplitudeIntervals - 1 && p >= kThreshold[j + 1]) {
    s += kLevels[j];
    ++j;
  }
  const double upper = j < kAmplitudeIntervals - 1 ? kThreshold[j + 1] : 1.0;
  const int v = static_cast<int>(std::floor(kLevels[j] / (upper - kThreshold[j]) * (p - kThreshold[j]) + s));
  return v == kMaxAmplitude + 1 ? kMaxAmplitude : v;
}

int ColorStructureExtractionTool::extract(int descriptorSize) {
  const int level = levelOfDescriptorSize(descriptorSize);
  if (!m_Descriptor || !m_Media || !hasColorPlanes(*m_Media)) return -1;
  const int W = m_Media->width;
  const int H = m_Media->height;

  // An image without room for one window has no window positions: every bin 0.
  const StructureWindow window =
      W > 0 && H > 0 ? StructureWindowOf(W, H) : StructureWindow{1, kWindowSamples};
  if (W < window.E || H < window.E) {
    m_Descriptor->SetSize(descriptorSize);
    return 0;
  }
  const int gridWidth = (W - window.E) / window.K + kWindowSamples;
  const int gridHeight = (H - window.E) / window.K + kWindowSamples;
  const long long windows = static_cast<long long>(gridWidth - kWindowSamples + 1) *
                            static_cast<long long>(gridHeight - kWindowSamples + 1);

  std::vector<int> counts(kGatherBins, 0);
  AccumulateStructureWindows(sampledBins(*m_Media, window, gridWidth, gridHeight).data(), gridWidth,
                             gridHeight, counts.data());
  if (level != kGatherLevel) counts = foldedCounts(counts, level, windows);

  m_Descriptor->SetSize(descriptorSize);
  for (int j = 0; j < descriptorSize; ++j) {
    const double share =
        static_cast<double>(counts[static_cast<std::size_t>(j)]) / static_cast<double>(windows);
    m_Descriptor->SetElement(j, QuantizeStructureAmplitude(share));
  }
  return 0;
}

}  // namespace Tarn
