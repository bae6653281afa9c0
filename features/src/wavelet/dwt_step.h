// One filtering and downsampling step of a discrete wavelet decomposition.
#pragma once

#include <cstddef>

// out[m] = sum over k = 0 .. L - 1 of h[k] * x[2m + 1 - k] for
// m = 0 .. (n + L - 1) / 2 - 1, with x taken as 0 outside 0 .. n - 1: the
// odd samples of the full convolution, which is decomposition with zero
// padding at both ends. Returns 0, or -1 when the scratch copy that a series
// shorter than the filter needs cannot be had.
int dwt_step(const double* x, std::size_t n, const double* h, std::size_t L, double* out);

// Number of values dwt_step writes for n samples and L taps.
constexpr std::size_t dwt_step_length(std::size_t n, std::size_t L) { return (n + L - 1) / 2; }
