// FFTW resources held by RAII, so that an exception between planning and
// the end of a call still releases every array and plan.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <memory>

namespace dunlin {

struct FftwFree {
  void operator()(fftw_complex* p) const noexcept { fftw_free(p); }
};

// Interleaved complex doubles from fftw_malloc, aligned as FFTW's SIMD
// code wants them.
using ComplexArray = std::unique_ptr<fftw_complex[], FftwFree>;

// Throws suite::bad_allocation when n elements cannot be expressed in
// bytes or the allocation fails.
ComplexArray allocateComplexArray(std::size_t n);

// A two-dimensional complex transform of rows x cols elements, row after
// row. Planning may overwrite both arrays (the measuring planner runs
// trial transforms on them), so plan before filling them.
class FftwPlan {
 public:
  FftwPlan(int rows, int cols, fftw_complex* in, fftw_complex* out, int sign, unsigned flags);
  ~FftwPlan() { fftw_destroy_plan(plan_); }
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;

  void execute() const { fftw_execute(plan_); }

 private:
  fftw_plan plan_;
};

}  // namespace dunlin
