// The FFTW plans of the homogeneous texture and how they are made.
#pragma once

#include <fftw3.h>

#include <cstddef>

#include "suite/fftw_resources.hpp"

namespace dunlin {

// The estimating planner chooses without timing trial runs, so the same
// input gives the same bits in every process and planning costs about a
// millisecond. Its two-dimensional plans are slow (strided column
// transforms); for batches of contiguous one-dimensional transforms it
// picks the same vectorised codelets a measurement would, so the texture is
// computed through those alone.
constexpr unsigned kPlannerFlags = FFTW_ESTIMATE;

// Interleaved complex doubles from fftw_malloc.
using ComplexArray = suite::FftwArray<fftw_complex>;
using suite::FftwPlan;

// Throws suite::bad_allocation when n elements cannot be expressed in
// bytes or the allocation fails.
inline ComplexArray allocateComplexArray(std::size_t n) { return suite::fftw_array<fftw_complex>(n); }

// `count` one-dimensional transforms of `length` consecutive elements each,
// sequence i starting at element i * distance of `in` and of `out`, which
// are distinct and `in` is left as it is. Out of place they run about 1.5
// times faster than in place, where FFTW's plans copy through buffers of
// their own.
FftwPlan planTransformBlock(int length, int count, int distance, fftw_complex* in, fftw_complex* out,
                            int sign);

}  // namespace dunlin
