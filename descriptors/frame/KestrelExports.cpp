// The exported C functions: adapters between the host's buffers and the
// entry points, in the two forms of the host-call convention.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "KestrelLib.h"
#include "frame/KestrelEntryPoints.h"
#include "suite/host_call.hpp"

namespace {

struct KestrelTag {};

void writeValues(const std::vector<double>& values, double* output) { std::copy(values.begin(), values.end(), output); }

bool isDescriptorSize(int size) { return size == 32 || size == 64 || size == 128 || size == 256; }

// The twins' argument checks; the messages name the export.
void requireArgument(bool condition, const char* function, const char* message) {
  if (!condition) throw suite::invalid_input(std::string(function) + ": " + message);
}

void requireImage(const char* function, const void* buffer, int rows, int cols, const double* output) {
  requireArgument(buffer != nullptr, function, "the image buffer is null");
  requireArgument(output != nullptr, function, "the output buffer is null");
  requireArgument(rows >= 0 && cols >= 0, function, "rows and cols must not be negative");
  requireArgument(static_cast<std::int64_t>(rows) * cols < (std::int64_t{1} << 32), function,
                  "images must have fewer than 2^32 pixels");
}

template <class F>
int checked(F&& body) {
  return suite::guarded_call<KestrelTag>(std::forward<F>(body));
}

}  // namespace

extern "C" {

void computeCSD(const int32_t* colorBuffer, int32_t descriptorSize, int32_t rows, int32_t cols, double* output) {
  writeValues(suite::with_documented_bad_alloc(
                  [&] { return kestrel::ColorStructureValues(colorBuffer, descriptorSize, rows, cols); }),
              output);
}

int computeCSDChecked(const int32_t* colorBuffer, int32_t descriptorSize, int32_t rows, int32_t cols,
                      double* output) {
  return checked([&] {
    requireImage("computeCSDChecked", colorBuffer, rows, cols, output);
    requireArgument(isDescriptorSize(descriptorSize), "computeCSDChecked", "descriptorSize must be 32, 64, 128 or 256");
    writeValues(kestrel::ColorStructureValues(colorBuffer, descriptorSize, rows, cols), output);
  });
}

void computeEHD(const int32_t* colorBuffer, int32_t rows, int32_t cols, double* output) {
  writeValues(suite::with_documented_bad_alloc([&] { return kestrel::EdgeHistogramValues(colorBuffer, rows, cols); }),
              output);
}

int computeEHDChecked(const int32_t* colorBuffer, int32_t rows, int32_t cols, double* output) {
  return checked([&] {
    requireImage("computeEHDChecked", colorBuffer, rows, cols, output);
    writeValues(kestrel::EdgeHistogramValues(colorBuffer, rows, cols), output);
  });
}

void computeHTD(const int32_t* greyBuffer, unsigned char fullLayer, int32_t rows, int32_t cols, double* output) {
  writeValues(suite::with_documented_bad_alloc([&] {
                return kestrel::HomogeneousTextureValues(greyBuffer, fullLayer != 0, rows, cols).values;
              }),
              output);
}

int computeHTDChecked(const int32_t* greyBuffer, unsigned char fullLayer, int32_t rows, int32_t cols,
                      double* output) {
  return checked([&] {
    requireImage("computeHTDChecked", greyBuffer, rows, cols, output);
    const kestrel::HomogeneousTextureResult result =
        kestrel::HomogeneousTextureValues(greyBuffer, fullLayer != 0, rows, cols);
    if (!result.extracted) throw suite::unsupported_input("Image size should be bigger than 128 x 128.");
    writeValues(result.values, output);
  });
}

const char* kestrelLastError(void) { return suite::last_error<KestrelTag>::get(); }

}  // extern "C"
