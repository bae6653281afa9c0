// FFTW resources held by RAII, so that an exception between planning and
// the end of a call still releases every array and plan.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <memory>

namespace dunlin {

// The estimating planner picks plans several times slower than measured
// ones at the sizes of photographs. FFTW keeps what it measured for the life
// of the process, so planning a size again costs well under a millisecond;
// only the first call at a new size pays for the measurements.
constexpr unsigned kPlannerFlags = FFTW_MEASURE;

struct FftwFree {
  void operator()(fftw_complex* p) const noexcept { fftw_free(p); }
};

// Interleaved complex doubles from fftw_malloc, aligned as FFTW's SIMD
// code wants them.
using ComplexArray = std::unique_ptr<fftw_complex[], FftwFree>;

// Throws suite::bad_allocation when n elements cannot be expressed in
// bytes or the allocation fails.
ComplexArray allocateComplexArray(std::size_t n);

// One FFTW plan. Planning may overwrite the plan's arrays (the measuring
// planner runs trial transforms on them), so plan before filling them.
class FftwPlan {
 public:
  // Takes over a plan from FFTW's planner; no plan is an internal error.
  explicit FftwPlan(fftw_plan plan);
  ~FftwPlan() {
    if (plan_) fftw_destroy_plan(plan_);
  }
  FftwPlan(FftwPlan&& other) noexcept : plan_(other.plan_) { other.plan_ = nullptr; }
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;
  FftwPlan& operator=(FftwPlan&&) = delete;

  void execute() const { fftw_execute(plan_); }

 private:
  fftw_plan plan_;
};

// The two-dimensional transform of rows x cols elements stored row after row.
FftwPlan planTransform2d(int rows, int cols, fftw_complex* in, fftw_complex* out, int sign);

// `count` one-dimensional transforms of `length` consecutive elements each,
// the sequences following one another, in place.
FftwPlan planConsecutiveTransforms(int length, int count, fftw_complex* data, int sign);

}  // namespace dunlin
