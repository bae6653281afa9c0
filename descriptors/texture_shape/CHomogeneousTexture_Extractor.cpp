/*
 * Reduces a 128 x 128 block of samples to 62 integers in 0 ... 255, 60 of them taken from its
 * weighted power spectrum. FeatureExtraction copies the block to doubles, derives mean and
 * deviation from the pixel sums, and passes the block to OversampledSpectrum. channelSums reads
 * the resulting grid along 180 half-circle directions and gathers, for each of 30 channels, the
 * sum of the weighted terms and of their squares. Those sums become logarithms, which are scaled
 * between tabulated limits and truncated. Only half of the spectrum is needed because the
 * directions cover just 0 ... 179 degrees.
 */
#include "texture_shape/CHomogeneousTexture_Extractor.h"

#include <cmath>
#include <cstddef>

namespace htd {

namespace {

constexpr int kOversampling = 3;
constexpr int kCentre = 192;            // grid index of frequency 0
// With three grid rows per frequency, k = -1 starts at row 192 - 3 = 189 and k = 63 ends at row
// 192 + 189 + 2 = 383, the last one.
constexpr int kFirstFrequencyRow = -1;  // horizontal frequencies k = -1 ... 63 are transformed along y
constexpr int kLastFrequencyRow = 63;
constexpr int kFftOrder = 7;  // 2^7 = 128
constexpr double kTwoPi = 6.283185307179586;

// e^{-2 pi i m / n} for m = 0 ... n - 1, each from its own angle.
std::vector<Complex> unitRoots(int n) {
  std::vector<Complex> w(static_cast<std::size_t>(n));
  for (int m = 0; m < n; ++m) {
    const double angle = kTwoPi * m / n;
    w[static_cast<std::size_t>(m)] = {std::cos(angle), -std::sin(angle)};
  }
  return w;
}

Complex times(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// 128-point DFT with the negative exponent, input origin at element 64 and
// output frequency 0 at element 64:
//   out[j] = sum_n in[n] e^{-2 pi i (j - 64)(n - 64) / 128} = (-1)^j D[(j + 64) mod 128],
// D being the plain DFT (radix-2, decimation in time).
class CentredFft128 {
 public:
  CentredFft128() : roots_(unitRoots(kBlock)) {
    for (int i = 0; i < kBlock; ++i) {
      int r = 0;
      // Mirrors the seven index bits: 1 becomes 64 and 3 becomes 96. The butterflies need this
      // input order to leave their result in natural order.
      for (int b = 0; b < kFftOrder; ++b) r |= ((i >> b) & 1) << (kFftOrder - 1 - b);
      reversed_[i] = r;
    }
  }

  void operator()(const Complex* in, Complex* out) const {
    // The work happens in a local copy, and out is written only after in has been read completely.
    Complex a[kBlock];
    for (int i = 0; i < kBlock; ++i) a[reversed_[i]] = in[i];
    for (int len = 2; len <= kBlock; len <<= 1) {
      const int half = len / 2;
      // One table of 128 roots serves every pass: for len = 8 the step is 16, so j = 3 picks root
      // 48, which is e^{-2 pi i 3 / 8}.
      const int step = kBlock / len;
      for (int start = 0; start < kBlock; start += len) {
        for (int j = 0; j < half; ++j) {
          const Complex u = a[start + j];
          const Complex v = times(a[start + j + half], roots_[static_cast<std::size_t>(j * step)]);
          a[start + j] = {u.re + v.re, u.im + v.im};
          a[start + j + half] = {u.re - v.re, u.im - v.im};
        }
      }
    }
    for (int j = 0; j < kBlock; ++j) {
      // The half-length rotation puts frequency 0 at element 64. The sign flip on odd j accounts
      // for the input origin lying at element 64 instead of 0.
      const Complex d = a[(j + kBlock / 2) % kBlock];
      out[j] = (j % 2 == 0) ? d : Complex{-d.re, -d.im};
    }
  }

 private:
  std::vector<Complex> roots_;
  int reversed_[kBlock];
};

// The % operator keeps the sign of v, so n is added before the second reduction: -256 with n = 384
// gives 128.
int positiveModulo(int v, int n) { return ((v % n) + n) % n; }

}  // namespace

// F at the fractional frequencies (k + p/3, l + q/3) is the 128-point DFT of
// the block modulated by e^{-2 pi i (p (x - 64) + q (y - 64)) / 384}; nine
// modulations give the whole three times finer grid, and only the
// horizontal frequencies -1 ... 63 are carried on to the second pass.
std::vector<Complex> OversampledSpectrum(const double* block) {
  // Rows 0 ... 188 are never written below and keep this zero.
  std::vector<Complex> grid(static_cast<std::size_t>(kGrid) * kGrid, Complex{0.0, 0.0});
  const std::vector<Complex> modulation = unitRoots(kGrid);
  const CentredFft128 fft;
  // Reused by all nine modulations, since each one overwrites it completely before the second pass
  // reads it.
  std::vector<Complex> rows(static_cast<std::size_t>(kBlock) * kBlock);  // rows[y][k + 64] after the x pass
  Complex line[kBlock], column[kBlock], spectrum[kBlock];
  for (int p = 0; p < kOversampling; ++p) {
    for (int q = 0; q < kOversampling; ++q) {
      for (int y = 0; y < kBlock; ++y) {
        for (int x = 0; x < kBlock; ++x) {
          const Complex w =
              modulation[static_cast<std::size_t>(positiveModulo(p * (x - 64) + q * (y - 64), kGrid))];
          const double f = block[y * kBlock + x];
          line[x] = {f * w.re, f * w.im};
        }
        fft(line, &rows[static_cast<std::size_t>(y) * kBlock]);
      }
      for (int k = kFirstFrequencyRow; k <= kLastFrequencyRow; ++k) {
        // Gathers horizontal frequency k from every image row, so the second pass runs along y.
        // Grid rows therefore stand for x frequencies and grid columns for y frequencies.
        for (int y = 0; y < kBlock; ++y) column[y] = rows[static_cast<std::size_t>(y) * kBlock + k + 64];
        fft(column, spectrum);
        // The modulation supplies the thirds: k = 5 with p = 2 lands in row 192 + 15 + 2 = 209,
        // frequency 17/3.
        const int R = kCentre + kOversampling * k + p;
        for (int l = -64; l < 64; ++l) {
          const int C = kCentre + kOversampling * l + q;
          grid[static_cast<std::size_t>(R) * kGrid + C] = spectrum[l + 64];
        }
      }
    }
  }
  return grid;
}

}  // namespace htd

namespace {

using htd::Complex;
using htd::kBlock;
using htd::kGrid;

constexpr int kBands = 5;
constexpr int kOrientations = 6;
constexpr int kAngles = 180;
constexpr int kRadii = 64;  // rho = 0 ... 63; rho = 0 takes no part
constexpr double kAngleStep = 0.017453292519943295;
constexpr double kRadiusStep = 0.0234375;
constexpr double kPixels = 16384.0;
// Counts rho = 0 although the loop in channelSums skips it: its term would be 0 because of the
// factor (rho / 4)^2, so the sums are the same.
constexpr double kChannelSamples = 11520.0;  // 180 * 64
constexpr double kAngularPeak = 89.5;
constexpr double kAngularWidth = 15.0;

// Places the six peaks 30 degrees apart: shift 60 peaks at a = 29.5, shift 0 at 89.5 and shift -60
// at 149.5. Shift 90 peaks at 179.5, shared equally by a = 179 and a = 0.
constexpr int kOrientationShift[kOrientations] = {90, 60, 30, 0, -30, -60};
constexpr int kBandCentre[kBands] = {2, 5, 11, 23, 47};
constexpr int kBandWidth[kBands] = {2, 4, 8, 16, 32};

constexpr double kMeanScale = 255.0;
constexpr double kStdMin = 1.309462;
constexpr double kStdRange = 108.167068;

constexpr double kEnergyMax[kBands][kOrientations] = {
    {18.392888, 18.014313, 18.002143, 18.083845, 18.046575, 17.962099},
    {19.36896, 18.628248, 18.682786, 19.785603, 18.714615, 18.879544},
    {20.816939, 19.093605, 20.837982, 20.48819, 20.763511, 19.262577},
    {22.298871, 20.316787, 20.65955, 21.463502, 20.159304, 20.280403},
    {21.516125, 19.954733, 20.381041, 22.1298, 20.184864, 19.999331},
};
constexpr double kEnergyMin[kBands][kOrientations] = {
    {6.549734, 8.886816, 8.885367, 6.155831, 8.810013, 8.888925},
    {6.999376, 7.859269, 7.592031, 6.754764, 7.807377, 7.635503},
    {8.299334, 8.067422, 7.955684, 7.939576, 8.518458, 8.672599},
    {9.933642, 9.732479, 9.725933, 9.802238, 10.076958, 10.428015},
    {11.704927, 11.690975, 11.896972, 11.996963, 11.977944, 11.944282},
};
constexpr double kDeviationMax[kBands][kOrientations] = {
    {21.099482, 20.749788, 20.786944, 20.847705, 20.772294, 20.747129},
    {22.658359, 21.334119, 21.283285, 22.621111, 21.77369, 21.702166},
    {24.317046, 21.61896, 24.396872, 23.797967, 24.329333, 21.688523},
    {25.638742, 24.102725, 22.68791, 25.216958, 22.334769, 22.234942},
    {24.69299, 22.978804, 23.891302, 25.244315, 24.281915, 22.699811},
};
constexpr double kDeviationMin[kBands][kOrientations] = {
    {9.05297, 11.754891, 11.781252, 8.649997, 11.674788, 11.738701},
    {9.275178, 10.386329, 10.066189, 8.914539, 10.292868, 10.152977},
    {10.368594, 10.196313, 10.211122, 10.112823, 10.648101, 10.80107},
    {11.737487, 11.560674, 11.551509, 11.608201, 11.897524, 12.246614},
    {13.303207, 13.314553, 13.45034, 13.605001, 13.547492, 13.435994},
};

// Truncation toward zero clamped to 0 ... 255; clamping first keeps the
// conversion defined for any double (NaN gives 0).
int quantised(double x) {
  if (!(x > 0.0)) return 0;
  if (x > 255.0) return 255;
  return static_cast<int>(x);
}

// Distance from the peak, in sigmas, at which a Gaussian falls to one half. Dividing a half-width
// by it gives sigma, so 15 degrees from the angular peak g is 0.5 and its square 0.25.
double alpha() { return std::sqrt(2.0 * std::log(2.0)); }

// A_N(a) = g((a + v_N) mod 180)^2, g a Gaussian of half-maximum width 30
// degrees peaking at 89.5.
void angularWeights(double weights[kOrientations][kAngles]) {
  double g[kAngles];
  const double sigma = kAngularWidth / alpha();
  for (int t = 0; t < kAngles; ++t) {
    const double z = (t - kAngularPeak) / sigma;
    g[t] = std::exp(-0.5 * (z * z));
  }
  for (int N = 0; N < kOrientations; ++N) {
    for (int a = 0; a < kAngles; ++a) {
      // Negative shifts can take the index below zero: a = 10 with shift -60 gives -50, which
      // wraps to 130.
      const double v = g[((a + kOrientationShift[N]) % kAngles + kAngles) % kAngles];
      weights[N][a] = v * v;
    }
  }
}

// B_r(rho), peaking at rho = c_r - 0.5.
void radialWeights(double weights[kBands][kRadii]) {
  for (int r = 0; r < kBands; ++r) {
    // The band width is the full width at half maximum before squaring: band 2, of width 8, peaks
    // at 10.5 and has v = 0.5 at 6.5 and 14.5.
    const double sigma = kBandWidth[r] * 0.5 / alpha();
    for (int rho = 0; rho < kRadii; ++rho) {
      const double d = (64 - rho + kBandCentre[r]) - 64.5;
      const double v = std::exp(-0.5 * (d * d) / (sigma * sigma));
      weights[r][rho] = v * v;
    }
  }
}

// Grid value with the out-of-grid rule: index 384 wraps to 0, anything else
// outside 0 ... 383 is 0.
Complex gridAt(const std::vector<Complex>& grid, int row, int col) {
  // The spectrum repeats every 128 frequencies, so column 384 (frequency 64) equals column 0
  // (frequency -64).
  if (row == kGrid) row = 0;
  if (col == kGrid) col = 0;
  if (row < 0 || row >= kGrid || col < 0 || col >= kGrid) return {0.0, 0.0};
  return grid[static_cast<std::size_t>(row) * kGrid + col];
}

double lerp(double from, double to, double f) { return from + (to - from) * f; }

// Takes the row coordinate first, then the column. Real and imaginary parts are interpolated
// before the caller forms the power, which differs from interpolating powers.
Complex bilinear(const std::vector<Complex>& grid, double yr, double xc) {
  const double fi = std::floor(xc), fj = std::floor(yr);
  const double fx = xc - fi, fy = yr - fj;
  const int i = static_cast<int>(fi), j = static_cast<int>(fj);
  const Complex a = gridAt(grid, j, i), b = gridAt(grid, j, i + 1);
  const Complex c = gridAt(grid, j + 1, i), d = gridAt(grid, j + 1, i + 1);
  const Complex g0{lerp(a.re, b.re, fx), lerp(a.im, b.im, fx)};
  const Complex g1{lerp(c.re, d.re, fx), lerp(c.im, d.im, fx)};
  return {lerp(g0.re, g1.re, fy), lerp(g0.im, g1.im, fy)};
}

// Keeping the sum of terms and the sum of squares lets mean and deviation come from a single pass.
// Both start at zero.
struct ChannelSums {
  double S[CHomogeneousTexture_Extractor::kChannels] = {};
  double Q[CHomogeneousTexture_Extractor::kChannels] = {};
};

// Every term A_N(a) P_a(rho) B_r(rho) of channel 6 r + N, added in the order
// a = 0 ... 179, rho = 1 ... 63.
ChannelSums channelSums(const std::vector<Complex>& grid) {
  double angular[kOrientations][kAngles];
  double radial[kBands][kRadii];
  angularWeights(angular);
  radialWeights(radial);
  ChannelSums sums;
  double theta = 0.0;
  for (int a = 0; a < kAngles; ++a) {
    const double sine = std::sin(theta), cosine = std::cos(theta);
    for (int rho = 1; rho < kRadii; ++rho) {
      const double c = rho * kRadiusStep;
      // 128 * c is 3 * rho, the distance in grid steps. For rho = 10, theta = 0 reads column 222
      // of row 192, and 90 degrees reads about row 222 of column 192. The largest offset, 189,
      // stays inside the grid together with its interpolation neighbours.
      const Complex s = bilinear(grid, 128.0 * c * sine + 192.0, 128.0 * c * cosine + 192.0);
      const double radius = rho / 4.0;
      const double power = (s.re * s.re + s.im * s.im) * (radius * radius);
      for (int r = 0; r < kBands; ++r) {
        for (int N = 0; N < kOrientations; ++N) {
          const double t = angular[N][a] * power * radial[r][rho];
          sums.S[kOrientations * r + N] += t;
          sums.Q[kOrientations * r + N] += t * t;
        }
      }
    }
    // The angle is accumulated, not computed as a * kAngleStep. The two can differ in the last
    // bits, which could tip a truncated code.
    theta += kAngleStep;
  }
  return sums;
}

}  // namespace

// Does not check the size itself; HomogeneousTextureExtractionTool::extract refuses smaller images
// before calling.
void CHomogeneousTexture_Extractor::FeatureExtraction(const std::uint8_t* samples, int width, int height) {
  image_width = width;
  image_height = height;
  std::vector<double> block(static_cast<std::size_t>(kBlock) * kBlock);
  double sum = 0.0, sumOfSquares = 0.0;
  for (int y = 0; y < kBlock; ++y) {
    for (int x = 0; x < kBlock; ++x) {
      // Rows are stepped by the full image width, not by kBlock: at width 200, pixel x = 5, y = 2
      // is sample 405.
      const double f = samples[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
      block[static_cast<std::size_t>(y) * kBlock + x] = f;
      sum += f;
      sumOfSquares += f * f;
    }
  }
  const double m = sum / kPixels;
  // Samples are whole numbers and kPixels is a power of two, so the difference is exact and cannot
  // round below zero. A flat block gives s = 0, and its scaled value, being negative, becomes code
  // 0.
  const double s = std::sqrt(sumOfSquares / kPixels - m * m);
  mean = quantised(m / 255.0 * kMeanScale);
  standard_deviation = quantised((s - kStdMin) / kStdRange * 255.0);

  const ChannelSums sums = channelSums(htd::OversampledSpectrum(block.data()));
  for (int r = 0; r < kBands; ++r) {
    for (int N = 0; N < kOrientations; ++N) {
      const int k = kOrientations * r + N;
      const double meanTerm = sums.S[k] / kChannelSamples;
      const double e = std::log(1.0 + meanTerm);
      // Deviation of the terms as root of mean square minus squared mean. Should rounding make the
      // difference negative, the NaN ends as code 0 in quantised.
      const double d = std::log(1.0 + std::sqrt(sums.Q[k] / kChannelSamples - meanTerm * meanTerm));
      // Maps the tabulated range onto 0 ... 255 and clamps beyond it: in channel 0, e = 12 gives
      // 5.450266 / 11.843154 * 255 = 117.35, stored as 117.
      energy[k] = quantised((e - kEnergyMin[r][N]) / (kEnergyMax[r][N] - kEnergyMin[r][N]) * 255.0);
      energy_deviation[k] =
          quantised((d - kDeviationMin[r][N]) / (kDeviationMax[r][N] - kDeviationMin[r][N]) * 255.0);
    }
  }
}
