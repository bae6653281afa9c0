// The computation behind each export: host buffers in, descriptor values
// (as doubles, in output order) out. Failures are exceptions: suite::
// bad_allocation for impossible sizes and exhausted memory,
// suite::invalid_input for an unsupported descriptor parameter,
// suite::internal_error when a descriptor refuses a frame this library built.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel {

std::vector<double> ColorStructureValues(const std::int32_t* colorBuffer, int descriptorSize, int rows, int cols);

std::vector<double> EdgeHistogramValues(const std::int32_t* colorBuffer, int rows, int cols);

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
HomogeneousTextureResult HomogeneousTextureValues(const std::int32_t* greyBuffer, bool fullLayer, int rows, int cols);

}  // namespace kestrel
