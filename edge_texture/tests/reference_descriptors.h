// Plain versions of both descriptors, step by step as they are defined,
// without the library's shortcuts: the yardsticks of the tests.
#pragma once

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "FftwPlan.h"
#include "GaborFilter.h"
#include "suite_test/host_images.h"

namespace dunlin_test {

// The histogram as the block scan describes it, block by block with a copy
// of each block, written independently of the library's one-pass version.
inline std::vector<double> referenceHistogram(const suite_test::GreyImage& image, int bs) {
  const int rows = image.rows, cols = image.cols, h = bs / 2;
  std::vector<int> blocks(16, 0), edges(80, 0);
  for (int y = 0; y <= rows - bs - 1; y += bs) {
    for (int x = 0; x <= cols - bs - 1; x += bs) {
      const int s = 4 * (4 * y / rows) + 4 * x / cols;
      ++blocks[s];
      std::vector<double> block(static_cast<std::size_t>(bs) * bs);
      for (int r = 0; r < bs; ++r)
        for (int c = 0; c < bs; ++c) block[r * bs + c] = image.pixels[(y + r) * cols + (x + c)];
      double q[4] = {0, 0, 0, 0};  // UL, UR, LL, LR
      for (int r = 0; r < bs; ++r)
        for (int c = 0; c < bs; ++c) q[(r >= h) * 2 + (c >= h)] += block[r * bs + c];
      for (double& v : q) v /= bs * bs * 0.25;
      const double strength[5] = {
          std::fabs((q[0] + q[2]) - (q[1] + q[3])), std::fabs((q[0] + q[1]) - (q[2] + q[3])),
          std::sqrt(2.0) * std::fabs(q[0] - q[3]), std::sqrt(2.0) * std::fabs(q[1] - q[2]),
          2 * std::fabs(q[0] - q[1] - q[2] + q[3])};
      int slot = 0;  // vertical, horizontal, 45, 135, non-directional
      for (int k = 1; k < 5; ++k)
        if (strength[k] > strength[slot]) slot = k;
      if (strength[slot] >= 11.0) ++edges[5 * s + slot];
    }
  }
  std::vector<double> out(80);
  for (int i = 0; i < 80; ++i) out[i] = static_cast<double>(edges[i]) / blocks[i / 5];
  return out;
}

// Kernel (s, k) wrapped into a zeroed rows x cols array.
inline std::vector<std::complex<double>> kernelArray(int rows, int cols, int s, int k) {
  dunlin::ComplexArray array = dunlin::allocateComplexArray(static_cast<std::size_t>(rows) * cols);
  for (int i = 0; i < rows * cols; ++i) array[i][0] = array[i][1] = 0.0;
  dunlin::makeGaborKernel(array.get(), rows, cols, s, k);
  std::vector<std::complex<double>> out(static_cast<std::size_t>(rows) * cols);
  for (int i = 0; i < rows * cols; ++i) out[i] = {array[i][0], array[i][1]};
  return out;
}

// The homogeneous texture with the whole bank of 24 responses held at once,
// each the full two-dimensional transform of its kernel array, and plain
// out-of-place transforms from the estimating planner.
inline std::vector<double> referenceTexture(const suite_test::GreyImage& image) {
  const int R = image.rows, C = image.cols;
  const std::size_t N = static_cast<std::size_t>(R) * C;
  struct Array {
    explicit Array(std::size_t n) : p(fftw_alloc_complex(n)) {}
    ~Array() { fftw_free(p); }
    fftw_complex* p;
  } in(N), out(N), spectrum(N), filtered(N);
  std::vector<std::vector<double>> bank(24, std::vector<double>(2 * N));  // re, im
  fftw_plan forward = fftw_plan_dft_2d(R, C, in.p, out.p, FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_plan image_forward = fftw_plan_dft_2d(R, C, in.p, spectrum.p, FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_plan backward = fftw_plan_dft_2d(R, C, out.p, filtered.p, FFTW_BACKWARD, FFTW_ESTIMATE);
  for (int f = 0; f < 24; ++f) {
    std::memset(in.p, 0, N * sizeof(fftw_complex));
    dunlin::makeGaborKernel(in.p, R, C, f / 6, f % 6);
    fftw_execute(forward);
    std::memcpy(bank[f].data(), out.p, N * sizeof(fftw_complex));
  }
  for (std::size_t i = 0; i < N; ++i) {
    in.p[i][0] = image.pixels[i];
    in.p[i][1] = 0;
  }
  fftw_execute(image_forward);
  std::vector<double> values(48), magnitude(N);
  for (int f = 0; f < 24; ++f) {
    for (std::size_t i = 0; i < N; ++i) {
      const double* h = &bank[f][2 * i];
      out.p[i][0] = h[0] * spectrum.p[i][0] - h[1] * spectrum.p[i][1];
      out.p[i][1] = h[0] * spectrum.p[i][1] + h[1] * spectrum.p[i][0];
    }
    fftw_execute(backward);
    double sum = 0;
    for (std::size_t i = 0; i < N; ++i) {
      magnitude[i] = std::sqrt(filtered.p[i][0] * filtered.p[i][0] + filtered.p[i][1] * filtered.p[i][1]) / N;
      sum += magnitude[i];
    }
    const double mean = sum / N;
    double squares = 0;
    for (double a : magnitude) squares += (a - mean) * (a - mean);
    values[f] = mean;
    values[24 + f] = std::sqrt(squares / N);
  }
  fftw_destroy_plan(forward);
  fftw_destroy_plan(image_forward);
  fftw_destroy_plan(backward);
  return values;
}

}  // namespace dunlin_test
