// Dominant colour: up to 8 representative colours of an image, each with
// its share, optional variances, and one spatial coherency value.
#pragma once

#include <memory>
#include <vector>

#include "frame/ColorQuantizerDescriptor.h"
#include "frame/ColorSpaceDescriptor.h"

namespace Tarn {

struct DominantColor {
  int m_Percentage;
  int m_ColorValue[3];     // red, green, blue
  int m_ColorVariance[3];  // L*, u*, v*
};

class DominantColorDescriptor {
 public:
  DominantColorDescriptor();
  virtual ~DominantColorDescriptor();

  virtual ColorQuantizerDescriptor* GetColorQuantizerDescriptor();
  // -1 for null; otherwise keeps q (releasing the old one) and returns 0.
  virtual int SetColorQuantizerDescriptor(std::unique_ptr<ColorQuantizerDescriptor> q);
  virtual ColorSpaceDescriptor* GetColorSpaceDescriptor();
  virtual int SetColorSpaceDescriptor(std::unique_ptr<ColorSpaceDescriptor> s);
  virtual int GetDominantColorsNumber() const;
  virtual bool GetColorSpacePresent() const;
  virtual bool GetColorQuantizationPresent() const;
  virtual bool GetVariancePresent() const;
  virtual int GetSpatialCoherency() const;
  // The held entries, GetDominantColorsNumber() of them.
  virtual DominantColor* GetDominantColors();
  // A different n replaces the entries by n zero entries.
  virtual void SetDominantColorsNumber(int n);
  virtual void SetColorSpacePresent(bool flag);
  virtual void SetColorQuantizationPresent(bool flag);
  virtual void SetVariancePresent(bool flag);
  virtual void SetSpatialCoherency(int value);
  // Packs, from entry 0, every k < GetDominantColorsNumber() with a positive
  // percentage: percentage k, colour values 3k ... 3k + 2 and, when variance
  // is present, variances 3k ... 3k + 2. The number becomes the count packed,
  // which is returned.
  virtual int SetDominantColors(const int* percentages, const int* colorValues, const int* colorVariances);
  virtual void ClearDominantColors();
  // The descriptor as text on standard error.
  virtual void Print() const;

 private:
  int m_DominantColorsNumber = 0;
  bool m_ColorSpacePresent = false;
  bool m_ColorQuantizationPresent = false;
  bool m_VariancePresent = true;
  int m_SpatialCoherency = 0;
  std::vector<DominantColor> m_DominantColors;
  std::unique_ptr<ColorSpaceDescriptor> m_ColorSpace;
  std::unique_ptr<ColorQuantizerDescriptor> m_ColorQuantizer;
};

}  // namespace Tarn
