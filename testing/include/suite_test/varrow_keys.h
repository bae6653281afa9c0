// The entry point's keys as a host spells them: every feature family and
// every transform, in the order of the library's documentation.
#pragma once

inline constexpr const char* kVarrowFeatureKeys[] = {"Chebyshev Coefficients",  "Chebichev Fourier Transform",
                                                     "Comb Four Moments",       "Gabor Textures",
                                                     "Haralick Texture",        "Multi Scale Histogram",
                                                     "Radon Transform",         "Tamura Texture",
                                                     "Zernike Coefficients",    "Pixel Intensity Statistics",
                                                     "Color Histogram",         "Fractal Features",
                                                     "Edge Features",           "Object Features",
                                                     "Inverse Object Features", "Gini Coefficient"};

inline constexpr const char* kVarrowTransformKeys[] = {
    "Fourier Transform", "Chebyshev Transform", "Wavelet Transform", "Edge Transform",
    "Color Transform",   "Hue Transform",       "Empty Transform"};
