// The colour quantisation of a dominant colour descriptor: three component
// codes and the number of bins each component is quantised to.
#pragma once

namespace Tarn {

class ColorQuantizerDescriptor {
 public:
  static constexpr int kComponents = 3;

  ColorQuantizerDescriptor() = default;
  virtual ~ColorQuantizerDescriptor() = default;

  // i is 0, 1 or 2.
  virtual int GetComponent(int i) const;
  virtual int SetComponent(int i, int code);
  virtual int GetBinNumber(int i) const;
  // -1, storing nothing, when bins <= 0; else 0.
  virtual int SetBinNumber(int i, int bins);
  // Bin number of the first component with this code; -1 when none has it.
  virtual int GetBinNumberByComponent(int code) const;

 private:
  int m_Component[kComponents] = {};
  int m_BinNumber[kComponents] = {};
};

}  // namespace Tarn
