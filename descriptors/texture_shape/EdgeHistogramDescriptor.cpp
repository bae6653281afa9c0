#include "texture_shape/EdgeHistogramDescriptor.h"

namespace Tarn {

namespace {

constexpr int kCodes = 8;

// Q[t][code]: the share each code stands for, per edge slot.
constexpr double kQuantTable[EdgeHistogramDescriptor::kEdgeSlots][kCodes] = {
    {0.010867, 0.057915, 0.099526, 0.144849, 0.195573, 0.260504, 0.358031, 0.530128},
    {0.012266, 0.069934, 0.125879, 0.182307, 0.243396, 0.314563, 0.411728, 0.564319},
    {0.004193, 0.025852, 0.04686, 0.068519, 0.093286, 0.12349, 0.161505, 0.22896},
    {0.004174, 0.025924, 0.046232, 0.067163, 0.089655, 0.115391, 0.151904, 0.217745},
    {0.006778, 0.051667, 0.10865, 0.166257, 0.224226, 0.285691, 0.356375, 0.450972},
};

// The smallest code whose upper bound (midpoint to the next table value, 1.0
// for the last) is not below the share.
int codeOf(double share, int slot) {
  for (int j = 0; j < kCodes - 1; ++j) {
    if (share <= (kQuantTable[slot][j] + kQuantTable[slot][j + 1]) * 0.5) return j;
  }
  return share <= 1.0 ? kCodes - 1 : 0;  // only NaN fails every bound
}

}  // namespace

EdgeHistogramDescriptor::EdgeHistogramDescriptor()
    : m_Reconstructed(new double[kBins]()), m_Codes(new signed char[kBins]()) {}

EdgeHistogramDescriptor::~EdgeHistogramDescriptor() = default;

void EdgeHistogramDescriptor::SetEdgeHistogram(const double* shares) {
  for (int b = 0; b < kBins; ++b) {
    const int slot = b % kEdgeSlots;
    const int code = codeOf(shares[b], slot);
    m_Codes[b] = static_cast<signed char>(code);
    m_Reconstructed[b] = kQuantTable[slot][code];
  }
}

}  // namespace Tarn
