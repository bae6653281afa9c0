/*
 * Builds batched one-dimensional transform plans through FFTW's many-transform planner.
 */
#include "FftwPlan.h"

namespace dunlin {

FftwPlan planTransformBlock(int length, int count, int distance, fftw_complex* in, fftw_complex* out,
                            int sign) {
  const int n[] = {length};
  // Stride 1 keeps each sequence contiguous; distance may exceed length, which leaves padding
  // between sequences.
  return FftwPlan(fftw_plan_many_dft(1, n, count, in, nullptr, 1, distance, out, nullptr, 1, distance, sign,
                                     kPlannerFlags | FFTW_PRESERVE_INPUT));
}

}  // namespace dunlin
