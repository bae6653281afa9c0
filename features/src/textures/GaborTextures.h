// How much of the image responds to Gabor filters of seven frequencies,
// each count taken relative to the response at a low baseline frequency.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "Tasks.h"
#include "textures/GaborResponse.h"

class GaborTextures : public FeatureAlgorithm {
 public:
  GaborTextures() : FeatureAlgorithm("Gabor Textures", 7) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};

// The complex kernel, normalised so that its magnitudes sum to 1.
GaborKernel gabor_kernel(double f0, double spread_factor, double gamma, double theta, double phase);

// The full convolution of the W x H pixels with the kernel: (H + 37) rows of
// W + 37 values, out(r + a, c + b) accumulating K(a, b) * pixels(r, c).
void gabor_convolve(std::complex<double>* out, const double* pixels, const GaborKernel& kernel,
                    std::uint32_t W, std::uint32_t H);

// The seven values of ImageMatrix::gabor_textures, its sums taken at the
// given vector width (the same values at every width).
void gabor_textures_with(const ImageMatrix& image, GaborLanes lanes, double* values);

// |out(y + 19, x + 19)| for every pixel, W x H row after row.
std::vector<double> gabor_magnitude(const ImageMatrix& image, double f0, double spread_factor, double gamma,
                                    double theta);
