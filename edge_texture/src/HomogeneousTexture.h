// Homogeneous texture: the image filtered by the Gabor bank through the
// two-dimensional FFT, described by the mean and standard deviation of
// each filtered image's magnitude.
#pragma once

#include <array>

#include "ColumnMajorMatrix.h"
#include "GaborFilter.h"

namespace dunlin {

constexpr int kHomogeneousTextureSize = 2 * kGaborFilters;

// Position 6 s + k: the mean for filter (s, k); 24 + 6 s + k: its deviation.
using HomogeneousTexture = std::array<double, kHomogeneousTextureSize>;

// The 48 values of the image. An image without pixels gives 48 NaN (every
// mean and deviation is then an empty sum divided by zero pixels).
HomogeneousTexture computeHomogeneousTexture(const ColumnMajorMatrix& image);

}  // namespace dunlin
