// Reference in the tests: edge_texture/tests/reference_descriptors.h, referenceTexture (docs/design.md).
#include "HomogeneousTexture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ConvolutionAxis.h"
#include "FftwPlan.h"

namespace dunlin {

namespace {

constexpr int kColumnBlock = GaborFilterResponses::kColumnBlock;
// Rows transformed at once along the image's width.
constexpr int kRowBlock = 8;
// Elements between the sequences of the column blocks and between the rows
// of `convolved`, beyond their lengths: with power-of-two lengths the
// elements that the transposes touch together would otherwise share a few
// cache sets.
constexpr int kSequencePadding = 4;

std::size_t product(int a, int b) { return static_cast<std::size_t>(a) * static_cast<std::size_t>(b); }

void zero(fftw_complex* array, std::size_t n) { std::memset(array, 0, n * sizeof(fftw_complex)); }

void copy(fftw_complex* to, const fftw_complex* from, std::size_t n) {
  std::memcpy(to, from, n * sizeof(fftw_complex));
}

// The two-dimensional transforms are passes of one-dimensional transforms
// over contiguous sequences: along the rows in blocks of kRowBlock rows,
// and down the columns in blocks of kColumnBlock columns, each block
// gathered into a small array of its own, which is the cache-blocked
// transpose between the passes. A filter's responses come for a block of
// columns v up to C' / 2 and for the block of their mirror columns C' - v
// at once (GaborFilterResponses); they, their products with the spectrum,
// whose block serves both, and the backward column passes of those
// products follow one another while they are in cache. Every transform
// runs out of place, from a block gathered for it.
//
// The column passes run one and a half times per filter (the responses'
// at half the cost, the products' backward) and the row pass once, so the
// arrays hold the transposed image when that puts the faster transform
// length down the columns (convolutionLayout). Transposing the image and
// the kernel transposes the filtered image and leaves its magnitudes'
// statistics as they are, but for the order of their sums.
//
// Arrays, with R, C the arrays' image sizes and R', C' the transform
// lengths:
//   spectrum   the image's transform in columns 0 to C' / 2, in blocks of
//              kColumnBlock columns laid out as `columns` is: the image is
//              real, so F(u, v) is the conjugate of F(-u, -v) and the other
//              columns follow from these. Every filter reads the whole
//              spectrum, from memory at the larger sizes: half of it is
//              read in half the time.
//   convolved  R rows of C' elements: the image's row pass, then each
//              filter's product after the backward column pass and the
//              fold of its rows; its first R x C doubles then receive the
//              magnitudes of the filtered image.
// Both are allocated last, after every plan: FFTW ends the process when an
// allocation of its own fails, so it allocates while the most memory is
// left, and a shortage then falls on the arrays, which report it.
struct Workspace {
  explicit Workspace(const ConvolutionLayout& layout)
      : rows(layout.rows),
        cols(layout.cols),
        transposed(layout.transposed),
        spectrum_blocks((cols.transform / 2 + kColumnBlock) / kColumnBlock),
        column_distance(rows.transform + kSequencePadding),
        row_distance(cols.transform + kSequencePadding),
        gathered(allocateComplexArray(product(kColumnBlock, column_distance))),
        columns(allocateComplexArray(product(kColumnBlock, column_distance))),
        products(allocateComplexArray(product(kColumnBlock, column_distance))),
        filtered(allocateComplexArray(product(kColumnBlock, column_distance))),
        row_in(allocateComplexArray(product(kRowBlock, cols.transform))),
        row_out(allocateComplexArray(product(kRowBlock, cols.transform))),
        column_forward(planTransformBlock(rows.transform, kColumnBlock, column_distance, gathered.get(),
                                          columns.get(), FFTW_FORWARD)),
        column_backward(planTransformBlock(rows.transform, kColumnBlock, column_distance, products.get(),
                                           filtered.get(), FFTW_BACKWARD)),
        row_forward(planTransformBlock(cols.transform, kRowBlock, cols.transform, row_in.get(), row_out.get(),
                                       FFTW_FORWARD)),
        row_backward(planTransformBlock(cols.transform, kRowBlock, cols.transform, row_in.get(),
                                        row_out.get(), FFTW_BACKWARD)),
        responses(rows, cols, transposed, column_distance, gathered.get(), columns.get()),
        spectrum(allocateComplexArray(product(spectrum_blocks * kColumnBlock, column_distance))),
        convolved(allocateComplexArray(product(rows.image, row_distance))) {}

  fftw_complex* spectrumBlock(int block) {
    return spectrum.get() + product(block * kColumnBlock, column_distance);
  }
  const fftw_complex* spectrumColumn(int v) const { return spectrum.get() + product(v, column_distance); }
  fftw_complex* convolvedRow(int r) { return convolved.get() + product(r, row_distance); }

  ConvolutionAxis rows;
  ConvolutionAxis cols;
  bool transposed;
  int spectrum_blocks;  // blocks of the spectrum's columns
  int column_distance;
  int row_distance;
  ComplexArray gathered;  // kColumnBlock columns of R' elements, column_distance apart
  ComplexArray columns;   // the same
  ComplexArray products;  // the same
  ComplexArray filtered;  // the same
  ComplexArray row_in;    // kRowBlock rows of C' elements
  ComplexArray row_out;
  FftwPlan column_forward;   // gathered to columns
  FftwPlan column_backward;  // products to filtered
  FftwPlan row_forward;      // row_in to row_out
  FftwPlan row_backward;
  GaborFilterResponses responses;  // gathered to columns
  ComplexArray spectrum;
  ComplexArray convolved;
};

int blockSize(int block_length, int first, int end) { return std::min(block_length, end - first); }

// to[i * to_distance + Step * j] = from[j * from_distance + i] for
// i < length and j < count: `count` sequences of `length` elements become
// `length` sequences of `count`, in reverse order when Step is -1.
template <std::ptrdiff_t Step>
void transposeBlock(const fftw_complex* from, std::size_t from_distance, int count, int length,
                    fftw_complex* to, std::size_t to_distance) {
  const std::size_t n = static_cast<std::size_t>(length);
  const auto at = [&](std::size_t i, std::size_t j) {
    return to + i * to_distance + Step * static_cast<std::ptrdiff_t>(j);
  };
  if (count == kColumnBlock) {
    // A fixed count lets the compiler keep the sequences' addresses in registers.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < kColumnBlock; ++j) copy(at(i, j), from + j * from_distance + i, 1);
    return;
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < static_cast<std::size_t>(count); ++j)
      copy(at(i, j), from + j * from_distance + i, 1);
}

// Rows r0 up to r0 + count of the image, or of its transpose, as complex
// numbers into rows of `to`, `distance` elements apart.
void gatherImageRows(const ColumnMajorMatrix& image, bool transposed, int r0, int count, int length,
                     fftw_complex* to, std::size_t distance) {
  if (transposed) {
    // The transpose's rows are the image's columns, which lie contiguous.
    for (int i = 0; i < count; ++i) {
      const double* column = image.column(r0 + i);
      fftw_complex* row = to + static_cast<std::size_t>(i) * distance;
      for (int c = 0; c < length; ++c) {
        row[c][0] = column[c];
        row[c][1] = 0.0;
      }
    }
    return;
  }
  for (int c = 0; c < length; ++c) {
    const double* column = image.column(c) + r0;
    for (int i = 0; i < count; ++i) {
      to[static_cast<std::size_t>(i) * distance + static_cast<std::size_t>(c)][0] = column[i];
      to[static_cast<std::size_t>(i) * distance + static_cast<std::size_t>(c)][1] = 0.0;
    }
  }
}

// The row pass of (image(r, c), 0), or of the transpose's elements, zero
// beyond the image, into `convolved`.
void transformImageRows(const ColumnMajorMatrix& image, Workspace& work) {
  const std::size_t transform_cols = static_cast<std::size_t>(work.cols.transform);
  // The transforms leave their input as it is: beyond the image's columns
  // the rows stay zero.
  zero(work.row_in.get(), kRowBlock * transform_cols);
  for (int r0 = 0; r0 < work.rows.image; r0 += kRowBlock) {
    const int count = blockSize(kRowBlock, r0, work.rows.image);
    gatherImageRows(image, work.transposed, r0, count, work.cols.image, work.row_in.get(), transform_cols);
    work.row_forward.execute();
    for (int i = 0; i < count; ++i)
      copy(work.convolvedRow(r0 + i), work.row_out.get() + product(i, work.cols.transform), transform_cols);
  }
}

// The column pass of the image's row pass, zero below the image, into the
// spectrum: its columns up to C' / 2.
void transformImageColumns(Workspace& work) {
  const std::size_t distance = static_cast<std::size_t>(work.column_distance);
  for (int block = 0; block < work.spectrum_blocks; ++block) {
    const int first = block * kColumnBlock;
    const int count = blockSize(kColumnBlock, first, work.cols.transform);
    zero(work.gathered.get(), kColumnBlock * distance);
    for (int r = 0; r < work.rows.image; ++r) {
      const fftw_complex* row = work.convolvedRow(r) + first;
      for (int j = 0; j < count; ++j)
        copy(work.gathered.get() + product(j, work.column_distance) + r, row + j, 1);
    }
    work.column_forward.execute();
    copy(work.spectrumBlock(block), work.columns.get(), kColumnBlock * distance);
  }
}

// P = H F element by element, H real, for the columns of the spectrum from
// `first` on when `mirrored` is false: H from the real parts of
// `responses`. For their mirror columns C' - v when it is true, where
// F(u, C' - v) is the conjugate of F(-u, v): H from the imaginary parts.
void multiplyBySpectrum(const fftw_complex* responses, bool mirrored, const Workspace& work, int first,
                        int count, fftw_complex* products) {
  const std::size_t length = static_cast<std::size_t>(work.rows.transform);
  for (int j = 0; j < count; ++j) {
    const fftw_complex* h = responses + product(j, work.column_distance);
    const fftw_complex* f = work.spectrumColumn(first + j);
    fftw_complex* p = products + product(j, work.column_distance);
    if (!mirrored) {
      for (std::size_t u = 0; u < length; ++u) {
        p[u][0] = h[u][0] * f[u][0];
        p[u][1] = h[u][0] * f[u][1];
      }
      continue;
    }
    p[0][0] = h[0][1] * f[0][0];
    p[0][1] = -(h[0][1] * f[0][1]);
    for (std::size_t u = 1; u < length; ++u) {
      p[u][0] = h[u][1] * f[length - u][0];
      p[u][1] = -(h[u][1] * f[length - u][1]);
    }
  }
}

// Columns `from` to `from + count` of the backward column pass in
// `filtered`, rows folded, into `convolved` from column `to` on, in reverse
// order when Step is -1. The linear outputs beyond the image's last row lie
// from n on, those before its first at the end of the transform.
template <std::ptrdiff_t Step>
void foldColumnsInto(Workspace& work, int from, int count, int to) {
  const ConvolutionAxis& rows = work.rows;
  const std::size_t distance = static_cast<std::size_t>(work.column_distance);
  const fftw_complex* filtered = work.filtered.get() + product(from, work.column_distance);
  transposeBlock<Step>(filtered, distance, count, rows.image, work.convolvedRow(0) + to,
                       static_cast<std::size_t>(work.row_distance));
  const auto addRow = [&](int r, int wrapped_row) {
    fftw_complex* row = work.convolvedRow(r) + to;
    for (std::size_t j = 0; j < static_cast<std::size_t>(count); ++j) {
      const fftw_complex& wrapped = filtered[j * distance + static_cast<std::size_t>(wrapped_row)];
      fftw_complex& element = row[Step * static_cast<std::ptrdiff_t>(j)];
      element[0] += wrapped[0];
      element[1] += wrapped[1];
    }
  };
  const int folded = rows.foldedPerSide();
  for (int r = 0; r < folded; ++r) addRow(r, r + rows.image);
  for (int r = rows.image - folded; r < rows.image; ++r) addRow(r, r + rows.transform - rows.image);
}

// The responses times the spectrum, backward down the columns, rows folded,
// into `convolved`: a block of the spectrum's columns v and then the block
// of their mirror columns C' - v, while the block of the spectrum is in
// cache.
void convolveColumns(Workspace& work) {
  const int width = work.cols.transform;
  for (int block = 0; block < work.spectrum_blocks; ++block) {
    const int first = block * kColumnBlock;
    const int count = blockSize(kColumnBlock, first, width / 2 + 1);
    work.responses.computeColumns(first);
    multiplyBySpectrum(work.columns.get(), false, work, first, count, work.products.get());
    work.column_backward.execute();
    foldColumnsInto<1>(work, 0, count, first);
    // Column 0 and, for an even C', column C' / 2 are their own mirrors.
    const int mirror_first = std::max(first, 1);
    const int mirror_end = std::min(first + count, (width + 1) / 2);
    if (mirror_first >= mirror_end) continue;
    multiplyBySpectrum(work.columns.get(), true, work, first, count, work.products.get());
    work.column_backward.execute();
    foldColumnsInto<-1>(work, mirror_first - first, mirror_end - mirror_first, width - mirror_first);
  }
}

// A = |filtered| / (R' C') for one row of the backward transform (the
// transforms are not normalised; R' C' is R C unless an axis folds),
// columns folded, into `magnitude`; each is added to `sum` in column order.
// The linear outputs beyond the image's last column lie from n on, those
// before its first at the end of the transform.
//
// Square roots and divisions of two elements at a time: both are correctly
// rounded, so the pairs give the same values as one at a time, and the sum
// still adds the elements one by one.
double addRowMagnitudes(const fftw_complex* row, const ConvolutionAxis& cols, double divisor,
                        double* magnitude, double sum) {
  const int n = cols.image;
  const int folded = cols.foldedPerSide();
  const int end = n - folded;
  const auto addFolded = [&](int c, int from) {
    const double re = row[c][0] + row[from][0], im = row[c][1] + row[from][1];
    magnitude[c] = std::sqrt(re * re + im * im) / divisor;
    sum += magnitude[c];
  };
  int c = 0;
  for (; c < folded; ++c) addFolded(c, c + n);
#if defined(__SSE2__)
  const __m128d divisors = _mm_set1_pd(divisor);
  for (; c + 1 < end; c += 2) {
    const __m128d first = _mm_loadu_pd(row[c]);       // re, im of element c
    const __m128d second = _mm_loadu_pd(row[c + 1]);  // and of element c + 1
    const __m128d re = _mm_unpacklo_pd(first, second);
    const __m128d im = _mm_unpackhi_pd(first, second);
    const __m128d norm = _mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im));
    const __m128d a = _mm_div_pd(_mm_sqrt_pd(norm), divisors);
    _mm_storeu_pd(magnitude + c, a);
    sum += _mm_cvtsd_f64(a);
    sum += _mm_cvtsd_f64(_mm_unpackhi_pd(a, a));
  }
#endif
  for (; c < end; ++c) {
    const double re = row[c][0], im = row[c][1];
    magnitude[c] = std::sqrt(re * re + im * im) / divisor;
    sum += magnitude[c];
  }
  for (; c < n; ++c) addFolded(c, c + cols.transform - n);
  return sum;
}

// Population standard deviation about `mean`, the squares added in order.
double deviation(const double* magnitude, std::size_t n, double mean) {
  double squares = 0.0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128d centre = _mm_set1_pd(mean);
  for (; i + 1 < n; i += 2) {
    const __m128d d = _mm_sub_pd(_mm_loadu_pd(magnitude + i), centre);
    const __m128d d2 = _mm_mul_pd(d, d);
    squares += _mm_cvtsd_f64(d2);
    squares += _mm_cvtsd_f64(_mm_unpackhi_pd(d2, d2));
  }
#endif
  for (; i < n; ++i) {
    const double d = magnitude[i] - mean;
    squares += d * d;
  }
  return std::sqrt(squares / static_cast<double>(n));
}

struct MeanAndDeviation {
  double mean;
  double deviation;
};

// The backward row pass and the magnitudes' mean and deviation, row after
// row. Magnitudes of rows up to r are written over the doubles of
// `convolved` below row r's elements, which have been copied out already.
MeanAndDeviation rowPassStatistics(Workspace& work) {
  const std::size_t n = product(work.rows.image, work.cols.image);
  const double divisor = static_cast<double>(work.rows.transform) * static_cast<double>(work.cols.transform);
  double* magnitude = &work.convolved[0][0];
  double sum = 0.0;
  for (int r0 = 0; r0 < work.rows.image; r0 += kRowBlock) {
    const int count = blockSize(kRowBlock, r0, work.rows.image);
    // Rows of the last block past the image's last row keep the previous
    // block's values; their transforms are not read.
    for (int i = 0; i < count; ++i)
      copy(work.row_in.get() + product(i, work.cols.transform), work.convolvedRow(r0 + i),
           static_cast<std::size_t>(work.cols.transform));
    work.row_backward.execute();
    for (int i = 0; i < count; ++i) {
      sum = addRowMagnitudes(work.row_out.get() + product(i, work.cols.transform), work.cols, divisor,
                             magnitude + product(r0 + i, work.cols.image), sum);
    }
  }
  const double mean = sum / static_cast<double>(n);
  return {mean, deviation(magnitude, n, mean)};
}

}  // namespace

HomogeneousTexture computeHomogeneousTexture(const ColumnMajorMatrix& image) {
  HomogeneousTexture texture;
  if (image.size() == 0) {
    texture.fill(std::numeric_limits<double>::quiet_NaN());
    return texture;
  }
  // Both sizes come from the host's 32-bit ints.
  Workspace work(
      convolutionLayout(static_cast<int>(image.rows()), static_cast<int>(image.cols()), kGaborKernelSide));
  transformImageRows(image, work);
  transformImageColumns(work);

  for (int s = 0; s < kGaborScales; ++s) {
    for (int k = 0; k < kGaborOrientations; ++k) {
      work.responses.selectFilter(s, k);
      convolveColumns(work);
      const MeanAndDeviation stats = rowPassStatistics(work);
      texture[static_cast<std::size_t>(kGaborOrientations * s + k)] = stats.mean;
      texture[static_cast<std::size_t>(kGaborFilters + kGaborOrientations * s + k)] = stats.deviation;
    }
  }
  return texture;
}

}  // namespace dunlin
