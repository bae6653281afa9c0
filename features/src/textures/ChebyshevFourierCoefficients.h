// Chebyshev-Fourier coefficients: the image over the ellipse inscribed in its
// rectangle, expanded in Chebyshev polynomials of the radius times Fourier
// harmonics of the angle, summarised by a histogram of the magnitudes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ChebyshevTransform.h"
#include "Tasks.h"

class ImageMatrix;

// 32 raw counts of the coefficient magnitudes (radial orders 0 .. 22,
// harmonics -11 .. 11 for images of at least 23 pixels a side).
class ChebyshevFourierCoefficients : public FeatureAlgorithm {
 public:
  ChebyshevFourierCoefficients() : FeatureAlgorithm("Chebyshev-Fourier Coefficients", 32) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
};

// Writes the 32 counts. Images of more than 90000 pixels are first reduced
// so that no side exceeds 300 pixels; images (or reductions) narrower or
// shorter than 2 pixels give 32 zeros. Every choice of lanes gives the same
// values.
void chebyshev_fourier_histogram(const ImageMatrix& image, double* values,
                                 ChebyshevLanes lanes = ChebyshevLanes::widest_available);

// The (2N + 1)^2 coefficient magnitudes, element h * (2N + 1) + m for the
// harmonic h - N and the radial order m, N = min(11, (min(W, H) - 1) / 2) of
// the image as reduced; none for images narrower or shorter than 2 pixels.
std::vector<double> chebyshev_fourier_magnitudes(const ImageMatrix& image,
                                                 ChebyshevLanes lanes = ChebyshevLanes::widest_available);

// values[i] = T_i(x) = cos(i * acos(x)) for i < count, with x first clamped
// to [-1, 1], and then values[0] = 0.5.
void chebyshev_values(double x, std::uint32_t count, double* values);

// The family's 32 bins between the smallest and the largest magnitude: the
// largest goes to the last bin, a magnitude that rounds onto the top edge
// too, NaN magnitudes to none; all zero when the extremes are equal.
void magnitude_histogram(const double* magnitudes, std::size_t count, double* values);
