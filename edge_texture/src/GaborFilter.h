// The bank of 24 Gabor filters (4 scales x 6 orientations between 0.05 and
// 0.5 cycles per pixel): their 81 x 81 spatial kernels and their frequency
// responses at the size of an image.
#pragma once

#include <fftw3.h>

#include <optional>

#include "FftwPlan.h"

namespace dunlin {

constexpr int kGaborScales = 4;        // scale 0 is the finest (0.5 cycles per pixel)
constexpr int kGaborOrientations = 6;  // orientation k is k * 30 degrees
constexpr int kGaborFilters = kGaborScales * kGaborOrientations;
constexpr int kGaborKernelSide = 81;

// Adds the complex spatial kernel of filter (s, k), centred on element
// (40, 40), into `array` of rows x cols elements stored row after row.
// Indices are taken modulo the array's size, so that an array smaller than
// the kernel receives it wrapped around, which is the same filter under
// circular convolution. The caller zeroes the array first.
void makeGaborKernel(fftw_complex* array, int rows, int cols, int s, int k);

// Writes the frequency response of each filter, the forward transform of
// its kernel laid out at the image's size, into one rows x cols array.
//
// The two-dimensional transform is a pass down the columns and then one
// along the rows. When the image is wider than the kernel, only the kernel's
// 81 columns are non-zero, so the column pass runs over those alone, in a
// narrow array of its own, and just the row pass covers the whole array:
// about half the work of the full transform, equal to it up to rounding.
// Narrower images take the full transform, which then costs no more.
class GaborFilterResponses {
 public:
  // Plans the transforms; `response` must hold rows x cols elements and is
  // overwritten by the measuring planner.
  GaborFilterResponses(int rows, int cols, fftw_complex* response);

  // H_sk(r, c) into the response array, row after row.
  void compute(int s, int k);

 private:
  void computeByKernelColumns(int s, int k);

  int rows_;
  int cols_;
  int kernel_rows_;  // rows and columns the wrapped kernel occupies
  int kernel_cols_;
  fftw_complex* response_;
  ComplexArray kernel_;                     // kernel_rows_ x kernel_cols_, row after row
  ComplexArray columns_;                    // kernel_cols_ columns of rows_ elements, one after another
  std::optional<FftwPlan> full_transform_;  // for images no wider than the kernel
  std::optional<FftwPlan> column_pass_;     // for wider ones
  std::optional<FftwPlan> row_pass_;
};

}  // namespace dunlin
