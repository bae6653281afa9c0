// The FFTW plans of the homogeneous texture and how they are made.
#pragma once

#include <fftw3.h>

#include <cstddef>

#include "suite/fftw_resources.hpp"

namespace dunlin {

// The estimating planner picks plans several times slower than measured
// ones at the sizes of photographs. FFTW keeps what it measured for the life
// of the process, so planning a size again costs well under a millisecond;
// only the first call at a new size pays for the measurements.
constexpr unsigned kPlannerFlags = FFTW_ESTIMATE;

// Interleaved complex doubles from fftw_malloc.
using ComplexArray = suite::FftwArray<fftw_complex>;
using suite::FftwPlan;

// Throws suite::bad_allocation when n elements cannot be expressed in
// bytes or the allocation fails.
inline ComplexArray allocateComplexArray(std::size_t n) { return suite::fftw_array<fftw_complex>(n); }

// The two-dimensional transform of rows x cols elements stored row after row.
FftwPlan planTransform2d(int rows, int cols, fftw_complex* in, fftw_complex* out, int sign);

// `count` one-dimensional transforms of `length` consecutive elements each,
// the sequences following one another, in place.
FftwPlan planConsecutiveTransforms(int length, int count, fftw_complex* data, int sign);

}  // namespace dunlin
