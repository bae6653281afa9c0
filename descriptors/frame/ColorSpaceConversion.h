// Per-pixel conversions from 8-bit red, green and blue samples into the
// colour spaces of the colour descriptors.
#pragma once

struct HsvColor {
  int h, s, v;  // 0 ... 255
};

struct HmmdColor {
  int hue;   // 0 ... 360
  int sum;   // 0 ... 255
  int diff;  // 0 ... 255
};

struct YCbCrColor {
  int y, cb, cr;
};

struct LuvColor {
  float l, u, v;
};

struct RgbColor {
  int r, g, b;  // 0 ... 255
};

HsvColor RgbToHsv(int R, int G, int B);
HmmdColor RgbToHmmd(int R, int G, int B);
YCbCrColor RgbToYCbCr(int R, int G, int B);
LuvColor RgbToLuv(int R, int G, int B);
// The two steps of RgbToLuv: a sample's linear intensity, and L*u*v* from
// the three linear intensities.
double LinearisedChannel(int c);
LuvColor LinearRgbToLuv(double r, double g, double b);
RgbColor LuvToRgb(float L, float u, float v);
