#include "FftwPlan.h"

#include <limits>

#include "suite/host_call.hpp"

namespace dunlin {

ComplexArray allocateComplexArray(std::size_t n) {
  // fftw_alloc_complex multiplies without checking.
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(fftw_complex)) suite::throw_bad_allocation();
  ComplexArray array(fftw_alloc_complex(n));
  if (!array) suite::throw_bad_allocation();
  return array;
}

FftwPlan::FftwPlan(int rows, int cols, fftw_complex* in, fftw_complex* out, int sign, unsigned flags)
    : plan_(fftw_plan_dft_2d(rows, cols, in, out, sign, flags)) {
  SUITE_ASSERT(plan_ != nullptr, "FftwPlan: FFTW returned no plan");
}

}  // namespace dunlin
