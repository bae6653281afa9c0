#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "FftwPlan.h"
#include "GaborFilter.h"
#include "reference_descriptors.h"
#include "suite_test/tolerance.h"

namespace {

// The two-dimensional transform of rows x cols elements stored row after
// row, which the blocked passes of the texture must reproduce.
dunlin::FftwPlan planTransform2d(int rows, int cols, fftw_complex* in, fftw_complex* out, int sign) {
  return dunlin::FftwPlan(fftw_plan_dft_2d(rows, cols, in, out, sign, dunlin::kPlannerFlags));
}

using dunlin_test::kernelArray;
using suite_test::close_to;
using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

// Kernel (s, k) at offset (x, y) from its centre, from the filter bank's
// defining formulas.
Complex referenceKernel(int s, int k, int x, int y) {
  const double Ul = 0.05, Uh = 0.5, S = 4, K = 6;
  const double a = std::pow(Uh / Ul, 1 / (S - 1));
  const double su = (a - 1) * Uh / ((a + 1) * std::sqrt(2 * std::log(2.0)));
  const double z = -2 * std::log(2.0) * su * su / Uh;
  const double sv = std::tan(kPi / (2 * K)) * (Uh + z) / std::sqrt(2 * std::log(2.0) - z * z / (su * su));
  const double sx = 1 / (2 * kPi * su), sy = 1 / (2 * kPi * sv);
  const double theta = kPi * k / K, m = std::pow(a, -s);
  const double X = m * (x * std::cos(theta) + y * std::sin(theta));
  const double Y = m * (-x * std::sin(theta) + y * std::cos(theta));
  const double G = m / (2 * kPi * sx * sy) * std::exp(-0.5 * (X * X / (sx * sx) + Y * Y / (sy * sy)));
  return {G * std::cos(2 * kPi * Uh * X), G * std::sin(2 * kPi * Uh * X)};
}

TEST(GaborKernel, MatchesTheDefiningFormulasAroundItsCentre) {
  for (auto [s, k] : {std::pair<int, int>{0, 0}, {1, 2}, {3, 5}}) {
    const std::vector<Complex> kernel = kernelArray(81, 90, s, k);
    for (int row = 0; row < 81; ++row) {
      for (int col = 0; col < 90; ++col) {
        const Complex expected = col < 81 ? referenceKernel(s, k, col - 40, row - 40) : Complex(0, 0);
        const Complex actual = kernel[row * 90 + col];
        ASSERT_TRUE(close_to(actual.real(), expected.real(), 1e-13, 1e-300))
            << s << k << " at " << row << ", " << col;
        ASSERT_TRUE(close_to(actual.imag(), expected.imag(), 1e-13, 1e-300))
            << s << k << " at " << row << ", " << col;
      }
    }
  }
}

TEST(GaborKernel, ScalesSpanTheCentreFrequencies) {
  // One pixel along orientation 0 advances the phase by 2 pi times the
  // scale's centre frequency: 0.5 cycles at the finest scale (a sign flip),
  // 0.05 at the coarsest.
  const std::vector<Complex> fine = kernelArray(81, 81, 0, 0);
  const std::vector<Complex> coarse = kernelArray(81, 81, 3, 0);
  EXPECT_NEAR(fine[40 * 81 + 41].real() / std::abs(fine[40 * 81 + 41]), -1.0, 1e-12);
  EXPECT_NEAR(std::arg(coarse[40 * 81 + 41]), 2 * kPi * 0.05, 1e-12);
  EXPECT_EQ(fine[40 * 81 + 40].imag(), 0.0);
}

TEST(GaborKernel, WrapsAroundArraysSmallerThanItself) {
  // A 1 x 1 array receives the sum of all 81 x 81 values.
  // The sum cancels nearly to zero, so it is compared on the scale of its terms.
  const std::vector<Complex> one = kernelArray(1, 1, 2, 3);
  Complex sum = 0;
  double scale = 0;
  for (int x = -40; x <= 40; ++x) {
    for (int y = -40; y <= 40; ++y) {
      sum += referenceKernel(2, 3, x, y);
      scale += std::abs(referenceKernel(2, 3, x, y));
    }
  }
  EXPECT_TRUE(close_to(one[0].real(), sum.real(), 0.0, 1e-14 * scale));
  EXPECT_TRUE(close_to(one[0].imag(), sum.imag(), 0.0, 1e-14 * scale));

  // 50 x 7: element (r, c) gathers every offset with y + 40 = r (mod 50)
  // and x + 40 = c (mod 7).
  const std::vector<Complex> folded = kernelArray(50, 7, 0, 1);
  for (int r = 0; r < 50; ++r) {
    for (int c = 0; c < 7; ++c) {
      Complex expected = 0;
      for (int y = -40; y <= 40; ++y)
        for (int x = -40; x <= 40; ++x)
          if ((y + 40) % 50 == r && (x + 40) % 7 == c) expected += referenceKernel(0, 1, x, y);
      ASSERT_LT(std::abs(folded[r * 7 + c] - expected), 1e-13 * (1 + std::abs(expected))) << r << ", " << c;
    }
  }
}

TEST(GaborKernel, TransposedKernelIsTheKernelOfTheTransposedArrayBitForBit) {
  // Wrapped on both axes, on one, and not at all.
  for (auto size : {std::pair<int, int>{50, 7}, {90, 30}, {81, 81}, {1, 1}}) {
    const int rows = size.first, cols = size.second;
    const std::vector<Complex> kernel = kernelArray(cols, rows, 1, 2);
    dunlin::ComplexArray transposed = dunlin::allocateComplexArray(static_cast<std::size_t>(rows) * cols);
    for (int i = 0; i < rows * cols; ++i) transposed[i][0] = transposed[i][1] = 0.0;
    dunlin::makeTransposedGaborKernel(transposed.get(), rows, cols, 1, 2);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        ASSERT_EQ(transposed[r * cols + c][0], kernel[c * rows + r].real()) << rows << " x " << cols;
        ASSERT_EQ(transposed[r * cols + c][1], kernel[c * rows + r].imag()) << rows << " x " << cols;
      }
    }
  }
}

// Kernel (s, k) wrapped onto the axes' kernel sizes and laid out about
// element (0, 0) of a rows.transform x cols.transform array: wrapped
// element i along an axis holds the offsets i - 40 modulo its size, and
// goes to the one of them nearest 0, modulo the transform length; an
// element with two such offsets, opposite the centre of an even kernel on
// a folding axis, is shared in halves between them.
std::vector<Complex> centredKernel(const dunlin::ConvolutionAxis& rows, const dunlin::ConvolutionAxis& cols,
                                   bool transposed, int s, int k) {
  const std::vector<Complex> wrapped =
      transposed ? kernelArray(cols.kernel, rows.kernel, s, k) : kernelArray(rows.kernel, cols.kernel, s, k);
  const auto places = [](const dunlin::ConvolutionAxis& axis, int i) {
    const int n = axis.kernel;
    std::vector<int> nearest;
    int best = n;
    for (int offset = -n; offset <= n; ++offset) {
      if (((offset - (i - 40)) % n + n) % n != 0) continue;
      if (std::abs(offset) < best) nearest.clear(), best = std::abs(offset);
      if (std::abs(offset) == best) nearest.push_back(offset);
    }
    if (!axis.folds()) nearest.resize(1);  // both offsets are the same element
    std::vector<int> out;
    for (int offset : nearest) out.push_back((offset + axis.transform) % axis.transform);
    return out;
  };
  const int R = rows.transform, C = cols.transform;
  std::vector<Complex> out(static_cast<std::size_t>(R) * C, Complex(0, 0));
  for (int i = 0; i < rows.kernel; ++i) {
    for (int j = 0; j < cols.kernel; ++j) {
      const Complex v = transposed ? wrapped[j * rows.kernel + i] : wrapped[i * cols.kernel + j];
      const std::vector<int> to_rows = places(rows, i), to_cols = places(cols, j);
      for (int r : to_rows)
        for (int c : to_cols) out[r * C + c] += v / static_cast<double>(to_rows.size() * to_cols.size());
    }
  }
  return out;
}

TEST(GaborFilterResponses, AreTheRealTransformsOfTheCentredKernelWithTheirMirrorColumns) {
  // Sizes with and without room for the kernel, axes that are transformed
  // longer than the image (83, 97, 17, and 38 and 22, whose wrapped kernels
  // have an even size), odd and tiny ones; the kernel as it is and
  // transposed.
  for (const bool transposed : {false, true})
    for (auto size : {std::pair<int, int>{83, 97}, {90, 40}, {33, 128}, {38, 22}, {2, 3}, {1, 17}, {1, 1}}) {
      const dunlin::ConvolutionAxis rows = dunlin::convolutionAxis(size.first, dunlin::kGaborKernelSide);
      const dunlin::ConvolutionAxis cols = dunlin::convolutionAxis(size.second, dunlin::kGaborKernelSide);
      const int R = rows.transform, C = cols.transform;
      const int block = dunlin::GaborFilterResponses::kColumnBlock;
      dunlin::ComplexArray expected = dunlin::allocateComplexArray(static_cast<std::size_t>(R) * C);
      const int distance = R + 3;  // columns apart by more than their length, as in the texture
      dunlin::ComplexArray gathered =
          dunlin::allocateComplexArray(static_cast<std::size_t>(block) * distance);
      dunlin::ComplexArray columns = dunlin::allocateComplexArray(static_cast<std::size_t>(block) * distance);
      const dunlin::FftwPlan full = planTransform2d(R, C, expected.get(), expected.get(), FFTW_FORWARD);
      dunlin::GaborFilterResponses responses(rows, cols, transposed, distance, gathered.get(), columns.get());
      for (auto [s, k] : {std::pair<int, int>{0, 0}, {1, 5}, {3, 2}}) {
        const std::vector<Complex> kernel = centredKernel(rows, cols, transposed, s, k);
        for (int i = 0; i < R * C; ++i) {
          expected[i][0] = kernel[i].real();
          expected[i][1] = kernel[i].imag();
        }
        full.execute();
        double largest = 0;
        for (int i = 0; i < R * C; ++i)
          largest = std::max(largest, std::abs(Complex(expected[i][0], expected[i][1])));
        // The centred kernel's symmetry: its transform is real.
        for (int i = 0; i < R * C; ++i)
          ASSERT_LT(std::abs(expected[i][1]), 1e-13 * largest)
              << size.first << " x " << size.second << (transposed ? " transposed" : "") << " at " << i;
        // Column v and its mirror column C - v, when that is another one
        // above C / 2.
        const auto want = [&](int r, int v) {
          if (v > C / 2) return Complex(0, 0);
          const double mirror = v >= 1 && 2 * v < C ? expected[r * C + C - v][0] : 0.0;
          return Complex(expected[r * C + v][0], mirror);
        };

        responses.selectFilter(s, k);
        for (int first = 0; first <= C / 2; first += block) {
          responses.computeColumns(first);
          for (int j = 0; j < block; ++j) {
            for (int r = 0; r < R; ++r) {
              const Complex actual(columns[j * distance + r][0], columns[j * distance + r][1]);
              ASSERT_LT(std::abs(actual - want(r, first + j)), 1e-13 * largest)
                  << size.first << " x " << size.second << (transposed ? " transposed" : "") << " filter "
                  << s << k << " at " << r << ", " << first + j;
            }
          }
        }
      }
    }
}

}  // namespace
