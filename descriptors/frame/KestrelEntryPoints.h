// The computation behind each export, one section per export in the order
// of KestrelLib.h: host buffers in, descriptor values (as doubles, in output
// order) out. This pair is the one place of frame/ that reaches into the
// descriptor folders color/ and texture_shape/. Failures are exceptions:
// suite::bad_allocation for impossible sizes and exhausted memory,
// suite::invalid_input for an unsupported descriptor parameter or a dominant
// colour handle that is not live, suite::internal_error when a descriptor
// refuses a frame this library built.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel {

// ---- computeCSD ----

std::vector<double> ColorStructureValues(const std::int32_t* colorBuffer, int descriptorSize, int rows,
                                         int cols);

// ---- computeEHD ----

std::vector<double> EdgeHistogramValues(const std::int32_t* colorBuffer, int rows, int cols);

// ---- computeHTD ----

// Whether the homogeneous texture refuses an image of this size (below
// 128 x 128), in which case the sentence below goes to standard error, as its
// extraction writes it, and nothing else is done.
bool HomogeneousTextureRefusesSize(int rows, int cols);
extern const char* const kHomogeneousTextureSizeRefusal;

// 32 values, or 62 with the full layer. `extracted` is false for an image
// below 128 x 128, whose values are all 0.
struct HomogeneousTextureResult {
  bool extracted;
  std::vector<double> values;
};
HomogeneousTextureResult HomogeneousTextureValues(const std::int32_t* greyBuffer, bool fullLayer, int rows,
                                                  int cols);

// ---- computeSCD ----

// The first min(numberOfCoefficients, 256) coefficients; a negative number
// raises suite::bad_allocation.
std::vector<double> ScalableColorValues(const std::int32_t* colorBuffer, int numberOfCoefficients, int rows,
                                        int cols);

// ---- computeCLD ----

// Y, then Cb, then Cr coefficients.
std::vector<double> ColorLayoutValues(const std::int32_t* colorBuffer, int numberOfYCoeff, int numberOfCCoeff,
                                      int rows, int cols);

// ---- computeDCD ----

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

// ---- returnDCD ----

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

// ---- releaseDCD ----

void ReleaseDominantColors(std::uintptr_t handle, const char* function);

// ---- computeRSD ----

// 35 codes of the region where the mask is non-zero.
std::vector<double> RegionShapeValues(const std::int32_t* colorBuffer, const std::int32_t* maskBuffer,
                                      int rows, int cols);

}  // namespace kestrel
