// The vector kernels of the dominant colour extraction against a literal,
// one-pass-per-step transcription of the procedure, bit for bit, on every
// kernel this processor runs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "color/DominantColorAssignment.h"
#include "color/DominantColorExtractionTool.h"
#include "color/LuvConverter.h"
#include "frame/ColorSpaceConversion.h"
#include "frame/Frame.h"
#include "suite_test/bit_exact.h"
#include "test_images.h"

namespace {

using Tarn::DominantColorAssignment;
using Kernel = DominantColorAssignment::Kernel;
using kestrel_test::Rgb;

// Every ordered comparison with it is false, so a centroid holding it can never be nearest or
// near.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Calling a kernel the processor lacks would stop the program on an illegal instruction, so
// unsupported ones are left out rather than reported as failures.
std::vector<Kernel> supportedKernels() {
  std::vector<Kernel> kernels;
  for (Kernel k : {Kernel::Scalar, Kernel::Sse2, Kernel::Avx2}) {
    if (DominantColorAssignment::Supported(k)) kernels.push_back(k);
  }
  return kernels;
}

std::string name(Kernel k) { return k == Kernel::Scalar ? "scalar" : k == Kernel::Sse2 ? "SSE2" : "AVX2"; }

// ---- The literal transcription ----------------------------------------

struct Luv {
  // One array per component, the layout that view() hands to the kernels. The three always have
  // equal length.
  std::vector<float> l, u, v;
  std::size_t size() const { return l.size(); }
};

// Each difference is rounded to single precision first; only the squares and their sum are double.
// Doing it all in one precision would change the last bits and the outcome of near ties.
double squaredDistance(const Luv& p, std::size_t i, const float* c) {
  const double dl = static_cast<float>(p.l[i] - c[0]);
  const double du = static_cast<float>(p.u[i] - c[1]);
  const double dv = static_cast<float>(p.v[i] - c[2]);
  return dl * dl + du * du + dv * dv;
}

// Entries 0 to K - 1 are in use, at most eight. The cluster numbers come from the last assignment
// and the weights from the last update, so the two can be one step apart.
struct Clustering {
  int K = 0;
  float weight[8] = {};
  float centroid[8][3] = {};
  float variance[8][3] = {};
  std::vector<int> cluster;  // of every pixel
};

// Nearest centroid, the lower number on equal distances, a distance that
// is not a number never nearest (cluster 0 then, outside the sum). Returns
// the sum of the nearest distances.
double assignTotal(const Luv& p, Clustering& s) {
  // Added up in pixel order. Double addition rounds at each step, so another order could differ in
  // the last bits that the tests compare.
  double total = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    double best = std::numeric_limits<double>::infinity();
    int nearest = -1;
    for (int k = 0; k < s.K; ++k) {
      const double d = squaredDistance(p, i, s.centroid[k]);
      // The strict comparison keeps the lower number on a tie and rejects a NaN distance without a
      // separate check.
      if (d < best) {
        best = d;
        nearest = k;
      }
    }
    s.cluster[i] = nearest < 0 ? 0 : nearest;
    if (nearest >= 0) total += best;
  }
  return total;
}

// The mean divides by all pixels, including those without a comparable distance, and needs at
// least one pixel.
double assign(const Luv& p, Clustering& s) { return assignTotal(p, s) / static_cast<double>(p.size()); }

// Recomputes weights and centroids from the current cluster numbers, so an assignment must come
// first. The sums are single precision and run in pixel order, which fixes their rounding.
void update(const Luv& p, Clustering& s) {
  for (int k = 0; k < s.K; ++k) {
    s.weight[k] = 0.0f;
    for (float& c : s.centroid[k]) c = 0.0f;
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int k = s.cluster[i];
    s.weight[k] += 1.0f;
    s.centroid[k][0] += p.l[i];
    s.centroid[k][1] += p.u[i];
    s.centroid[k][2] += p.v[i];
  }
  for (int k = 0; k < s.K; ++k) {
    // An empty cluster is not divided and stays at (0, 0, 0), where later assignments may give it
    // pixels again.
    if (s.weight[k] > 1e-7) {
      for (float& c : s.centroid[k]) c = c / s.weight[k];
    }
  }
}

// Sums squared deviations from the current centroids and stores variances as a side effect. All
// eight rows are cleared, so unused ones read as zero when compared byte by byte. The division
// uses the weights of the last update, even if pixels have been reassigned since.
void deviations(const Luv& p, Clustering& s, double sums[8][3]) {
  for (int k = 0; k < 8; ++k) sums[k][0] = sums[k][1] = sums[k][2] = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int k = s.cluster[i];
    for (int c = 0; c < 3; ++c) {
      const double d = static_cast<float>((c == 0 ? p.l : c == 1 ? p.u : p.v)[i] - s.centroid[k][c]);
      sums[k][c] += d * d;
    }
  }
  for (int k = 0; k < s.K; ++k) {
    for (int c = 0; c < 3; ++c) s.variance[k][c] = static_cast<float>(sums[k][c] / s.weight[k]);
  }
}

// Replaces the cluster with the largest total distortion by two, a tenth of a standard deviation
// to either side. The new one goes to index K, so K must be below 8 on entry.
void split(const Luv& p, Clustering& s) {
  double sums[8][3];
  deviations(p, s, sums);
  int b = 0;
  double largest = 0.0;
  for (int k = 0; k < s.K; ++k) {
    const double distortion = sums[k][0] + sums[k][1] + sums[k][2];
    // Totals, not means, are compared, so a large cluster can outrank a small, more scattered one.
    // If all are zero, cluster 0 is split into two equal centroids.
    if (distortion > largest) {
      largest = distortion;
      b = k;
    }
  }
  for (int c = 0; c < 3; ++c) {
    const double step = 0.10000000149011612 * std::sqrt(static_cast<double>(s.variance[b][c]));
    // The new centroid must be derived before the old one moves. With variance 25 the step is 0.5,
    // and a component of 50 becomes 50.5 in the new cluster and 49.5 in the old.
    s.centroid[s.K][c] = static_cast<float>(s.centroid[b][c] + step);
    s.centroid[b][c] = static_cast<float>(s.centroid[b][c] - step);
  }
  s.weight[s.K] = 0.0f;
  ++s.K;
}

// Joins the closest pair until the nearest two lie more than 255 apart in squared distance or one
// cluster is left. Cluster numbers of the pixels are not adjusted, so the caller has to assign
// again.
void merge(Clustering& s) {
  while (s.K > 1) {
    double closest = std::numeric_limits<double>::infinity();
    int from = -1, into = -1;
    for (int i = 1; i < s.K; ++i) {
      // With j below i, the higher number always merges into the lower one. Among equally distant
      // pairs the first found wins.
      for (int j = 0; j < i; ++j) {
        double d = 0.0;
        for (int c = 0; c < 3; ++c) {
          const double e = static_cast<float>(s.centroid[i][c] - s.centroid[j][c]);
          d += e * e;
        }
        if (d < closest) {
          closest = d;
          from = i;
          into = j;
        }
      }
    }
    // No pair is found when every distance is NaN; without the first test the code below would
    // index with -1.
    if (from < 0 || closest > 255.0) return;
    // Both weights are read before either changes. Weight 10 at 64 merged into weight 30 at 60
    // gives (640 + 1800) / 40 = 61.
    const float wi = s.weight[from], wj = s.weight[into];
    for (int c = 0; c < 3; ++c)
      s.centroid[into][c] = (s.centroid[from][c] * wi + s.centroid[into][c] * wj) / (wi + wj);
    s.weight[into] = wj + wi;
    // Later clusters move down one place, keeping their order, so that the used entries stay
    // contiguous.
    for (int k = from; k + 1 < s.K; ++k) {
      s.weight[k] = s.weight[k + 1];
      for (int c = 0; c < 3; ++c) {
        s.centroid[k][c] = s.centroid[k + 1][c];
        s.variance[k][c] = s.variance[k + 1][c];
      }
    }
    --s.K;
    // A pair at exactly 255 is still merged, but it is the last one.
    if (!(closest < 255.0)) return;
  }
}

// Starts with one centroid at the origin, which takes every pixel; the first update turns it into
// the mean. The loop then alternates update and assignment, splitting when progress slows, and the
// merge removes splits that ended too close together.
Clustering cluster(const Luv& p) {
  Clustering s;
  s.cluster.assign(p.size(), 0);
  s.K = 1;
  assign(p, s);
  // The huge starting value makes the first relative change practically 1.
  double previous = 3.4028234663852886e38, change;
  int i = 0;
  do {
    update(p, s);
    const double d = assign(p, s);
    // Relative drop of the mean distance: from 100 to 98.5 it is 0.015, which causes a split below
    // eight clusters and a plain further round at eight. A previous mean of zero counts as no
    // change, avoiding a division by zero.
    change = previous > 0 ? (previous - d) / previous : 0.0;
    previous = d;
    // The first round always splits. Later, any change small enough to end the loop also triggers
    // a split while K is below 8, so a non-empty image leaves the loop with eight clusters.
    if (i == 0 || (change < 0.02 && s.K < 8)) {
      split(p, s);
      // The returned mean is dropped on purpose of the comparison: the next round measures its
      // drop against the mean before the split. Setting change to 1 forces that round.
      assign(p, s);
      change = 1.0;
    }
    ++i;
  } while (change > 0.01);
  merge(s);
  // Merging renumbered the clusters, so pixels are assigned afresh, centroids recomputed from
  // them, and pixels assigned once more to the final centroids before the variances are taken.
  assign(p, s);
  update(p, s);
  assign(p, s);
  double sums[8][3];
  deviations(p, s, sums);
  return s;
}

// A cluster at a time, a visited flag per pixel, neighbours by linear index.
int spatialCoherency(const Luv& p, const Clustering& s, int width) {
  const long long n = static_cast<long long>(p.size());
  // Distances here are single precision throughout, unlike those of the assignment, as in the
  // near-centroid test further down.
  const float t = std::sqrt(255.0f);
  auto near = [&](long long i, int k) {
    const float dl = p.l[i] - s.centroid[k][0], du = p.u[i] - s.centroid[k][1],
                dv = p.v[i] - s.centroid[k][2];
    return t > std::sqrt(dl * dl + du * du + dv * dv);
  };
  std::vector<bool> visited(p.size(), false);
  double coherency = 0.0;
  for (int k = 0; k < s.K; ++k) {
    long long members = 0, similar = 0;
    for (long long i = 0; i < n; ++i) {
      // A pixel near several centroids counts as a member of the first one only. Its neighbours
      // are tested by distance alone, whether visited or not.
      if (!near(i, k) || visited[i]) continue;
      visited[i] = true;
      ++members;
      for (long long dr = -1; dr <= 1; ++dr) {
        for (long long dc = -1; dc <= 1; ++dc) {
          // Only the ends of the whole image are checked, so neighbours run across row ends: at
          // width 10, the right neighbour of pixel 9 is pixel 10, the first of the next row.
          const long long j = i + dr * width + dc;
          if ((dr != 0 || dc != 0) && j >= 0 && j < n && near(j, k)) ++similar;
        }
      }
    }
    // A cluster without members would divide by zero. Otherwise it adds its similar neighbours
    // over 8n: two members with six similar neighbours give 0.375, weighted by 2 / n.
    if (members > 0)
      coherency += members * (static_cast<double>(similar) / members * 0.125) / static_cast<double>(n);
  }
  return Tarn::QuantizeSpatialCoherency(coherency);
}

// Takes the low byte of each channel, so 257 reads as 1, and ignores an incomplete triple at the
// end.
Luv luvOf(const std::vector<std::int32_t>& rgb) {
  Luv p;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const LuvColor c = RgbToLuv(rgb[i] & 255, rgb[i + 1] & 255, rgb[i + 2] & 255);
    p.l.push_back(c.l);
    p.u.push_back(c.u);
    p.v.push_back(c.v);
  }
  return p;
}

// Percentage, colour and (truncated) variances of every kept cluster, then
// the spatial coherency code; not normalised.
std::vector<int> literalDescriptor(const std::vector<std::int32_t>& rgb, int cols) {
  const Luv p = luvOf(rgb);
  const Clustering s = cluster(p);
  std::vector<int> codes;
  for (int k = 0; k < s.K; ++k) {
    // Truncated, not rounded: half the pixels give 49 and a full image 99. Clusters that come out
    // at 0 are dropped from the list, but they still take part in the coherency below.
    const int percentage = static_cast<int>(s.weight[k] / static_cast<float>(p.size()) * 99.99999);
    if (percentage <= 0) continue;
    const RgbColor c = LuvToRgb(s.centroid[k][0], s.centroid[k][1], s.centroid[k][2]);
    codes.insert(codes.end(), {percentage, c.r, c.g, c.b});
    for (float v : s.variance[k]) codes.push_back(static_cast<int>(v));
  }
  codes.push_back(spatialCoherency(p, s, cols));
  return codes;
}

// Produces the same layout as literalDescriptor, seven codes per colour and then the coherency, so
// the two vectors compare directly. The frame is declared before the tool and therefore outlives
// it.
std::vector<int> toolDescriptor(const std::vector<std::int32_t>& rgb, int rows, int cols, Kernel kernel,
                                bool variance = true) {
  const std::unique_ptr<Frame> frame = frameFromColorBuffer(rgb.data(), rows, cols);
  Tarn::DominantColorExtractionTool tool(false, true);
  tool.SetSourceMedia(frame->image.get());
  // The kernel has to be chosen before extract, which does the assignments.
  tool.SetAssignmentKernel(kernel);
  EXPECT_EQ(tool.extract(false, variance, true), 0);
  Tarn::DominantColorDescriptor& d = *tool.GetDescriptor();
  std::vector<int> codes;
  for (int k = 0; k < d.GetDominantColorsNumber(); ++k) {
    const Tarn::DominantColor& e = d.GetDominantColors()[k];
    codes.insert(codes.end(), {e.m_Percentage, e.m_ColorValue[0], e.m_ColorValue[1], e.m_ColorValue[2],
                               e.m_ColorVariance[0], e.m_ColorVariance[1], e.m_ColorVariance[2]});
  }
  codes.push_back(d.GetSpatialCoherency());
  return codes;
}

// Smooth regions with mild noise, like a photograph: coherent clusters,
// several splits and merges, odd sizes so that no vector width divides them.
std::vector<std::int32_t> photoLike(int rows, int cols, std::uint32_t seed) {
  suite_test::Noise lcg(seed);
  return kestrel_test::colorBuffer(rows, cols, [&](int r, int c) {
    // Integer division cuts the image into a 3 x 3 grid numbered 0 to 8: in 37 rows, row 36 gives
    // 108 / 37 = 2, the bottom third.
    const int region = (r * 3 / rows) * 3 + c * 3 / cols;
    // The noise is added after the modulo, so red and green can reach 257; both sides of the
    // comparison must treat such values alike.
    return Rgb{(region * 70 + r * 2) % 256 + lcg.below(3), (region * 40 + c) % 256 + lcg.below(3),
               (255 - region * 25) - lcg.below(3)};
  });
}

TEST(DominantColorKernels, ExtractionMatchesTheLiteralProcedureOnEveryKernel) {
  struct Case {
    const char* what;
    int rows, cols;
    std::vector<std::int32_t> image;
  };
  const Case cases[] = {
      {"photograph-like", 37, 53, photoLike(37, 53, 5)},
      {"noise", 19, 23, kestrel_test::noiseColorBuffer(19, 23, 77)},
      {"two halves", 9, 14,
       kestrel_test::colorBuffer(9, 14,
                                 [](int, int c) {
                                   return c < 7 ? Rgb{10, 200, 30} : Rgb{250, 250, 250};
                                 })},
      // Two centroids close enough for the 90s between them to lie near
      // both; the first takes them, and their neighbours differ.
      {"grey stripes", 6, 24,
       kestrel_test::colorBuffer(6, 24,
                                 [](int, int c) {
                                   const int grey = c >= 6 && c < 9 ? 90 : c < 15 ? 60 : 120;
                                   return Rgb{grey, grey, grey};
                                 })},
      {"one pixel", 1, 1,
       kestrel_test::colorBuffer(1, 1,
                                 [](int, int) {
                                   return Rgb{1, 2, 3};
                                 })},
      {"seven pixels", 1, 7, kestrel_test::noiseColorBuffer(1, 7, 3)},
  };
  for (const Case& c : cases) {
    // Computed once per image, so every kernel is held to the same literal result and not merely
    // to the other kernels.
    const std::vector<int> expected = literalDescriptor(c.image, c.cols);
    // Without variances the rest stays as it is and the variances read 0.
    std::vector<int> withoutVariances = expected;
    // Slots 4 to 6 of each group of seven are variances. The bound leaves out the last element,
    // the coherency, whose position could otherwise be taken for one.
    for (std::size_t i = 0; i + 1 < withoutVariances.size(); ++i) {
      if (i % 7 >= 4) withoutVariances[i] = 0;
    }
    for (Kernel k : supportedKernels()) {
      EXPECT_EQ(toolDescriptor(c.image, c.rows, c.cols, k), expected) << c.what << ", " << name(k);
      EXPECT_EQ(toolDescriptor(c.image, c.rows, c.cols, k, false), withoutVariances)
          << c.what << ", " << name(k);
    }
  }
}

// ---- The kernels one by one ---------------------------------------------

struct Fixture {
  Luv pixels;
  std::vector<std::array<float, 3>> centroids;
};

// Only borrows the arrays; the pixels must outlive the view and must not be resized meanwhile.
DominantColorAssignment::Pixels view(const Luv& p) { return {p.l.data(), p.u.data(), p.v.data(), p.size()}; }

// Pixels on exact halves between two centroids, and centroids that repeat,
// so that equal distances decide; a centroid that is not a number.
Fixture ties(std::size_t n) {
  Fixture f;
  // Centroids 0 and 2 are equal, so 2 must never win. A pixel at (51, 0, 0) lies at squared
  // distance 1 from both 0 and 1, and must go to 0.
  f.centroids = {{50.0f, 0.0f, 0.0f}, {52.0f, 0.0f, 0.0f},  {50.0f, 0.0f, 0.0f},
                 {kNaN, 1.0f, 1.0f},  {51.0f, 2.0f, -2.0f}, {51.0f, -2.0f, 2.0f}};
  suite_test::Noise lcg(9);
  for (std::size_t i = 0; i < n; ++i) {
    // Pattern 0 is the exact midpoint, 1 sits on the repeated centroid, 2 varies the first
    // component alone, and 3 moves along the line joining centroids 4 and 5.
    const int pattern = lcg.below(4);
    const float u = pattern == 3 ? static_cast<float>(lcg.below(5)) - 2.0f : 0.0f;
    f.pixels.l.push_back(pattern == 0   ? 51.0f
                         : pattern == 1 ? 50.0f
                                        : 51.0f + static_cast<float>(lcg.below(3)));
    f.pixels.u.push_back(u);
    f.pixels.v.push_back(pattern == 3 ? -u : 0.0f);
  }
  return f;
}

// Pixels on the plane halfway between two centroids, rounded to single
// precision, each kept only if single-precision distances would order the
// two centroids strictly the other way round than the double ones do.
Fixture nearTies(std::size_t n) {
  Fixture f;
  f.centroids = {{50.0f, 3.0f, -7.0f}, {20.0f, 40.0f, 10.0f}, {90.0f, 90.0f, 90.0f}};
  const std::array<float, 3>&a = f.centroids[0], &b = f.centroids[1];
  // The midpoint and two directions within the plane (normal (-30, 37, 17)).
  const double mid[3] = {35.0, 21.5, 1.5};
  // Both directions are perpendicular to the normal: 37 x -30 + 30 x 37 = 0, and 15300 + 23273 -
  // 38573 = 0. Moving along them keeps the two distances equal up to rounding.
  const double t1[3] = {37.0, 30.0, 0.0}, t2[3] = {-510.0, 629.0, -2269.0};
  suite_test::Noise lcg(41);
  // The type returned by square decides the precision of the sum; the differences are single
  // precision either way, as in squaredDistance.
  auto distances = [&](const std::array<float, 3>& p, auto square) {
    std::array<decltype(square(0.0f)), 2> d{};
    for (int k = 0; k < 2; ++k) {
      const std::array<float, 3>& c = k == 0 ? a : b;
      d[k] = square(p[0] - c[0]) + square(p[1] - c[1]) + square(p[2] - c[2]);
    }
    return d;
  };
  // Few candidates qualify, so the number of attempts is capped and the result may hold fewer than
  // n pixels. The fixed seed makes it the same on every run.
  for (int attempt = 0; attempt < 2000000 && f.pixels.size() < n; ++attempt) {
    const double s1 = lcg.below(200000) / 100000.0 - 1.0, s2 = (lcg.below(200000) / 100000.0 - 1.0) / 20.0;
    std::array<float, 3> p;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<float>(mid[c] + s1 * t1[c] + s2 * t2[c]);
    const auto exact = distances(p, [](float d) { return static_cast<double>(d) * d; });
    const auto single = distances(p, [](float d) { return d * d; });
    // Where double says the second centroid is nearer, single must say the first, and the reverse.
    // An exact double tie belongs to the first, so it is kept only if single prefers the second.
    if ((exact[1] < exact[0]) ? !(single[0] < single[1]) : !(single[1] < single[0])) continue;
    f.pixels.l.push_back(p[0]);
    f.pixels.u.push_back(p[1]);
    f.pixels.v.push_back(p[2]);
  }
  return f;
}

// The seed depends on both arguments, so each combination has its own repeatable data. First
// components fall in 0 to 100 and the other two in -100 to 100, in steps of a thousandth.
Fixture noise(std::size_t n, int clusters) {
  Fixture f;
  suite_test::Noise lcg(n * 31 + static_cast<std::uint32_t>(clusters));
  auto value = [&](int range) {
    return static_cast<float>(lcg.below(range * 1000)) / 1000.0f - range / 2.0f;
  };
  for (int k = 0; k < clusters; ++k) f.centroids.push_back({value(100) + 50.0f, value(200), value(200)});
  for (std::size_t i = 0; i < n; ++i) {
    f.pixels.l.push_back(value(100) + 50.0f);
    f.pixels.u.push_back(value(200));
    f.pixels.v.push_back(value(200));
  }
  return f;
}

struct Assigned {
  std::vector<std::uint8_t> cluster;
  DominantColorAssignment::Result result;
};

Assigned assignWith(Kernel k, const Fixture& f) {
  // The filler 0xEE is no valid cluster number, so a pixel that a kernel skips, such as one in the
  // tail after the last full vector, shows in the comparison.
  Assigned a{std::vector<std::uint8_t>(f.pixels.size(), 0xEE), {}};
  a.result = DominantColorAssignment::Assign(k, view(f.pixels),
                                             reinterpret_cast<const float(*)[3]>(f.centroids.data()),
                                             static_cast<int>(f.centroids.size()), a.cluster.data());
  return a;
}

// The literal assignment and update sums of one fixture.
Assigned literalAssignment(const Fixture& f) {
  Clustering s;
  s.K = static_cast<int>(f.centroids.size());
  // Copies into the fixed array of eight centroids, so a fixture may not have more than that.
  for (int k = 0; k < s.K; ++k) std::memcpy(s.centroid[k], f.centroids[k].data(), sizeof s.centroid[k]);
  s.cluster.assign(f.pixels.size(), 0);
  Assigned a;
  // The undivided total is wanted here, since that is what the kernels return.
  a.result.totalDistance = assignTotal(f.pixels, s);
  // The sums of update before its division.
  DominantColorAssignment::ClusterSums& out = a.result.sums;
  // Unused clusters must be zero too, because the whole structure is compared by its bytes.
  out = {};
  for (std::size_t i = 0; i < f.pixels.size(); ++i) {
    const int k = s.cluster[i];
    out.weight[k] += 1.0f;
    out.component[0][k] += f.pixels.l[i];
    out.component[1][k] += f.pixels.u[i];
    out.component[2][k] += f.pixels.v[i];
    a.cluster.push_back(static_cast<std::uint8_t>(k));
  }
  return a;
}

// The vector stores its arrays of three floats back to back, so they can be read as rows of a
// float[3] table. The pointer lasts only while the fixture's vector is unchanged.
const float (*centroidsOf(const Fixture& f))[3] {
  return reinterpret_cast<const float(*)[3]>(f.centroids.data());
}

// The deviation sums of the literal split, by component and cluster.
DominantColorAssignment::Deviations literalDeviations(const Fixture& f,
                                                      const std::vector<std::uint8_t>& assignment) {
  // The weights stay zero here, so the variances that deviations stores mean nothing; only the
  // sums are used.
  Clustering s;
  s.K = static_cast<int>(f.centroids.size());
  for (int k = 0; k < s.K; ++k) std::memcpy(s.centroid[k], f.centroids[k].data(), sizeof s.centroid[k]);
  s.cluster.assign(assignment.begin(), assignment.end());
  double sums[8][3];
  deviations(f.pixels, s, sums);
  DominantColorAssignment::Deviations d;
  // Transposes from cluster first to component first, and copies all eight clusters because the
  // comparison covers unused ones as well.
  for (int k = 0; k < 8; ++k) {
    for (int c = 0; c < 3; ++c) d.component[c][k] = sums[k][c];
  }
  return d;
}

TEST(DominantColorKernels, AssignmentCodesDistancesSumsAndDeviationsAgreeBitForBit) {
  std::vector<std::pair<std::string, Fixture>> fixtures;
  // Sizes just below, at and just above 8 and 16 cover inputs with no full vector, with no tail
  // and with a tail of one pixel.
  for (std::size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 1003u}) {
    fixtures.emplace_back("ties, " + std::to_string(n) + " pixels", ties(n));
    if (n <= 100) fixtures.emplace_back("near ties, " + std::to_string(n) + " pixels", nearTies(n));
    for (int clusters : {1, 3, 8}) {
      fixtures.emplace_back(
          "noise, " + std::to_string(n) + " pixels, " + std::to_string(clusters) + " clusters",
          noise(n, clusters));
    }
  }
  Fixture unreachable = noise(21, 2);  // no distance comparable: cluster 0, no distance counted
  unreachable.centroids = {{kNaN, 0.0f, 0.0f}, {0.0f, kNaN, 0.0f}};
  fixtures.emplace_back("centroids not numbers", unreachable);

  for (const auto& [what, f] : fixtures) {
    // nearTies may find nothing, and an empty fixture would pass every comparison below without
    // testing anything.
    ASSERT_FALSE(f.pixels.l.empty()) << what;
    const Assigned expected = literalAssignment(f);
    for (Kernel k : supportedKernels()) {
      const Assigned got = assignWith(k, f);
      EXPECT_EQ(got.cluster, expected.cluster) << what << ", " << name(k);
      // Comparing bytes is stricter than ==: it tells 0 from -0 and accepts a NaN only with the
      // same bits.
      EXPECT_TRUE(suite_test::same_bytes(got.result.sums, expected.result.sums)) << what << ", " << name(k);
      EXPECT_TRUE(suite_test::same_bytes(got.result.totalDistance, expected.result.totalDistance))
          << what << ", " << name(k);
      // Both sides use the kernel's own cluster numbers, so a wrong assignment does not show up
      // again as a wrong deviation.
      const DominantColorAssignment::Deviations deviations = DominantColorAssignment::SquaredDeviations(
          k, view(f.pixels), centroidsOf(f), static_cast<int>(f.centroids.size()), got.cluster.data());
      EXPECT_TRUE(suite_test::same_bytes(deviations, literalDeviations(f, got.cluster)))
          << what << ", " << name(k);
    }
  }
}

TEST(DominantColorKernels, NearCentroidBitsAgreeWithTheDistanceTest) {
  for (std::size_t n : {5u, 16u, 29u}) {
    // Eight centroids use every bit of the mask byte, bit k standing for centroid k.
    Fixture f = noise(n, 8);
    // Centroids on the pixels and at the radius: both sides of the test.
    f.centroids[0] = {f.pixels.l[0], f.pixels.u[0], f.pixels.v[0]};
    f.centroids[1] = {f.pixels.l[1] + std::sqrt(255.0f), f.pixels.u[1], f.pixels.v[1]};
    // A NaN distance fails the comparison with the radius, so bit 2 must stay clear for every
    // pixel.
    f.centroids[2] = {kNaN, 0.0f, 0.0f};
    const float radius = std::sqrt(255.0f);
    std::vector<std::uint8_t> expected(n);
    for (std::size_t i = 0; i < n; ++i) {
      for (int k = 0; k < 8; ++k) {
        const float dl = f.pixels.l[i] - f.centroids[k][0], du = f.pixels.u[i] - f.centroids[k][1],
                    dv = f.pixels.v[i] - f.centroids[k][2];
        if (radius > std::sqrt(dl * dl + du * du + dv * dv)) expected[i] |= static_cast<std::uint8_t>(1 << k);
      }
    }
    // Centroid 0 sits on pixel 0 at distance zero. This guards against an expectation that is zero
    // throughout.
    EXPECT_TRUE(expected[0] & 1);
    for (Kernel k : supportedKernels()) {
      std::vector<std::uint8_t> masks(n, 0xEE);
      DominantColorAssignment::NearCentroids(k, view(f.pixels),
                                             reinterpret_cast<const float(*)[3]>(f.centroids.data()), 8,
                                             radius, masks.data());
      EXPECT_EQ(masks, expected) << n << " pixels, " << name(k);
    }
  }
}

TEST(DominantColorKernels, TabulatedConversionIsRgbToLuvBitForBit) {
  // Every value of each channel (both sides of the linear segment's end at
  // 20) against a spread of the others, twice, so that the cache serves
  // the second round.
  std::vector<int> levels;
  // Steps of three give 86 levels from 0 to 255, and the added ones fill in the neighbours of 20
  // and of the upper end.
  for (int v = 0; v < 256; v += 3) levels.push_back(v);
  for (int v : {19, 20, 21, 22, 254, 255}) levels.push_back(v);
  // One converter serves both rounds; a new one in each would start with nothing cached, and the
  // second round would repeat the first.
  Tarn::LuvConverter convert;
  // Mismatches are counted and checked once, since the loops make 135424 comparisons and a broken
  // table could otherwise print a failure for each.
  int mismatches = 0;
  for (int round = 0; round < 2; ++round) {
    for (int r : levels) {
      for (int g : levels) {
        for (int b : {0, 20, 21, 77, 128, 200, 255, (r + g) % 256}) {
          const LuvColor expected = RgbToLuv(r, g, b);
          if (!suite_test::same_bytes(convert(r, g, b), expected)) ++mismatches;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
