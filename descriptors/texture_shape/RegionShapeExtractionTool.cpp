#include "texture_shape/RegionShapeExtractionTool.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "suite/host_call.hpp"

namespace Tarn {

namespace {

constexpr int kAngular = RegionShapeDescriptor::kAngularOrders;
constexpr int kRadial = RegionShapeDescriptor::kRadialOrders;
constexpr int kCoefficients = RegionShapeExtractionTool::kCoefficients;
constexpr int kBasisSize = 101;  // samples per side of the unit disc's grid
constexpr int kBasisCentre = 50;
constexpr double kBasisRadius = 50.0;
constexpr double kPi = 3.141592653;  // as the basis has always been sampled, not a closer pi
constexpr int kCodeLevels = 17;
constexpr double kQuantizationThreshold[kCodeLevels] = {
    0.0,         0.003585473, 0.007418411, 0.01153552,  0.015982337, 0.020816302,
    0.026111312, 0.031964674, 0.038508176, 0.045926586, 0.054490513, 0.064619488,
    0.077016351, 0.092998687, 0.115524524, 0.154032694, 1.0};

// Basis samples at grid point (x, y): real and imaginary part of every order
// (p, n), p major. The grid has one more row and column of zeros so that
// interpolation at the last sample reads 0 beyond it, and the 72 values of a
// point lie together because every region pixel reads them all.
constexpr int kPaddedSize = kBasisSize + 1;
struct ArtBasisPoint {
  double real[kCoefficients];
  double imag[kCoefficients];
};
using ArtBasis = std::vector<ArtBasisPoint>;

// Built by the first extraction, once also when several threads extract at
// once; a failed build leaves it to the next extraction.
std::once_flag g_artBasisBuilt;
std::unique_ptr<ArtBasis> g_artBasis;

std::size_t basisIndex(int x, int y) {
  return static_cast<std::size_t>(x) * kPaddedSize + static_cast<std::size_t>(y);
}

std::unique_ptr<ArtBasis> sampledBasis() {
  auto basis =
      std::make_unique<ArtBasis>(static_cast<std::size_t>(kPaddedSize) * kPaddedSize, ArtBasisPoint{});
  for (int x = 0; x < kBasisSize; ++x) {
    for (int y = 0; y < kBasisSize; ++y) {
      const double dx = x - kBasisCentre;
      const double dy = y - kBasisCentre;
      const double rho = std::sqrt(dx * dx + dy * dy);
      if (!(rho < kBasisRadius)) continue;
      const double theta = std::atan2(dy, dx);
      ArtBasisPoint& point = (*basis)[basisIndex(x, y)];
      for (int p = 0; p < kAngular; ++p) {
        for (int n = 0; n < kRadial; ++n) {
          const double radial = std::cos(rho * kPi * n / kBasisRadius);
          point.real[p * kRadial + n] = std::cos(p * theta) * radial;
          point.imag[p * kRadial + n] = std::sin(p * theta) * radial;
        }
      }
    }
  }
  return basis;
}

const ArtBasis& artBasis() {
  std::call_once(g_artBasisBuilt, [] { g_artBasis = suite::with_documented_bad_alloc(sampledBasis); });
  return *g_artBasis;
}

// Where one column (or row) of the region lands on the basis grid.
struct GridCoordinate {
  bool inside;  // 0 <= u < 101
  int index;
  double fraction;
};

GridCoordinate gridCoordinate(int pixel, double centre, double maxRadius) {
  const double u = (pixel - centre) * kBasisRadius / maxRadius + kBasisCentre;
  if (!(u >= 0.0 && u < kBasisSize)) return {false, 0, 0.0};
  const int index = static_cast<int>(std::floor(u));
  return {true, index, u - index};
}

std::vector<GridCoordinate> gridCoordinates(int extent, double centre, double maxRadius) {
  std::vector<GridCoordinate> coordinates(static_cast<std::size_t>(extent));
  for (int i = 0; i < extent; ++i)
    coordinates[static_cast<std::size_t>(i)] = gridCoordinate(i, centre, maxRadius);
  return coordinates;
}

// Bilinear interpolation, top + (bottom - top) fv with top and bottom
// interpolated along u.
double interpolated(double t00, double t10, double t01, double t11, double fu, double fv) {
  const double top = t00 + (t10 - t00) * fu;
  const double bottom = t01 + (t11 - t01) * fu;
  return top + (bottom - top) * fv;
}

}  // namespace

int QuantizeArtMagnitude(double d) {
  if (!(d <= 1.0)) return 0;
  int lo = 0;
  int hi = kCodeLevels;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (d > kQuantizationThreshold[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

RegionShapeExtractionTool::RegionShapeExtractionTool()
    : m_Descriptor(
          suite::with_documented_bad_alloc([] { return std::make_unique<RegionShapeDescriptor>(); })) {}

RegionShapeExtractionTool::~RegionShapeExtractionTool() = default;

void RegionShapeExtractionTool::findCentroid(const std::uint8_t* alpha) {
  // 64-bit sums: 32-bit ones wrap for full masks from about 2000 x 2000 pixels.
  std::uint64_t sumX = 0, sumY = 0;
  m_Count = 0;
  const int W = m_Mask->width;
  for (int y = 0; y < m_Mask->height; ++y) {
    const std::uint8_t* row = alpha + static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
    for (int x = 0; x < W; ++x) {
      if (row[x] == 0) continue;
      ++m_Count;
      sumX += static_cast<std::uint64_t>(x);
      sumY += static_cast<std::uint64_t>(y);
    }
  }
  m_CentroidX = static_cast<double>(sumX) / static_cast<double>(m_Count);
  m_CentroidY = static_cast<double>(sumY) / static_cast<double>(m_Count);
}

void RegionShapeExtractionTool::findMaximumRadius(const std::uint8_t* alpha) {
  m_MaxRadius = 0.0;
  const int W = m_Mask->width;
  for (int y = 0; y < m_Mask->height; ++y) {
    const std::uint8_t* row = alpha + static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
    const double dy = y - m_CentroidY;
    for (int x = 0; x < W; ++x) {
      if (row[x] == 0) continue;
      const double dx = x - m_CentroidX;
      const double r = std::sqrt(dx * dx + dy * dy);
      if (r > m_MaxRadius) m_MaxRadius = r;
    }
  }
}

// The grid position of a pixel depends on its column and its row apart, so
// both are worked out once per column and once per row.
void RegionShapeExtractionTool::accumulateCoefficients(const std::uint8_t* alpha) {
  m_Real.fill(0.0);
  m_Imag.fill(0.0);
  if (m_Count == 0) return;
  const int W = m_Mask->width;
  const std::vector<GridCoordinate> columns = gridCoordinates(W, m_CentroidX, m_MaxRadius);
  const std::vector<GridCoordinate> rows = gridCoordinates(m_Mask->height, m_CentroidY, m_MaxRadius);
  const ArtBasis& basis = artBasis();
  for (int y = 0; y < m_Mask->height; ++y) {
    const GridCoordinate& v = rows[static_cast<std::size_t>(y)];
    if (!v.inside) continue;
    const std::uint8_t* row = alpha + static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
    for (int x = 0; x < W; ++x) {
      const GridCoordinate& u = columns[static_cast<std::size_t>(x)];
      if (row[x] == 0 || !u.inside) continue;
      const ArtBasisPoint& b00 = basis[basisIndex(u.index, v.index)];
      const ArtBasisPoint& b10 = basis[basisIndex(u.index + 1, v.index)];
      const ArtBasisPoint& b01 = basis[basisIndex(u.index, v.index + 1)];
      const ArtBasisPoint& b11 = basis[basisIndex(u.index + 1, v.index + 1)];
      for (int k = 0; k < kCoefficients; ++k) {
        m_Real[static_cast<std::size_t>(k)] +=
            interpolated(b00.real[k], b10.real[k], b01.real[k], b11.real[k], u.fraction, v.fraction);
        m_Imag[static_cast<std::size_t>(k)] -=
            interpolated(b00.imag[k], b10.imag[k], b01.imag[k], b11.imag[k], u.fraction, v.fraction);
      }
    }
  }
}

// An empty region divides by a count of 0: the magnitudes are not numbers
// and quantise to 0.
void RegionShapeExtractionTool::quantizeCoefficients() {
  const double count = static_cast<double>(m_Count);
  for (int p = 0; p < kAngular; ++p) {
    for (int n = 0; n < kRadial; ++n) {
      const std::size_t k = static_cast<std::size_t>(p * kRadial + n);
      const double re = m_Real[k] / count;
      const double im = m_Imag[k] / count;
      m_Descriptor->SetElement(p, n,
                               static_cast<std::uint8_t>(QuantizeArtMagnitude(std::sqrt(re * re + im * im))));
    }
  }
}

int RegionShapeExtractionTool::extract() {
  if (!m_Descriptor || !m_Mask || !m_Mask->alpha()) return -1;
  artBasis();
  const std::uint8_t* alpha = m_Mask->alpha()->data();
  findCentroid(alpha);
  findMaximumRadius(alpha);
  accumulateCoefficients(alpha);
  quantizeCoefficients();
  return 0;
}

std::array<int, 35> ComputeRegionShape(Frame& frame, const std::int32_t* maskBuffer, int rows, int cols) {
  importMask(maskBuffer, rows, cols, *frame.mask);
  frame.lendMaskToImages();
  struct MaskLoan {
    Frame& frame;
    ~MaskLoan() { frame.releaseBorrowedMask(); }
  } loan{frame};
  RegionShapeExtractionTool tool;
  tool.SetSourceMedia(frame.mask.get());
  tool.extract();
  const RegionShapeDescriptor& d = *tool.GetDescriptor();
  std::array<int, 35> codes{};
  std::size_t out = 0;
  for (int p = 0; p < kAngular; ++p) {
    for (int n = p == 0 ? 1 : 0; n < kRadial; ++n) codes[out++] = d.GetElement(p, n);
  }
  return codes;
}

}  // namespace Tarn
