// The bank of 24 Gabor filters (4 scales x 6 orientations between 0.05 and
// 0.5 cycles per pixel): their 81 x 81 spatial kernels and their frequency
// responses at the size of an image.
#pragma once

#include <fftw3.h>

#include <vector>

#include "ConvolutionAxis.h"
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

// The same kernel transposed: its row y, column x added into row x, column
// y of `array`, wrapped in the same way; the filter of the transposed image.
void makeTransposedGaborKernel(fftw_complex* array, int rows, int cols, int s, int k);

// Column blocks of the frequency responses of the bank at the transform
// sizes of the image's convolution axes.
//
// The kernel is laid out centred on element (0, 0) (ConvolutionAxis). It
// is Hermitian about its centre, its value at offset (-x, -y) the
// conjugate of the one at (x, y): the envelope is even and the phase odd
// in X. Its transform is therefore real. The transform is a pass along the
// rows, of which only the kernel's are non-zero, so that it runs over those
// alone, once per filter; then one down the columns, two columns at a time:
// the transform of one column plus i times another is the first's response
// in its real part and the second's in its imaginary part. The column pass
// yields a few columns v from 0 to C' / 2 at a time, with their mirror
// columns C' - v, for the caller to use while they are in cache.
class GaborFilterResponses {
 public:
  // Columns yielded at once.
  static constexpr int kColumnBlock = 8;

  // Plans the transforms, of the transposed kernel when `transposed`;
  // `gathered` and `columns` each hold kColumnBlock columns of
  // rows.transform elements, column j from element j * column_distance on.
  // `gathered` is scratch, which nothing else may write between
  // selectFilter and the filter's last computeColumns.
  GaborFilterResponses(const ConvolutionAxis& rows, const ConvolutionAxis& cols, bool transposed,
                       int column_distance, fftw_complex* gathered, fftw_complex* columns);

  // Lays out kernel (s, k) and transforms its rows.
  void selectFilter(int s, int k);

  // H_sk(r, v) + i H_sk(r, C' - v), both real, into
  // columns[j * column_distance + r] for v = first + j, every r and
  // j < kColumnBlock, with C' = cols.transform. The first term is zero for
  // v > C' / 2, the second for v = 0 and 2 v >= C', whose mirror column
  // is v itself or comes with C' - v.
  void computeColumns(int first);

 private:
  // Where element i of the wrapped kernel lands along an axis: at `first`
  // with weight 1, or split in halves at `first` and `second`.
  struct Placement {
    int first;
    int second;
    bool split;
  };
  static std::vector<Placement> placements(const ConvolutionAxis& axis);

  ConvolutionAxis rows_;
  ConvolutionAxis cols_;
  bool transposed_;
  int column_distance_;
  fftw_complex* gathered_;
  std::vector<Placement> row_placements_;
  std::vector<Placement> col_placements_;
  ComplexArray kernel_;            // rows_.kernel x cols_.kernel, row after row
  ComplexArray kernel_rows_;       // rows_.kernel rows of cols_.transform elements: the kernel's,
  ComplexArray transformed_rows_;  // and their transforms
  FftwPlan row_pass_;
  FftwPlan column_pass_;
};

}  // namespace dunlin
