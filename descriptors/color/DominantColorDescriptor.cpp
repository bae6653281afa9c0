/*
 * Holds the result of a dominant colour extraction, a counted list of colours with presence flags
 * and a spatial coherency value, and owns the colour space and quantizer descriptors that go with
 * it. A caller sizes the list with SetDominantColorsNumber, then SetDominantColors fills it and
 * lowers the count to the entries kept. The variance flag has to be set before that fill, which
 * consults it.
 */
#include "color/DominantColorDescriptor.h"

#include <cstdio>

#include "suite/host_call.hpp"

namespace Tarn {

DominantColorDescriptor::DominantColorDescriptor()
    : m_ColorSpace(suite::with_documented_bad_alloc([] { return std::make_unique<ColorSpaceDescriptor>(); })),
      m_ColorQuantizer(
          suite::with_documented_bad_alloc([] { return std::make_unique<ColorQuantizerDescriptor>(); })) {}

DominantColorDescriptor::~DominantColorDescriptor() = default;

ColorQuantizerDescriptor* DominantColorDescriptor::GetColorQuantizerDescriptor() {
  return m_ColorQuantizer.get();
}

// Takes ownership. A null argument returns -1 and keeps the current quantizer; otherwise the old
// one is destroyed, so pointers obtained earlier from the getter dangle.
int DominantColorDescriptor::SetColorQuantizerDescriptor(std::unique_ptr<ColorQuantizerDescriptor> q) {
  if (!q) return -1;
  m_ColorQuantizer = std::move(q);
  return 0;
}

ColorSpaceDescriptor* DominantColorDescriptor::GetColorSpaceDescriptor() { return m_ColorSpace.get(); }

int DominantColorDescriptor::SetColorSpaceDescriptor(std::unique_ptr<ColorSpaceDescriptor> s) {
  m_ColorSpace = std::move(s);
  return 0;
}

int DominantColorDescriptor::GetDominantColorsNumber() const { return m_DominantColorsNumber; }
bool DominantColorDescriptor::GetColorSpacePresent() const { return m_ColorSpacePresent; }
bool DominantColorDescriptor::GetColorQuantizationPresent() const { return m_ColorQuantizationPresent; }
bool DominantColorDescriptor::GetVariancePresent() const { return m_VariancePresent; }
int DominantColorDescriptor::GetSpatialCoherency() const { return m_SpatialCoherency; }
// The pointer is into the vector's storage, so resizing to a different count invalidates it.
DominantColor* DominantColorDescriptor::GetDominantColors() { return m_DominantColors.data(); }

void DominantColorDescriptor::SetDominantColorsNumber(int n) {
  // An equal count keeps the existing entries; a different one replaces them all with default
  // ones.
  if (n == m_DominantColorsNumber) return;
  // Checked before the cast, which would turn -1 into a huge size.
  if (n < 0) suite::throw_bad_allocation();
  m_DominantColors = suite::with_documented_bad_alloc(
      [n] { return std::vector<DominantColor>(static_cast<std::size_t>(n), DominantColor{}); });
  m_DominantColorsNumber = n;
}

void DominantColorDescriptor::SetColorSpacePresent(bool flag) { m_ColorSpacePresent = flag; }
void DominantColorDescriptor::SetColorQuantizationPresent(bool flag) { m_ColorQuantizationPresent = flag; }
void DominantColorDescriptor::SetVariancePresent(bool flag) { m_VariancePresent = flag; }
void DominantColorDescriptor::SetSpatialCoherency(int value) { m_SpatialCoherency = value; }

// Packs the colours with a positive percentage to the front, in input order, and returns how many
// remain. Percentages {60, 0, 40} fill entries 0 and 1, the second from colorValues[6..8], and
// return 2.
int DominantColorDescriptor::SetDominantColors(const int* percentages, const int* colorValues,
                                               const int* colorVariances) {
  int packed = 0;
  for (int k = 0; k < m_DominantColorsNumber; ++k) {
    if (percentages[k] <= 0) continue;
    // packed never exceeds k, so the write stays within the current count.
    DominantColor& entry = m_DominantColors[static_cast<std::size_t>(packed++)];
    entry.m_Percentage = percentages[k];
    for (int c = 0; c < 3; ++c) entry.m_ColorValue[c] = colorValues[3 * k + c];
    // colorVariances is read only under this flag and may be null without it.
    if (m_VariancePresent) {
      for (int c = 0; c < 3; ++c) entry.m_ColorVariance[c] = colorVariances[3 * k + c];
    }
  }
  // Only the count shrinks; the vector keeps its length.
  m_DominantColorsNumber = packed;
  return packed;
}

// Resets the counted entries to defaults but leaves the count unchanged.
void DominantColorDescriptor::ClearDominantColors() {
  for (int k = 0; k < m_DominantColorsNumber; ++k)
    m_DominantColors[static_cast<std::size_t>(k)] = DominantColor{};
}

void DominantColorDescriptor::Print() const {
  std::fprintf(stderr, "size:        %d (m_DominantColorsNumber)\n", m_DominantColorsNumber);
  std::fprintf(stderr, "sc:          %d (m_SpatialCoherency)\n", m_SpatialCoherency);
  std::fprintf(stderr, "percentage   |||  color values  |||  color variances\n");
  for (int k = 0; k < m_DominantColorsNumber; ++k) {
    const DominantColor& e = m_DominantColors[static_cast<std::size_t>(k)];
    std::fprintf(stderr, "value: %d  |||  %d %d %d   |||   %d %d %d\n", e.m_Percentage, e.m_ColorValue[0],
                 e.m_ColorValue[1], e.m_ColorValue[2], e.m_ColorVariance[0], e.m_ColorVariance[1],
                 e.m_ColorVariance[2]);
  }
}

}  // namespace Tarn
