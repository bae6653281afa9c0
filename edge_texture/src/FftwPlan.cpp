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

FftwPlan::FftwPlan(fftw_plan plan) : plan_(plan) {
  SUITE_ASSERT(plan_ != nullptr, "FftwPlan: FFTW returned no plan");
}

FftwPlan planTransform2d(int rows, int cols, fftw_complex* in, fftw_complex* out, int sign) {
  return FftwPlan(fftw_plan_dft_2d(rows, cols, in, out, sign, kPlannerFlags));
}

FftwPlan planConsecutiveTransforms(int length, int count, fftw_complex* data, int sign) {
  const int n[] = {length};
  return FftwPlan(fftw_plan_many_dft(1, n, count, data, nullptr, 1, length, data, nullptr, 1, length, sign,
                                     kPlannerFlags));
}

}  // namespace dunlin
