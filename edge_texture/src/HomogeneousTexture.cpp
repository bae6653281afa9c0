#include "HomogeneousTexture.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FftwPlan.h"

namespace dunlin {

namespace {

// Image columns moved together into the row-major spectrum array: a tile
// of both arrays stays in cache while it is transposed.
constexpr std::int64_t kTransposeTile = 16;

// The image's spectrum is kept for the whole call; each filter's response,
// its product with the spectrum, the filtered image and its magnitudes
// follow one another in a second array, so that no more than two
// image-sized complex arrays exist at once.
struct Workspace {
  explicit Workspace(int rows, int cols)
      : spectrum(allocateComplexArray(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))),
        filtered(allocateComplexArray(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))),
        // Everything is planned before any data is written: measuring
        // overwrites the arrays.
        image_forward(planTransform2d(rows, cols, spectrum.get(), spectrum.get(), FFTW_FORWARD)),
        backward(planTransform2d(rows, cols, filtered.get(), filtered.get(), FFTW_BACKWARD)),
        responses(rows, cols, filtered.get()) {}

  ComplexArray spectrum;
  ComplexArray filtered;
  FftwPlan image_forward;
  FftwPlan backward;
  GaborFilterResponses responses;
};

// spectrum(r, c) = (image(r, c), 0), row after row.
void fillSpectrumInput(const ColumnMajorMatrix& image, fftw_complex* spectrum) {
  const std::int64_t rows = image.rows();
  const std::int64_t cols = image.cols();
  for (std::int64_t r0 = 0; r0 < rows; r0 += kTransposeTile) {
    const std::int64_t r1 = r0 + kTransposeTile < rows ? r0 + kTransposeTile : rows;
    for (std::int64_t c0 = 0; c0 < cols; c0 += kTransposeTile) {
      const std::int64_t c1 = c0 + kTransposeTile < cols ? c0 + kTransposeTile : cols;
      for (std::int64_t r = r0; r < r1; ++r) {
        for (std::int64_t c = c0; c < c1; ++c) {
          spectrum[r * cols + c][0] = image(r, c);
          spectrum[r * cols + c][1] = 0.0;
        }
      }
    }
  }
}

// P = H F, element by element; H is overwritten.
void multiplyBySpectrum(fftw_complex* response, const fftw_complex* spectrum, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double hr = response[i][0], hi = response[i][1];
    const double fr = spectrum[i][0], fi = spectrum[i][1];
    response[i][0] = hr * fr - hi * fi;
    response[i][1] = hr * fi + hi * fr;
  }
}

struct MeanAndDeviation {
  double mean;
  double deviation;
};

// A = |filtered| / N (the backward transform is not normalised), then its
// mean and population standard deviation in two passes, each sum taken in
// element order. The magnitudes are written over the array's first n
// doubles: magnitudes i and i + 1 land on the doubles of element i / 2 and
// below, which have been read already.
//
// Square roots and divisions of two elements at a time: both are correctly
// rounded, so the pairs give the same values as one at a time, and the sums
// still add the elements one by one.
MeanAndDeviation magnitudeStatistics(fftw_complex* filtered, std::size_t n) {
  const double count = static_cast<double>(n);
  double* magnitude = &filtered[0][0];
  double sum = 0.0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128d divisor = _mm_set1_pd(count);
  for (; i + 1 < n; i += 2) {
    const __m128d first = _mm_loadu_pd(filtered[i]);       // re, im of element i
    const __m128d second = _mm_loadu_pd(filtered[i + 1]);  // and of element i + 1
    const __m128d re = _mm_unpacklo_pd(first, second);
    const __m128d im = _mm_unpackhi_pd(first, second);
    const __m128d norm = _mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im));
    const __m128d a = _mm_div_pd(_mm_sqrt_pd(norm), divisor);
    _mm_storeu_pd(magnitude + i, a);
    sum += _mm_cvtsd_f64(a);
    sum += _mm_cvtsd_f64(_mm_unpackhi_pd(a, a));
  }
#endif
  for (; i < n; ++i) {
    const double re = filtered[i][0], im = filtered[i][1];
    magnitude[i] = std::sqrt(re * re + im * im) / count;
    sum += magnitude[i];
  }
  const double mean = sum / count;

  double squares = 0.0;
  i = 0;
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
  return {mean, std::sqrt(squares / count)};
}

}  // namespace

HomogeneousTexture computeHomogeneousTexture(const ColumnMajorMatrix& image) {
  HomogeneousTexture texture;
  if (image.size() == 0) {
    texture.fill(std::numeric_limits<double>::quiet_NaN());
    return texture;
  }
  // Both sizes come from the host's 32-bit ints.
  const int rows = static_cast<int>(image.rows());
  const int cols = static_cast<int>(image.cols());
  const std::size_t n = static_cast<std::size_t>(image.size());

  Workspace work(rows, cols);
  fillSpectrumInput(image, work.spectrum.get());
  work.image_forward.execute();

  for (int s = 0; s < kGaborScales; ++s) {
    for (int k = 0; k < kGaborOrientations; ++k) {
      work.responses.compute(s, k);
      multiplyBySpectrum(work.filtered.get(), work.spectrum.get(), n);
      work.backward.execute();
      const MeanAndDeviation stats = magnitudeStatistics(work.filtered.get(), n);
      texture[static_cast<std::size_t>(kGaborOrientations * s + k)] = stats.mean;
      texture[static_cast<std::size_t>(kGaborFilters + kGaborOrientations * s + k)] = stats.deviation;
    }
  }
  return texture;
}

}  // namespace dunlin
