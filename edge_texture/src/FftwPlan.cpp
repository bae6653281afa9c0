#include "FftwPlan.h"

namespace dunlin {

FftwPlan planTransform2d(int rows, int cols, fftw_complex* in, fftw_complex* out, int sign) {
  return FftwPlan(fftw_plan_dft_2d(rows, cols, in, out, sign, kPlannerFlags));
}

FftwPlan planConsecutiveTransforms(int length, int count, fftw_complex* data, int sign) {
  const int n[] = {length};
  return FftwPlan(fftw_plan_many_dft(1, n, count, data, nullptr, 1, length, data, nullptr, 1, length, sign,
                                     kPlannerFlags));
}

}  // namespace dunlin
