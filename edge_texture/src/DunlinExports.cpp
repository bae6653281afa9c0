// Host adapters: each export converts the host buffer into the column-major
// image matrix, runs one descriptor and copies its values out. The output is
// written only after the whole computation has succeeded.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ColumnMajorMatrix.h"
#include "DunlinLib.h"
#include "EdgeHistogram.h"
#include "HomogeneousTexture.h"
#include "suite/host_call.hpp"

namespace {

// Shared by guarded_call and last_error: both must name the same tag for dunlinLastError to belong
// to these exports.
struct DunlinTag {};

// describe writes as many doubles as the descriptor holds and is given no buffer length, so
// callers depend on these macros matching.
static_assert(dunlin::kEdgeHistogramSize == DUNLIN_EHD_SIZE, "header and descriptor disagree");
static_assert(dunlin::kHomogeneousTextureSize == DUNLIN_HTD_SIZE, "header and descriptor disagree");

template <class Descriptor>
void describe(Descriptor descriptor, const int32_t* pixels, int32_t rows, int32_t cols, double* out) {
  // The matrix is a temporary that ends with this statement; the descriptors return their arrays
  // by value, so `values` outlives it.
  const auto values = descriptor(dunlin::ColumnMajorMatrix::fromHostBuffer(pixels, rows, cols));
  std::copy(values.begin(), values.end(), out);
}

// The void exports have no status to return, so how a failure leaves them is up to
// throwing_export.
template <class Descriptor>
void describeDocumented(Descriptor descriptor, const int32_t* pixels, int32_t rows, int32_t cols,
                        double* out) {
  suite::throwing_export([&] { describe(descriptor, pixels, rows, cols, out); });
}

template <class Descriptor>
int describeChecked(const char* export_name, Descriptor descriptor, const int32_t* pixels, int32_t rows,
                    int32_t cols, double* out) {
  return suite::guarded_call<DunlinTag>([&] {
    // The checks come before describe, which uses both pointers, and inside the guarded call, so
    // that their failures become a status too.
    const suite::arguments_of arguments(export_name);
    arguments.require_pointer(out, "out");
    arguments.require_image(pixels, "pixels", rows, cols);
    describe(descriptor, pixels, rows, cols, out);
  });
}

struct DescriptorLength {
  const char* export_name;
  int length;
};

constexpr DescriptorLength kDescriptorLengths[] = {
    {"extractEHD", DUNLIN_EHD_SIZE},
    {"extractHTD", DUNLIN_HTD_SIZE},
};

int descriptorLength(const char* export_name) {
  for (const DescriptorLength& row : kDescriptorLengths)
    if (std::strcmp(row.export_name, export_name) == 0) return row.length;
  throw std::out_of_range(std::string("dunlinDescriptorLength: unknown export \"") + export_name + "\"");
}

}  // namespace

extern "C" {

// A sub-image without blocks yields five NaNs: a 2 x 2 image has block side 2, no block ends
// before its last row, and all 80 values are NaN.
void extractEHD(const int32_t* pixels, int32_t rows, int32_t cols, double* out) {
  describeDocumented(dunlin::computeEdgeHistogram, pixels, rows, cols, out);
}

// Value 6 s + k is the mean of filter (s, k) and value 24 + 6 s + k its deviation; an empty image
// gives NaN throughout.
void extractHTD(const int32_t* pixels, int32_t rows, int32_t cols, double* out) {
  describeDocumented(dunlin::computeHomogeneousTexture, pixels, rows, cols, out);
}

int extractEHDChecked(const int32_t* pixels, int32_t rows, int32_t cols, double* out) {
  return describeChecked("extractEHDChecked", dunlin::computeEdgeHistogram, pixels, rows, cols, out);
}

int extractHTDChecked(const int32_t* pixels, int32_t rows, int32_t cols, double* out) {
  return describeChecked("extractHTDChecked", dunlin::computeHomogeneousTexture, pixels, rows, cols, out);
}

int dunlinDescriptorLength(const char* export_name) {
  int length = 0;
  const int status = suite::guarded_call<DunlinTag>([&] {
    // Must precede the lookup, whose strcmp needs a valid string.
    suite::arguments_of("dunlinDescriptorLength").require_pointer(export_name, "export_name");
    length = descriptorLength(export_name);
  });
  // Failures come back negated, status 2 as -2, which keeps them apart from lengths as long as
  // statuses are positive.
  return status == suite::status_ok ? length : -status;
}

const char* dunlinLastError(void) { return suite::last_error<DunlinTag>::get(); }

}  // extern "C"
