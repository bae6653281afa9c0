#include "color/LuvConverter.h"

#include <cmath>

namespace Tarn {

namespace {

constexpr double kWhiteU = 0.20111617428703088;
constexpr double kWhiteV = 0.4608058983154984;
constexpr double kLuvEpsilon = 0.008856;
constexpr double kLuvKappa = 903.3;
constexpr int kLinearFrom = 20;  // samples above it follow the power law
constexpr double kLinearSlope = 0.0008715;
constexpr double kGammaOffset = 25.245;
constexpr double kGammaScale = 280.245;
constexpr double kGamma = 2.22;

double linearised(int c) {
  return c > kLinearFrom ? std::pow((c + kGammaOffset) / kGammaScale, kGamma) : c * kLinearSlope;
}

}  // namespace

LuvConverter::LuvConverter() : m_Colour(kSlots, kEmpty), m_Luv(kSlots) {
  for (int c = 0; c < 256; ++c) m_Linear[c] = linearised(c);
}

// RgbToLuv's arithmetic, step by step, from the tabulated linear values.
LuvColor LuvConverter::convert(int red, int green, int blue) const {
  const double r = m_Linear[red], g = m_Linear[green], b = m_Linear[blue];
  const double X = 0.412453 * r + 0.35758 * g + 0.180423 * b;
  const double Y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double Z = 0.019334 * r + 0.119193 * g + 0.950227 * b;
  double x = 0.3333333333333333, y = 0.3333333333333333;
  if (X != 0.0 || Y != 0.0 || Z != 0.0) {
    x = X / (X + Y + Z);
    y = Y / (X + Y + Z);
  }
  const float L = Y > kLuvEpsilon ? static_cast<float>(116.0 * std::pow(Y, 1.0 / 3.0) - 16.0)
                                  : static_cast<float>(kLuvKappa * Y);
  const double den = -2.0 * x + 12.0 * y + 3.0;
  return {L, static_cast<float>(13.0 * L * (4.0 * x / den - kWhiteU)),
          static_cast<float>(13.0 * L * (9.0 * y / den - kWhiteV))};
}

}  // namespace Tarn
