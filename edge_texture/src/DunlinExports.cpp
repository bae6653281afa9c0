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

struct DunlinTag {};

static_assert(dunlin::kEdgeHistogramSize == DUNLIN_EHD_SIZE, "header and descriptor disagree");
static_assert(dunlin::kHomogeneousTextureSize == DUNLIN_HTD_SIZE, "header and descriptor disagree");

template <class Descriptor>
void describe(Descriptor descriptor, const int32_t* pixels, int32_t rows, int32_t cols, double* out) {
  const auto values = descriptor(dunlin::ColumnMajorMatrix::fromHostBuffer(pixels, rows, cols));
  std::copy(values.begin(), values.end(), out);
}

template <class Descriptor>
void describeDocumented(Descriptor descriptor, const int32_t* pixels, int32_t rows, int32_t cols,
                        double* out) {
  suite::throwing_export([&] { describe(descriptor, pixels, rows, cols, out); });
}

// What each twin rejects, in its own words.
struct TwinMessages {
  const char* null_pixels;
  const char* null_out;
  const char* negative_size;
  const char* too_many_pixels;
};

constexpr TwinMessages kEdgeHistogramMessages = {
    "extractEHDChecked: pixels is a null pointer",
    "extractEHDChecked: out is a null pointer",
    "extractEHDChecked: rows and cols must not be negative",
    "extractEHDChecked: the image must have fewer than 2^32 pixels",
};

constexpr TwinMessages kHomogeneousTextureMessages = {
    "extractHTDChecked: pixels is a null pointer",
    "extractHTDChecked: out is a null pointer",
    "extractHTDChecked: rows and cols must not be negative",
    "extractHTDChecked: the image must have fewer than 2^32 pixels",
};

template <class Descriptor>
int describeChecked(const TwinMessages& messages, Descriptor descriptor, const int32_t* pixels, int32_t rows,
                    int32_t cols, double* out) {
  return suite::guarded_call<DunlinTag>([&] {
    suite::require(pixels != nullptr, messages.null_pixels);
    suite::require(out != nullptr, messages.null_out);
    suite::require(rows >= 0 && cols >= 0, messages.negative_size);
    suite::require_pixel_count_below_2_32(rows, cols, messages.too_many_pixels);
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

void extractEHD(const int32_t* pixels, int32_t rows, int32_t cols, double* out) {
  describeDocumented(dunlin::computeEdgeHistogram, pixels, rows, cols, out);
}

void extractHTD(const int32_t* pixels, int32_t rows, int32_t cols, double* out) {
  describeDocumented(dunlin::computeHomogeneousTexture, pixels, rows, cols, out);
}

int extractEHDChecked(const int32_t* pixels, int32_t rows, int32_t cols, double* out) {
  return describeChecked(kEdgeHistogramMessages, dunlin::computeEdgeHistogram, pixels, rows, cols, out);
}

int extractHTDChecked(const int32_t* pixels, int32_t rows, int32_t cols, double* out) {
  return describeChecked(kHomogeneousTextureMessages, dunlin::computeHomogeneousTexture, pixels, rows, cols,
                         out);
}

int dunlinDescriptorLength(const char* export_name) {
  int length = 0;
  const int status = suite::guarded_call<DunlinTag>([&] {
    suite::require(export_name != nullptr, "dunlinDescriptorLength: export_name is a null pointer");
    length = descriptorLength(export_name);
  });
  return status == suite::status_ok ? length : -status;
}

const char* dunlinLastError(void) { return suite::last_error<DunlinTag>::get(); }

}  // extern "C"
