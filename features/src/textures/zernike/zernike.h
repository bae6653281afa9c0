// Zernike moments of an image about its intensity centroid, with the radial
// polynomials evaluated by the q-recursive method.
#pragma once

class ImageMatrix;

// Bound on the order: the working arrays and the coefficient tables hold
// MAX_L entries per index.
constexpr int MAX_L = 32;

// Writes the magnitudes |A(n, m)| for n = 0 ... L and, within each n, for
// m = 0 ... n with n - m even, in that order, and sets count to how many.
//   order:  L; 0 (or anything not above 0) means 15; 32 or more fails the
//           consistency check "L < MAX_L".
//   radius: the radius of the unit disc in pixels; 0 means the smaller side.
// values must hold (floor(L/2) + 1) * (ceil(L/2) + 1) doubles.
void computeZernikeMoments(const ImageMatrix& image, double order, double radius, double* values, int& count);
