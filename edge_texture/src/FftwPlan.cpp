#include "FftwPlan.h"

namespace dunlin {

FftwPlan planTransform2d(int rows, int cols, fftw_complex* in, fftw_complex* out, int sign) {
  return FftwPlan(fftw_plan_dft_2d(rows, cols, in, out, sign, kPlannerFlags));
}

FftwPlan planTransformBlock(int length, int count, int distance, fftw_complex* in, fftw_complex* out,
                            int sign) {
  const int n[] = {length};
  return FftwPlan(fftw_plan_many_dft(1, n, count, in, nullptr, 1, distance, out, nullptr, 1, distance, sign,
                                     kPlannerFlags | FFTW_PRESERVE_INPUT));
}

}  // namespace dunlin
