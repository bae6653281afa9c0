// Working record of one homogeneous texture extraction: the quantised
// features of the top-left 128 x 128 block of a grey plane.
#pragma once

#include <cstdint>
#include <vector>

class CHomogeneousTexture_Extractor {
 public:
  static constexpr int kChannels = 30;  // channel 6 r + N: radial band r 0 ... 4, orientation N 0 ... 5

  CHomogeneousTexture_Extractor() = default;
  virtual ~CHomogeneousTexture_Extractor() = default;

  // Fills the record from a plane of width x height samples (row after row),
  // both at least 128.
  void FeatureExtraction(const std::uint8_t* samples, int width, int height);

  int energy[kChannels] = {};
  int energy_deviation[kChannels] = {};
  int mean = 0;
  int standard_deviation = 0;
  int image_height = 0;
  int image_width = 0;
};

namespace htd {

constexpr int kBlock = 128;  // analysed block side
constexpr int kGrid = 384;   // side of the three times oversampled spectrum

struct Complex {
  double re;
  double im;
};

// G[R][C] = F((R - 192) / 3, (C - 192) / 3) for R = 189 ... 383, every C, and 0
// for R < 189, where F(u, v) is the DFT of the block f (f(x, y) at y * 128 + x)
// with the spatial origin at pixel (64, 64). Row-major, kGrid x kGrid.
std::vector<Complex> OversampledSpectrum(const double* block);

}  // namespace htd
