// The computation behind the scalable colour, colour layout, dominant colour
// and region shape exports: host buffers in, descriptor values (as doubles,
// in output order) out. Failures are exceptions: suite::bad_allocation for
// impossible sizes and exhausted memory, suite::invalid_input for a dominant
// colour handle that is not live.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel {

// The first min(numberOfCoefficients, 256) coefficients; a negative number
// raises suite::bad_allocation.
std::vector<double> ScalableColorValues(const std::int32_t* colorBuffer, int numberOfCoefficients, int rows,
                                        int cols);

// Y, then Cb, then Cr coefficients.
std::vector<double> ColorLayoutValues(const std::int32_t* colorBuffer, int numberOfYCoeff, int numberOfCCoeff,
                                      int rows, int cols);

// A dominant colour descriptor holds at most this many colours.
constexpr int kMaxDominantColors = 8;

// The handle of a newly extracted dominant colour descriptor and its number
// of colours. The descriptor lives until ReleaseDominantColors.
struct DominantColorResult {
  std::uintptr_t handle;
  int colorCount;
};
DominantColorResult ExtractDominantColors(const std::int32_t* colorBuffer, bool normalize, bool variance,
                                          bool spatial, int bin1, int bin2, int bin3, int rows, int cols);

// The functions of a handle raise suite::invalid_input, with a message
// that starts with `function`, for a handle that is not live.

// 4 values per colour (percentage, red, green, blue), 7 with the variances,
// each through single precision; and the spatial coherency.
struct DominantColorValuesResult {
  std::vector<double> values;
  int spatialCoherency;
};
DominantColorValuesResult DominantColorValues(std::uintptr_t handle, bool variance, const char* function);

// Number of colours of a live handle.
int DominantColorCount(std::uintptr_t handle, const char* function);

void ReleaseDominantColors(std::uintptr_t handle, const char* function);

// 35 codes of the region where the mask is non-zero.
std::vector<double> RegionShapeValues(const std::int32_t* colorBuffer, const std::int32_t* maskBuffer, int rows,
                                      int cols);

}  // namespace kestrel
