// Homogeneous texture: the image filtered by a bank of 24 Gabor filters (4
// scales x 6 orientations) through the two-dimensional FFT, described by the
// mean and standard deviation of each filtered image's magnitude.
#pragma once

#include <fftw3.h>

#include <array>
#include <cstdint>

#include "ColumnMajorMatrix.h"

namespace dunlin {

constexpr int kGaborScales = 4;
constexpr int kGaborOrientations = 6;
constexpr int kGaborFilters = kGaborScales * kGaborOrientations;
constexpr int kHomogeneousTextureSize = 2 * kGaborFilters;

// Positions 6 s + k: means; 24 + 6 s + k: standard deviations.
using HomogeneousTexture = std::array<double, kHomogeneousTextureSize>;

// Adds the complex spatial kernel of filter (s, k), centred on element
// (40, 40), into `array` of rows x cols elements stored row after row.
// Indices are taken modulo the array's size, so that an array smaller than
// the 81 x 81 kernel receives it wrapped around, which is the same filter
// under circular convolution. The caller zeroes the array first.
void makeGaborKernel(fftw_complex* array, int rows, int cols, int s, int k);

// The 48 values of the image. An image without pixels gives 48 NaN (every
// mean and deviation is then an empty sum divided by zero pixels).
HomogeneousTexture computeHomogeneousTexture(const ColumnMajorMatrix& image);

}  // namespace dunlin
