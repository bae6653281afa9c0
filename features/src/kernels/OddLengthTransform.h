#pragma once

#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "suite/fftw_resources.hpp"

// Forward DFTs of count complex sequences of length n, stored one after the
// other, from in to out (distinct arrays; in may be overwritten). Lengths
// whose largest prime factor exceeds 13, which FFTW's estimated plans do
// slowly, go through transforms of lengths it does fast:
//   rader:       prime n with a smooth n - 1, as a cyclic convolution of
//                length n - 1;
//   good_thomas: n = a * p with p prime, p not dividing a, as a two-
//                dimensional a x p transform without twiddle factors, the
//                length-p transforms by Rader or Bluestein;
//   bluestein:   any n, as a convolution with a chirp through transforms of
//                a length 2^a, 3 * 2^a or 5 * 2^a >= 2n - 1;
//   direct:      FFTW itself.
// The method follows from n and the placement alone (method_for), so that
// each size always computes the same bits. Plans are made at construction,
// before in and out are filled. The products and magnitudes run two
// complex numbers to a register where the processor allows (the same bits).
class OddLengthTransform {
 public:
  enum class Method { direct, rader, good_thomas, bluestein };
  // A transform whose outputs are only read for their magnitudes may leave
  // each multiplied by a phase factor of its choosing.
  enum class Read { spectrum, magnitudes };

  // Where the caller puts x(j) and finds X(k) in each sequence: in their
  // natural order, or, given permuted placement and a method with an order
  // of its own (Rader's, Good-Thomas'), at input_positions()[j] and
  // output_positions()[k], which saves the method two passes over the data
  // (Good-Thomas then runs on all sequences at once, in place).
  enum class Placement { natural, permuted };

  OddLengthTransform(std::uint32_t count, std::uint32_t n, fftw_complex* in, fftw_complex* out, Read read,
                     Placement placement = Placement::natural);
  // With a given method, which must apply to n (for the tests).
  OddLengthTransform(std::uint32_t count, std::uint32_t n, fftw_complex* in, fftw_complex* out, Read read,
                     Method method, Placement placement = Placement::natural);
  OddLengthTransform(const OddLengthTransform&) = delete;
  OddLengthTransform& operator=(const OddLengthTransform&) = delete;
  ~OddLengthTransform();

  // The cheapest method for n by the cost model in the source.
  static Method method_for(std::uint32_t n, Placement placement = Placement::natural);
  // Whether method can transform sequences of length n.
  static bool applies(Method method, std::uint32_t n);

  void execute();
  // Empty in natural order.
  const std::vector<std::uint32_t>& input_positions() const { return input_positions_; }
  const std::vector<std::uint32_t>& output_positions() const { return output_positions_; }

  // z[i] = x[i] * c[i] for i < n (z may be x), two complex numbers to a
  // register when wide and the processor has such registers, one otherwise;
  // both give the bits of the scalar products.
  static void multiply(const fftw_complex* x, const fftw_complex* c, fftw_complex* z, std::size_t n,
                       bool wide);
  // magnitudes[i] = sqrt(re^2 + im^2) of z[i], i < n, likewise; square
  // roots round correctly in every width.
  static void magnitudes(const fftw_complex* z, std::size_t n, double* magnitudes, bool wide);
  static bool has_wide_vectors();

  const std::uint32_t count, length;
  const Read read;
  const Method method;

 private:
  void prepare_rader();
  void prepare_good_thomas();
  void prepare_bluestein();
  void rader();
  void good_thomas();
  void bluestein();

  fftw_complex* const in_;
  fftw_complex* const out_;
  std::vector<suite::FftwPlan> plans_;
  // rader: input positions g^m and output positions g^-q for a generator g;
  // good_thomas: input and output positions of the a x p grid.
  std::vector<std::uint32_t> gather_, scatter_;
  // Permuted rader: x(0), then x(g^m), m = 0 .. p - 2, in each sequence,
  // and X(0), then X(g^-q), q = 0 .. p - 2; permuted good_thomas: the grid.
  std::vector<std::uint32_t> input_positions_, output_positions_;
  // rader: the transformed kernel; bluestein: the chirp, the kernel and
  // the zero-padded sequence.
  suite::FftwArray<fftw_complex> chirp_, kernel_, padded_, work_, work_spectrum_;
  std::uint32_t padded_length_ = 0, factor_ = 0;
  bool permuted_ = false;
  std::unique_ptr<OddLengthTransform> inner_;
};
