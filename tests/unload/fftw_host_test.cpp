// A host that links libfftw3 itself, but not its threads library, and keeps
// a plan of its own while it loads and unloads a library of the suite: the
// unload must leave FFTW usable (no cleanup behind the host's back, no
// planner lock left pointing into an unloaded library).
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "DunlinLib.h"
#include "VarrowLib.h"
#include "suite_test/loaded_library.h"

namespace {

using suite_test::LoadedLibrary;

constexpr int kN = 16;

struct HostTransform {
  fftw_complex* data = fftw_alloc_complex(kN);
  fftw_plan plan = fftw_plan_dft_1d(kN, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
  ~HostTransform() {
    fftw_destroy_plan(plan);
    fftw_free(data);
  }
  // The DC term of a ramp 0 ... n - 1.
  double sumOfRamp() {
    for (int i = 0; i < kN; ++i) data[i][0] = i, data[i][1] = 0;
    fftw_execute(plan);
    return data[0][0];
  }
};

double planAndRun() {
  HostTransform fresh;
  return fresh.sumOfRamp();
}

TEST(FftwHost, KeepsItsPlanAndPlannerAcrossUnloads) {
  HostTransform kept;
  const std::vector<std::int32_t> pixels(12 * 10, 3);
  for (int i = 0; i < 20; ++i) {
    {
      const LoadedLibrary varrow(VARROW_LIBRARY_PATH);
      double out[48];
      SUITE_EXPORT(varrow, VarrowFeatures)
      (pixels.data(), 12, 10, "Comb Four Moments", "Fourier Transform", "Empty Transform", out, 0);
    }
    {
      const LoadedLibrary dunlin(DUNLIN_LIBRARY_PATH);
      double out[DUNLIN_HTD_SIZE];
      SUITE_EXPORT(dunlin, extractHTD)(pixels.data(), 12, 10, out);
    }
    ASSERT_EQ(kept.sumOfRamp(), kN * (kN - 1) / 2.0);
    ASSERT_EQ(planAndRun(), kN * (kN - 1) / 2.0);
  }
}

}  // namespace
