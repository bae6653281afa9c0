// Homogeneous texture: mean and standard deviation of the luminance, then
// the energies and (full layer) energy deviations of 30 frequency channels,
// each 0 ... 255.
#pragma once

namespace Tarn {

class HomogeneousTextureDescriptor {
 public:
  static constexpr int kValues = 62;      // mean, deviation, 30 energies, 30 energy deviations
  static constexpr int kBaseValues = 32;  // without the energy deviations

  HomogeneousTextureDescriptor() = default;
  virtual ~HomogeneousTextureDescriptor() = default;

  bool GetHomogeneousTextureLayer() const { return m_FullLayer != 0; }
  const int* GetHomogeneousTextureFeature() const { return m_Feature; }
  void SetHomogeneousTextureLayer(bool fullLayer) { m_FullLayer = fullLayer ? 1 : 0; }
  void SetHomogeneousTextureFeature(const int* values);

 private:
  unsigned char m_FullLayer = 1;
  int m_Feature[kValues] = {};
};

}  // namespace Tarn
