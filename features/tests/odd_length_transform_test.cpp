/*
 * Checks OddLengthTransform against a direct evaluation of the DFT sum in long double, for each
 * method that applies to a length and for both ways of placing data. Generated sequences go into
 * FFTW arrays, the transform runs on them, and the output is compared within a tolerance tied to
 * the largest value of the spectrum. Further tests pin down which lengths a method accepts, which
 * method the cost model picks, and that the wide and narrow vector loops give identical bits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bit_exact.h"
#include "kernels/OddLengthTransform.h"
#include "test_images.h"

namespace {

using Method = OddLengthTransform::Method;
using Read = OddLengthTransform::Read;
using Spectrum = std::vector<std::complex<double>>;

// The names serve failure messages and also the cost model test, which compares methods by name so
// that a mismatch prints readable text.
const char* name_of(Method method) {
  switch (method) {
    case Method::direct:
      return "direct";
    case Method::rader:
      return "rader";
    case Method::good_thomas:
      return "good_thomas";
    case Method::bluestein:
      return "bluestein";
  }
  return "?";
}

// Deterministic complex sequences, count of them, length n each.
Spectrum test_sequences(std::uint32_t count, std::uint32_t n) {
  Spectrum x(std::size_t{count} * n);
  std::uint32_t s = 12345;
  for (auto& z : x) {
    // A linear congruential generator on unsigned 32-bit values, where wrapping is well defined.
    // The upper 24 bits, divided by 2^24, minus 0.5 and times 100, give parts in [-50, 50). With
    // the fixed seed, a longer request begins with the same values as a shorter one.
    s = s * 1664525u + 1013904223u;
    const double re = static_cast<double>(s >> 8) / (1 << 24) - 0.5;
    s = s * 1664525u + 1013904223u;
    z = {re * 100, (static_cast<double>(s >> 8) / (1 << 24) - 0.5) * 100};
  }
  return x;
}

// The literal DFT, X(k) = sum_j x(j) exp(-2 pi i jk / n), in long double with
// the exponent reduced exactly.
Spectrum literal_dft(const Spectrum& x, std::uint32_t count, std::uint32_t n) {
  const long double pi = std::acos(-1.0L);
  std::vector<std::complex<long double>> roots(n);
  for (std::uint32_t r = 0; r < n; ++r) roots[r] = std::polar(1.0L, -2 * pi * r / n);
  Spectrum X(x.size());
  for (std::uint32_t s = 0; s < count; ++s)
    for (std::uint32_t k = 0; k < n; ++k) {
      std::complex<long double> sum = 0;
      // Reducing j * k modulo n keeps the angle within one turn without rounding: for n = 17, j =
      // 5 and k = 7, 35 % 17 = 1 selects roots[1]. The product is formed in 64 bits so that it
      // cannot wrap.
      for (std::uint32_t j = 0; j < n; ++j)
        sum += std::complex<long double>(x[std::size_t{s} * n + j]) * roots[std::uint64_t{j} * k % n];
      X[std::size_t{s} * n + k] = std::complex<double>(sum);
    }
  return X;
}

// Runs count sequences of length n through one transform in natural order. With Read::magnitudes
// only the absolute values of the result are meaningful to the callers here.
Spectrum transformed(const Spectrum& x, std::uint32_t count, std::uint32_t n, Read read, Method method) {
  auto in = suite::fftw_array<fftw_complex>(x.size()), out = suite::fftw_array<fftw_complex>(x.size());
  OddLengthTransform transform(count, n, in.get(), out.get(), read, method);
  // The input is written after the transform is constructed, because FFTW's planner may overwrite
  // the arrays it is given.
  for (std::size_t i = 0; i < x.size(); ++i) {
    in[i][0] = x[i].real();
    in[i][1] = x[i].imag();
  }
  transform.execute();
  Spectrum X(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) X[i] = {out[i][0], out[i][1]};
  return X;
}

// Within 1e-12 of the largest value of the spectrum, for every k.
void expect_close(const Spectrum& actual, const Spectrum& expected, bool magnitudes,
                  const std::string& what) {
  // The tolerance follows the largest value, not each single one, since a small coefficient
  // carries rounding errors from terms as large as the others. With a largest magnitude of 200 it
  // is 2e-10.
  double scale = 0;
  for (const auto& z : expected) scale = std::max(scale, std::abs(z));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (magnitudes) {
      EXPECT_TRUE(suite_test::close_to(std::abs(actual[i]), std::abs(expected[i]), 0, 1e-12 * scale))
          << what << " at " << i;
    } else {
      EXPECT_TRUE(suite_test::close_to(actual[i].real(), expected[i].real(), 0, 1e-12 * scale))
          << what << " at " << i;
      EXPECT_TRUE(suite_test::close_to(actual[i].imag(), expected[i].imag(), 0, 1e-12 * scale))
          << what << " at " << i;
    }
  }
}

// Each length through every method that applies to it, both ways of reading.
TEST(OddLengthTransform, EveryMethodMatchesTheLiteralDft) {
  const std::uint32_t lengths[] = {
      1,    2,   3,    // the smallest
      17,   19,  23,   // primes with smooth n - 1
      43,   601,       // a row and a column length of the benchmarks
      47,   83,        // primes with n - 1 = 2 * 23, 2 * 41: Bluestein only
      34,   86,  473,  // 2 * 17, 2 * 43, 11 * 43: Good-Thomas with Rader rows
      559,  597,       // 13 * 43, 3 * 199
      1411,            // 17 * 83: both factors awkward, Bluestein rows
      289,             // 17^2: no coprime split
  };
  for (const std::uint32_t n : lengths) {
    // The reference costs n * n steps per sequence, so long lengths get fewer sequences; two still
    // show whether the second one is read and written at the right offset.
    const std::uint32_t count = n > 500 ? 2 : 3;
    const Spectrum x = test_sequences(count, n), expected = literal_dft(x, count, n);
    for (const Method method : {Method::direct, Method::rader, Method::good_thomas, Method::bluestein}) {
      if (!OddLengthTransform::applies(method, n)) continue;
      const std::string what = std::to_string(n) + " by " + name_of(method);
      expect_close(transformed(x, count, n, Read::spectrum, method), expected, false, what);
      expect_close(transformed(x, count, n, Read::magnitudes, method), expected, true,
                   what + " (magnitudes)");
    }
    // The automatic choice must itself be a method that applies to the length.
    EXPECT_TRUE(OddLengthTransform::applies(OddLengthTransform::method_for(n), n)) << n;
  }
}

// Rader's and Good-Thomas' own orders: x(j) put at input_positions()[j],
// X(k) read at output_positions()[k]; the other methods keep the natural one.
TEST(OddLengthTransform, PermutedPlacementMatchesTheLiteralDft) {
  // 1411 = 17 * 83 and 166 = 2 * 83: Good-Thomas with Bluestein rows.
  for (const std::uint32_t n : {3u, 17u, 601u, 473u, 47u, 559u, 166u, 1411u}) {
    const std::uint32_t count = 3;
    const Spectrum x = test_sequences(count, n), expected = literal_dft(x, count, n);
    for (const Method method : {Method::rader, Method::good_thomas, Method::bluestein}) {
      if (!OddLengthTransform::applies(method, n)) continue;
      auto in = suite::fftw_array<fftw_complex>(x.size()), out = suite::fftw_array<fftw_complex>(x.size());
      OddLengthTransform transform(count, n, in.get(), out.get(), Read::spectrum, method,
                                   OddLengthTransform::Placement::permuted);
      // Bluestein has no order of its own even when permuted placement is requested; its position
      // lists are empty and must not be indexed.
      const bool permuted = method != Method::bluestein;
      const std::string what = std::to_string(n) + " by " + name_of(method) + ", permuted";
      // ASSERT rather than EXPECT: the loops below index these lists up to n - 1.
      ASSERT_EQ(transform.input_positions().size(), permuted ? n : 0) << what;
      ASSERT_EQ(transform.output_positions().size(), permuted ? n : 0) << what;
      for (std::uint32_t s = 0; s < count; ++s)
        for (std::uint32_t j = 0; j < n; ++j) {
          // One list of positions serves every sequence; s * n moves to the sequence, and the
          // position applies within it.
          fftw_complex& z = in[std::size_t{s} * n + (permuted ? transform.input_positions()[j] : j)];
          z[0] = x[std::size_t{s} * n + j].real();
          z[1] = x[std::size_t{s} * n + j].imag();
        }
      transform.execute();
      Spectrum X(x.size());
      for (std::uint32_t s = 0; s < count; ++s)
        for (std::uint32_t k = 0; k < n; ++k) {
          // The output list is separate from the input list: coefficient k is read from its own
          // slot, so X ends up in natural order.
          const fftw_complex& z = out[std::size_t{s} * n + (permuted ? transform.output_positions()[k] : k)];
          X[std::size_t{s} * n + k] = {z[0], z[1]};
        }
      expect_close(X, expected, false, what);
    }
  }
}

TEST(OddLengthTransform, MethodsApplyWhereTheirAlgebraHolds) {
  struct Case {
    std::uint32_t n;
    // Being prime is not enough for Rader here: 47 is refused, as 46 = 2 * 23. Nor is a coprime
    // split enough for Good-Thomas: 2 * 17 * 17 splits into 2 and 289 and is still refused.
    bool rader, good_thomas;
  } const cases[] = {
      {1, false, false},   {2, false, false},           {3, true, false},
      {17, true, false},   {47, false, false},          {34, false, true},
      {289, false, false}, {473, false, true},          {1411, false, true},
      {601, true, false},  {2 * 17 * 17, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OddLengthTransform::applies(Method::rader, c.n), c.rader) << c.n;
    EXPECT_EQ(OddLengthTransform::applies(Method::good_thomas, c.n), c.good_thomas) << c.n;
    EXPECT_TRUE(OddLengthTransform::applies(Method::bluestein, c.n)) << c.n;
  }
}

// The choices the cost model makes at the benchmarks' sides, which the
// measurements behind it confirm.
TEST(OddLengthTransform, CostModelChoosesTheMeasuredFastestMethod) {
  using Placement = OddLengthTransform::Placement;
  // 597 is the one length listed where placement changes the choice. For 1411 Good-Thomas applies
  // as well, yet Bluestein is expected under both placements.
  const std::tuple<std::uint32_t, Method, Method> cases[] = {
      // length, natural placement, permuted placement
      {512, Method::direct, Method::direct},
      {600, Method::direct, Method::direct},
      {601, Method::rader, Method::rader},
      {473, Method::good_thomas, Method::good_thomas},
      {559, Method::good_thomas, Method::good_thomas},
      {597, Method::bluestein, Method::good_thomas},
      {1411, Method::bluestein, Method::bluestein},
      {83, Method::bluestein, Method::bluestein},
      {17, Method::rader, Method::rader},
  };
  for (const auto& [n, natural, permuted] : cases) {
    EXPECT_EQ(std::string(name_of(OddLengthTransform::method_for(n, Placement::natural))), name_of(natural))
        << n;
    EXPECT_EQ(std::string(name_of(OddLengthTransform::method_for(n, Placement::permuted))), name_of(permuted))
        << n;
  }
}

// The four-lane products and magnitudes give the two-lane (and scalar)
// bits, the products also in place, and with a count that leaves a tail.
TEST(OddLengthTransform, WideAndNarrowProductsAgreeBitForBit) {
  // Four lanes hold two complex numbers, so 37 leaves one element for the tail.
  const std::size_t n = 37;
  const Spectrum x = test_sequences(1, n), c = test_sequences(2, n);
  auto a = suite::fftw_array<fftw_complex>(n), b = suite::fftw_array<fftw_complex>(n);
  auto narrow = suite::fftw_array<fftw_complex>(n), wide = suite::fftw_array<fftw_complex>(n);
  for (std::size_t i = 0; i < n; ++i) {
    a[i][0] = x[i].real();
    a[i][1] = x[i].imag();
    // The second half of c is used because its first half repeats x. The uneven factors set the
    // two parts of b about eight orders of magnitude apart, so mixing them up would be obvious.
    b[i][0] = c[n + i].real() * 1e-3;
    b[i][1] = c[n + i].imag() * 1e5;
  }
  OddLengthTransform::multiply(a.get(), b.get(), narrow.get(), n, false);
  OddLengthTransform::multiply(a.get(), b.get(), wide.get(), n, true);
  // This call overwrites a and so must come last; the expected products below are computed from x
  // instead.
  OddLengthTransform::multiply(a.get(), b.get(), a.get(), n, true);
  for (std::size_t i = 0; i < n; ++i) {
    // Two rounded products and one rounded sum: a fused multiply-add rounds only once and could
    // differ in the last bit.
    const double re = x[i].real() * b[i][0] - x[i].imag() * b[i][1];
    const double im = x[i].real() * b[i][1] + x[i].imag() * b[i][0];
    EXPECT_TRUE(same_bits(narrow[i][0], re)) << i;
    EXPECT_TRUE(same_bits(narrow[i][1], im)) << i;
    for (const fftw_complex* z : {&wide[i], &a[i]}) {
      EXPECT_TRUE(same_bits((*z)[0], narrow[i][0])) << i;
      EXPECT_TRUE(same_bits((*z)[1], narrow[i][1])) << i;
    }
  }
  std::vector<double> narrow_magnitudes(n), wide_magnitudes(n);
  OddLengthTransform::magnitudes(narrow.get(), n, narrow_magnitudes.data(), false);
  OddLengthTransform::magnitudes(narrow.get(), n, wide_magnitudes.data(), true);
  for (std::size_t i = 0; i < n; ++i) {
    // The reference is the plain square root of the sum of squares; std::hypot may round
    // differently and would not suit a bit comparison.
    EXPECT_TRUE(
        same_bits(narrow_magnitudes[i], std::sqrt(narrow[i][0] * narrow[i][0] + narrow[i][1] * narrow[i][1])))
        << i;
    EXPECT_TRUE(same_bits(wide_magnitudes[i], narrow_magnitudes[i])) << i;
  }
  // The skip comes after the comparisons, so failures among them are still reported on a machine
  // without wide registers.
  if (!OddLengthTransform::has_wide_vectors()) GTEST_SKIP() << "no four-lane registers: compared narrow only";
}

}  // namespace
