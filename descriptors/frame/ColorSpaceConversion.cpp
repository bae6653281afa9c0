/*
 * Converts 8-bit colour samples to HSV, HMMD, YCbCr and L*u*v*, and L*u*v* back to RGB. HSV and
 * HMMD both start from extremesOf, but only HSV uses its sextant; HMMD works out its hue sector
 * itself. RgbToLuv chains LinearisedChannel and LinearRgbToLuv, which callers can also use
 * separately. The functions keep no state between calls, so their order is free.
 */
#include "frame/ColorSpaceConversion.h"

#include <cmath>
#include <cstdio>

namespace {

// Reference white of the L*u*v* conversions (u'n, v'n).
constexpr double kWhiteU = 0.20111617428703088;
constexpr double kWhiteV = 0.4608058983154984;
// The two L* branches meet here: at Y = 0.008856 both give about 8, which is why LuvToRgb switches
// at L = 8.
constexpr double kLuvEpsilon = 0.008856;
constexpr double kLuvKappa = 903.3;

struct Extremes {
  int max, min, sextant;
};

// The order of the comparisons fixes which sextant a tie falls in: pure red
// lands in sextant 3 (hue 6, not 0).
Extremes extremesOf(int R, int G, int B) {
  if (G > B) {
    if (R > G) return {R, B, 0};
    if (B > R) return {G, R, 1};
    return {G, B, 2};
  }
  if (R > B) return {R, G, 3};
  if (G > R) return {B, R, 4};
  return {B, G, 5};
}

// Hue on a scale of six. Each denominator equals max - min, so the caller must exclude greys.
// Yellow (255, 255, 0) falls in sextant 2 and gives 1 + 0 / 255 = 1.
double sextantHue(int R, int G, int B, int sextant) {
  switch (sextant) {
    case 0:
      return 1.0 - static_cast<double>(R - G) / (R - B);
    case 1:
      return 3.0 - static_cast<double>(G - B) / (G - R);
    case 2:
      return 1.0 + static_cast<double>(G - R) / (G - B);
    case 3:
      return 5.0 + static_cast<double>(R - B) / (R - G);
    case 4:
      return 3.0 + static_cast<double>(B - G) / (B - R);
    default:
      return 5.0 - static_cast<double>(B - R) / (B - G);
  }
}

double gammaCorrected(double c) {
  return c <= 0.018 ? c * 1147.5 : (1.099 * std::pow(c, 0.45) - 0.099) * 255.0;
}

// Clamps before rounding. The narrowing to float can lift a value just under a half onto it, so
// dropping it may change results.
int toSample(double c) {
  if (!(c > 0.0)) c = 0.0;  // NaN (den == 0) as well
  if (c > 255.0) c = 255.0;
  return static_cast<int>(std::lround(static_cast<float>(c)));
}

}  // namespace

HsvColor RgbToHsv(int R, int G, int B) {
  const Extremes e = extremesOf(R, G, B);
  // Black has to leave early because the saturation divides by max.
  if (e.max == 0) return {0, 0, 0};
  HsvColor hsv{0, (e.max - e.min) * 255 / e.max, e.max};
  // Greys keep hue 0. The result is truncated: yellow's 1 / 6 * 255 = 42.5 becomes 42, and pure
  // red's 6 becomes 255.
  if (e.max != e.min) hsv.h = static_cast<int>(sextantHue(R, G, B, e.sextant) / 6.0 * 255.0);
  return hsv;
}

HmmdColor RgbToHmmd(int R, int G, int B) {
  const Extremes e = extremesOf(R, G, B);
  float hue = -1.0f;
  if (e.max != e.min) {
    const float d = static_cast<float>(e.max - e.min);
    if (R == e.max) {
      hue = static_cast<float>(G - B) / d;
    } else if (G == e.max) {
      hue = static_cast<float>(B - R) / d + 2.0f;
    } else {
      hue = static_cast<float>(R - G) / d + 4.0f;
    }
    // Reds leaning to blue come out negative and wrap: (255, 0, 255) gives -60, then 300. Rounding
    // can still reach 360, as for (255, 0, 1).
    hue = hue * 60.0f;
    if (hue < 0.0f) hue = hue + 360.0f;
  }
  // A grey's hue of -1 becomes int(-0.5), which is 0, so greys share hue 0 with pure red and only
  // diff tells them apart.
  return {static_cast<int>(hue + 0.5), static_cast<int>((e.max + e.min) * 0.5 + 0.5),
          static_cast<int>((e.max - e.min) + 0.5)};
}

YCbCrColor RgbToYCbCr(int R, int G, int B) {
  const double y = (0.299 * R + 0.587 * G + 0.114 * B) * 0.00390625;
  return {static_cast<int>(y * 219.0 + 16.5),
          static_cast<int>((B * 0.00390625 - y) * 126.33599999999998 + 128.5),
          static_cast<int>((R * 0.00390625 - y) * 159.712 + 128.5)};
}

double LinearisedChannel(int c) { return c > 20 ? std::pow((c + 25.245) / 280.245, 2.22) : c * 0.0008715; }

LuvColor LinearRgbToLuv(double r, double g, double b) {
  const double X = 0.412453 * r + 0.35758 * g + 0.180423 * b;
  const double Y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double Z = 0.019334 * r + 0.119193 * g + 0.950227 * b;
  // Black keeps these defaults, avoiding 0 / 0; its L of 0 then makes u and v 0 too.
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

LuvColor RgbToLuv(int R, int G, int B) {
  return LinearRgbToLuv(LinearisedChannel(R), LinearisedChannel(G), LinearisedChannel(B));
}

RgbColor LuvToRgb(float L, float u, float v) {
  double X = 0.0, Y = 0.0, Z = 0.0;
  // L of 0 or less skips the divisions by L and yields black.
  if (L > 0.0f) {
    Y = L < 8.0f ? L / kLuvKappa : std::pow((L + 16.0) / 116.0, 3.0);
    const double up = u / 13.0 / L + kWhiteU;
    const double vp = v / 13.0 / L + kWhiteV;
    const double den = 3.0 * up - 8.0 * vp + 6.0;
    if (den < 0.0) std::fputs("den<0\n", stdout);
    if (den == 0.0) std::fputs("den==0\n", stdout);
    const double x = 4.5 * up / den;
    const double y = 2.0 * vp / den;
    X = x / y * Y;
    Z = (1.0 - x - y) / y * Y;
  }
  const double r = 3.240479 * X - 1.53715 * Y - 0.498536 * Z;
  const double g = -0.969256 * X + 1.875992 * Y + 0.041556 * Z;
  const double b = 0.055648 * X - 0.204043 * Y + 1.057311 * Z;
  return {toSample(gammaCorrected(r)), toSample(gammaCorrected(g)), toSample(gammaCorrected(b))};
}
