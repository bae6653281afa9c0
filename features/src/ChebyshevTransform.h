// The two-dimensional Chebyshev expansion of an image: separable, first
// along every row, then along every column, in polynomials of the first kind
// sampled on an even grid over (-1, 1].
#pragma once

#include <cstdint>
#include <vector>

#include "Tasks.h"

class ImageMatrix;

// Replaces an image by its N x N coefficient image, N = min(width, height);
// row index = order along the rows, column index = order along the columns.
class ChebyshevTransform : public ImageTransform {
 public:
  ChebyshevTransform() : ImageTransform("Chebyshev") {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override;
  bool reads_input_statistics() const override { return false; }
};

// Sample point j of n: (j + 1) * 2 / n - 1. The last point is exactly 1 and
// none is -1.
double chebyshev_sample_point(std::uint32_t j, std::uint32_t n);

// The n x order table, row-major: entry (j, i) = T_i(points[j]).
std::vector<double> chebyshev_polynomials(const double* points, std::uint32_t n, std::uint32_t order);

// The order coefficients of one series of n samples, from the table above:
// coefficient i is half the weighted mean, weights T_i / n (i = 0) and
// T_i * 2 / n, summed in sample order.
void chebyshev_series(const double* values, std::uint32_t n, const double* table, std::uint32_t order,
                      double* coefficients);

// Vector width of the expansion. Every choice gives the same values: the
// lanes hold independent coefficients, each summed in sample order. Four
// lanes need AVX2; without it they fall back to two.
enum class ChebyshevLanes { widest_available, two, four };

bool chebyshev_four_lanes_available();

// The separable expansion of the grey plane up to order (below both sides):
// coefficients receives order x order doubles, element i * order + k for
// order i along the rows and order k along the columns.
void chebyshev_2d(const ImageMatrix& image, double* coefficients, std::uint32_t order,
                  ChebyshevLanes lanes = ChebyshevLanes::widest_available);

// out becomes the coefficient image of in up to order (any order below 2
// means min(width, height)), its statistics left to be counted on demand,
// row after row; it is not sealed.
void chebyshev_transform(ImageMatrix& out, const ImageMatrix& in, std::uint32_t order);
