// FFTW arrays and plans held by RAII, so that an exception between planning
// and the end of a call still releases everything. Only libraries that link
// FFTW include this header.
#pragma once

#include <fftw3.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>

#include "suite/host_call.hpp"

namespace suite {

namespace fftw_runtime {
// Plans alive in this library, kept by FftwPlan so that unloading the library
// knows whether FFTW's state may be released (common/src/fftw_runtime.cpp).
// Each library has its own count: the libraries keep their symbols hidden.
inline std::atomic<long> live_plans{0};
}  // namespace fftw_runtime

struct FftwFree {
  template <class T>
  void operator()(T* p) const noexcept {
    fftw_free(p);
  }
};

// n elements from fftw_malloc, aligned as FFTW's SIMD code wants them.
template <class T>
using FftwArray = std::unique_ptr<T[], FftwFree>;

// Throws bad_allocation when n elements cannot be expressed in bytes or the
// allocation fails.
template <class T>
FftwArray<T> fftw_array(std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw_bad_allocation();
  FftwArray<T> array(static_cast<T*>(fftw_malloc(n * sizeof(T))));
  if (!array) throw_bad_allocation();
  return array;
}

// One FFTW plan. Planning may overwrite the plan's arrays (the measuring
// planner runs trial transforms on them), so plan before filling them.
class FftwPlan {
 public:
  // Takes over a plan from FFTW's planner; no plan is an internal error.
  explicit FftwPlan(fftw_plan plan) : plan_(plan) {
    SUITE_ASSERT(plan_ != nullptr, "FftwPlan: FFTW returned no plan");
    fftw_runtime::live_plans.fetch_add(1);
  }
  ~FftwPlan() {
    if (!plan_) return;
    fftw_destroy_plan(plan_);
    fftw_runtime::live_plans.fetch_sub(1);
  }
  FftwPlan(FftwPlan&& other) noexcept : plan_(other.plan_) { other.plan_ = nullptr; }
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;
  FftwPlan& operator=(FftwPlan&&) = delete;

  void execute() const { fftw_execute(plan_); }

 private:
  fftw_plan plan_;
};

}  // namespace suite
