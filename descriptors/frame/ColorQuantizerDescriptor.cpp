/*
 * Plain storage for three component codes and their bin numbers, paired by index.
 */
#include "frame/ColorQuantizerDescriptor.h"

namespace Tarn {

int ColorQuantizerDescriptor::GetComponent(int i) const { return m_Component[i]; }

int ColorQuantizerDescriptor::SetComponent(int i, int code) {
  m_Component[i] = code;
  return 0;
}

int ColorQuantizerDescriptor::GetBinNumber(int i) const { return m_BinNumber[i]; }

int ColorQuantizerDescriptor::SetBinNumber(int i, int bins) {
  if (bins <= 0) return -1;
  m_BinNumber[i] = bins;
  return 0;
}

// Scans in index order, so with duplicate codes the lowest index wins. Codes start at 0, so asking
// a fresh object for code 0 gives 0, not -1.
int ColorQuantizerDescriptor::GetBinNumberByComponent(int code) const {
  for (int i = 0; i < kComponents; ++i) {
    if (m_Component[i] == code) return m_BinNumber[i];
  }
  return -1;
}

}  // namespace Tarn
