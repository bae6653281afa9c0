#include "color/DominantColorAssignment.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace Tarn {

namespace {

constexpr int kMaxClusters = DominantColorAssignment::kMaxClusters;
constexpr double kNoDistance = std::numeric_limits<double>::infinity();

using ClusterSums = DominantColorAssignment::ClusterSums;
using Pixels = DominantColorAssignment::Pixels;

// Squared distance in double of the single-precision differences, summed
// l, u, v; the vector kernels do exactly this in every lane.
double squaredDistance(float l, float u, float v, const float* c) {
  const double dl = static_cast<float>(l - c[0]);
  const double du = static_cast<float>(u - c[1]);
  const double dv = static_cast<float>(v - c[2]);
  return dl * dl + du * du + dv * dv;
}

// Centroids tried in increasing order, the minimum replaced only when
// strictly nearer. -1 when no distance is comparable.
int nearestCentroid(float l, float u, float v, const float (*centroids)[3], int clusters, double& best) {
  best = kNoDistance;
  int nearest = -1;
  for (int k = 0; k < clusters; ++k) {
    const double d = squaredDistance(l, u, v, centroids[k]);
    if (d < best) {
      best = d;
      nearest = k;
    }
  }
  return nearest;
}

// The single-pixel path, for the Scalar kernel and for the pixels that do
// not fill a vector at the end of the others. Sums continue from `sums`.
void assignScalar(const Pixels& pixels, std::size_t begin, const float (*centroids)[3], int clusters,
                  std::uint8_t* assignment, double& total, ClusterSums& sums) {
  for (std::size_t i = begin; i < pixels.count; ++i) {
    double best;
    const int nearest = nearestCentroid(pixels.l[i], pixels.u[i], pixels.v[i], centroids, clusters, best);
    const int k = nearest >= 0 ? nearest : 0;
    assignment[i] = static_cast<std::uint8_t>(k);
    if (nearest >= 0) total += best;
    sums.weight[k] += 1.0f;
    sums.component[0][k] += pixels.l[i];
    sums.component[1][k] += pixels.u[i];
    sums.component[2][k] += pixels.v[i];
  }
}

// Euclidean distance in single precision.
float distance(float l, float u, float v, const float* c) {
  const float dl = l - c[0];
  const float du = u - c[1];
  const float dv = v - c[2];
  return std::sqrt(dl * dl + du * du + dv * dv);
}

void nearScalar(const Pixels& pixels, std::size_t begin, const float (*centroids)[3], int clusters,
                float radius, std::uint8_t* masks) {
  for (std::size_t i = begin; i < pixels.count; ++i) {
    unsigned mask = 0;
    for (int k = 0; k < clusters; ++k) {
      if (radius > distance(pixels.l[i], pixels.u[i], pixels.v[i], centroids[k])) mask |= 1u << k;
    }
    masks[i] = static_cast<std::uint8_t>(mask);
  }
}

#if defined(__SSE2__)

// Per-cluster sums held in vector lanes, lane k for cluster k, so that a
// pixel's contribution does not wait on memory. The other lanes receive +0,
// which leaves every sum unchanged: each starts at +0 and adds values of its
// own cluster, so none is ever -0.
struct Sse2Sums {
  __m128 weight[2], l[2], u[2], v[2];

  Sse2Sums() {
    for (int h = 0; h < 2; ++h) weight[h] = l[h] = u[h] = v[h] = _mm_setzero_ps();
  }

  void add(int k, float pl, float pu, float pv) {
    const __m128i cluster = _mm_set1_epi32(k);
    const __m128i lanes[2] = {_mm_setr_epi32(0, 1, 2, 3), _mm_setr_epi32(4, 5, 6, 7)};
    for (int h = 0; h < 2; ++h) {
      const __m128 mask = _mm_castsi128_ps(_mm_cmpeq_epi32(cluster, lanes[h]));
      weight[h] = _mm_add_ps(weight[h], _mm_and_ps(mask, _mm_set1_ps(1.0f)));
      l[h] = _mm_add_ps(l[h], _mm_and_ps(mask, _mm_set1_ps(pl)));
      u[h] = _mm_add_ps(u[h], _mm_and_ps(mask, _mm_set1_ps(pu)));
      v[h] = _mm_add_ps(v[h], _mm_and_ps(mask, _mm_set1_ps(pv)));
    }
  }

  void store(ClusterSums& sums) const {
    for (int h = 0; h < 2; ++h) {
      _mm_storeu_ps(sums.weight + 4 * h, weight[h]);
      _mm_storeu_ps(sums.component[0] + 4 * h, l[h]);
      _mm_storeu_ps(sums.component[1] + 4 * h, u[h]);
      _mm_storeu_ps(sums.component[2] + 4 * h, v[h]);
    }
  }
};

// Nearest centroids of two pixels whose single-precision differences to the
// current centroid sit in the low half of dl, du, dv: widened, squared and
// summed in double in the order l, u, v, then an ordered strict compare.
inline void sse2Step(__m128 dl, __m128 du, __m128 dv, __m128d label, __m128d& best, __m128d& nearest) {
  const __m128d wl = _mm_cvtps_pd(dl), wu = _mm_cvtps_pd(du), wv = _mm_cvtps_pd(dv);
  const __m128d d = _mm_add_pd(_mm_add_pd(_mm_mul_pd(wl, wl), _mm_mul_pd(wu, wu)), _mm_mul_pd(wv, wv));
  const __m128d nearer = _mm_cmplt_pd(d, best);
  best = _mm_or_pd(_mm_and_pd(nearer, d), _mm_andnot_pd(nearer, best));
  nearest = _mm_or_pd(_mm_and_pd(nearer, label), _mm_andnot_pd(nearer, nearest));
}

DominantColorAssignment::Result assignSse2(const Pixels& pixels, const float (*centroids)[3], int clusters,
                                           std::uint8_t* assignment) {
  double total = 0.0;
  Sse2Sums vectorSums;
  std::size_t i = 0;
  for (; i + 4 <= pixels.count; i += 4) {
    const __m128 l = _mm_loadu_ps(pixels.l + i), u = _mm_loadu_ps(pixels.u + i),
                 v = _mm_loadu_ps(pixels.v + i);
    __m128d bestLow = _mm_set1_pd(kNoDistance), bestHigh = bestLow;
    __m128d nearLow = _mm_set1_pd(-1.0), nearHigh = nearLow;
    for (int k = 0; k < clusters; ++k) {
      const float* c = centroids[k];
      const __m128 dl = _mm_sub_ps(l, _mm_set1_ps(c[0]));
      const __m128 du = _mm_sub_ps(u, _mm_set1_ps(c[1]));
      const __m128 dv = _mm_sub_ps(v, _mm_set1_ps(c[2]));
      const __m128d label = _mm_set1_pd(k);
      sse2Step(dl, du, dv, label, bestLow, nearLow);
      sse2Step(_mm_movehl_ps(dl, dl), _mm_movehl_ps(du, du), _mm_movehl_ps(dv, dv), label, bestHigh,
               nearHigh);
    }
    double best[4], labels[4];
    _mm_storeu_pd(best, bestLow);
    _mm_storeu_pd(best + 2, bestHigh);
    _mm_storeu_pd(labels, nearLow);
    _mm_storeu_pd(labels + 2, nearHigh);
    for (int j = 0; j < 4; ++j) {
      const int nearest = static_cast<int>(labels[j]);
      const int k = nearest >= 0 ? nearest : 0;
      assignment[i + j] = static_cast<std::uint8_t>(k);
      if (nearest >= 0) total += best[j];
      vectorSums.add(k, pixels.l[i + j], pixels.u[i + j], pixels.v[i + j]);
    }
  }
  DominantColorAssignment::Result result{};
  vectorSums.store(result.sums);
  assignScalar(pixels, i, centroids, clusters, assignment, total, result.sums);
  result.totalDistance = total;
  return result;
}

// The eight clusters in the eight lanes of one register each.
struct Avx2Sums {
  __m256 weight, l, u, v;
};

__attribute__((target("avx2"))) inline void avx2Add(Avx2Sums& sums, int k, float pl, float pu, float pv) {
  const __m256 mask = _mm256_castsi256_ps(
      _mm256_cmpeq_epi32(_mm256_set1_epi32(k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  sums.weight = _mm256_add_ps(sums.weight, _mm256_and_ps(mask, _mm256_set1_ps(1.0f)));
  sums.l = _mm256_add_ps(sums.l, _mm256_and_ps(mask, _mm256_set1_ps(pl)));
  sums.u = _mm256_add_ps(sums.u, _mm256_and_ps(mask, _mm256_set1_ps(pu)));
  sums.v = _mm256_add_ps(sums.v, _mm256_and_ps(mask, _mm256_set1_ps(pv)));
}

// sse2Step on four pixels: the same operations lane by lane.
__attribute__((target("avx2"))) inline void avx2Step(__m128 dl, __m128 du, __m128 dv, __m256d label,
                                                     __m256d& best, __m256d& nearest) {
  const __m256d wl = _mm256_cvtps_pd(dl), wu = _mm256_cvtps_pd(du), wv = _mm256_cvtps_pd(dv);
  const __m256d d =
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wl, wl), _mm256_mul_pd(wu, wu)), _mm256_mul_pd(wv, wv));
  const __m256d nearer = _mm256_cmp_pd(d, best, _CMP_LT_OQ);
  best = _mm256_blendv_pd(best, d, nearer);
  nearest = _mm256_blendv_pd(nearest, label, nearer);
}

__attribute__((target("avx2"))) DominantColorAssignment::Result assignAvx2(const Pixels& pixels,
                                                                           const float (*centroids)[3],
                                                                           int clusters,
                                                                           std::uint8_t* assignment) {
  double total = 0.0;
  Avx2Sums vectorSums{_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  std::size_t i = 0;
  for (; i + 8 <= pixels.count; i += 8) {
    const __m256 l = _mm256_loadu_ps(pixels.l + i), u = _mm256_loadu_ps(pixels.u + i),
                 v = _mm256_loadu_ps(pixels.v + i);
    __m256d bestLow = _mm256_set1_pd(kNoDistance), bestHigh = bestLow;
    __m256d nearLow = _mm256_set1_pd(-1.0), nearHigh = nearLow;
    for (int k = 0; k < clusters; ++k) {
      const float* c = centroids[k];
      const __m256 dl = _mm256_sub_ps(l, _mm256_set1_ps(c[0]));
      const __m256 du = _mm256_sub_ps(u, _mm256_set1_ps(c[1]));
      const __m256 dv = _mm256_sub_ps(v, _mm256_set1_ps(c[2]));
      const __m256d label = _mm256_set1_pd(k);
      avx2Step(_mm256_castps256_ps128(dl), _mm256_castps256_ps128(du), _mm256_castps256_ps128(dv), label,
               bestLow, nearLow);
      avx2Step(_mm256_extractf128_ps(dl, 1), _mm256_extractf128_ps(du, 1), _mm256_extractf128_ps(dv, 1),
               label, bestHigh, nearHigh);
    }
    alignas(32) double best[8];
    alignas(16) int labels[8];
    _mm256_store_pd(best, bestLow);
    _mm256_store_pd(best + 4, bestHigh);
    // The labels are whole numbers -1 ... 7: the conversion is exact.
    _mm_store_si128(reinterpret_cast<__m128i*>(labels), _mm256_cvttpd_epi32(nearLow));
    _mm_store_si128(reinterpret_cast<__m128i*>(labels + 4), _mm256_cvttpd_epi32(nearHigh));
    for (int j = 0; j < 8; ++j) {
      const int nearest = labels[j];
      const int k = nearest >= 0 ? nearest : 0;
      assignment[i + j] = static_cast<std::uint8_t>(k);
      if (nearest >= 0) total += best[j];
      avx2Add(vectorSums, k, pixels.l[i + j], pixels.u[i + j], pixels.v[i + j]);
    }
  }
  DominantColorAssignment::Result result{};
  _mm256_storeu_ps(result.sums.weight, vectorSums.weight);
  _mm256_storeu_ps(result.sums.component[0], vectorSums.l);
  _mm256_storeu_ps(result.sums.component[1], vectorSums.u);
  _mm256_storeu_ps(result.sums.component[2], vectorSums.v);
  assignScalar(pixels, i, centroids, clusters, assignment, total, result.sums);
  result.totalDistance = total;
  return result;
}

void nearSse2(const Pixels& pixels, const float (*centroids)[3], int clusters, float radius,
              std::uint8_t* masks) {
  const __m128 r = _mm_set1_ps(radius);
  std::size_t i = 0;
  for (; i + 4 <= pixels.count; i += 4) {
    const __m128 l = _mm_loadu_ps(pixels.l + i), u = _mm_loadu_ps(pixels.u + i),
                 v = _mm_loadu_ps(pixels.v + i);
    __m128i mask = _mm_setzero_si128();
    for (int k = 0; k < clusters; ++k) {
      const float* c = centroids[k];
      const __m128 dl = _mm_sub_ps(l, _mm_set1_ps(c[0]));
      const __m128 du = _mm_sub_ps(u, _mm_set1_ps(c[1]));
      const __m128 dv = _mm_sub_ps(v, _mm_set1_ps(c[2]));
      const __m128 d =
          _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dl, dl), _mm_mul_ps(du, du)), _mm_mul_ps(dv, dv)));
      const __m128i near = _mm_castps_si128(_mm_cmpgt_ps(r, d));
      mask = _mm_or_si128(mask, _mm_and_si128(near, _mm_set1_epi32(1 << k)));
    }
    alignas(16) std::int32_t bits[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bits), mask);
    for (int j = 0; j < 4; ++j) masks[i + j] = static_cast<std::uint8_t>(bits[j]);
  }
  nearScalar(pixels, i, centroids, clusters, radius, masks);
}

__attribute__((target("avx2"))) void nearAvx2(const Pixels& pixels, const float (*centroids)[3], int clusters,
                                              float radius, std::uint8_t* masks) {
  const __m256 r = _mm256_set1_ps(radius);
  std::size_t i = 0;
  for (; i + 8 <= pixels.count; i += 8) {
    const __m256 l = _mm256_loadu_ps(pixels.l + i), u = _mm256_loadu_ps(pixels.u + i),
                 v = _mm256_loadu_ps(pixels.v + i);
    __m256i mask = _mm256_setzero_si256();
    for (int k = 0; k < clusters; ++k) {
      const float* c = centroids[k];
      const __m256 dl = _mm256_sub_ps(l, _mm256_set1_ps(c[0]));
      const __m256 du = _mm256_sub_ps(u, _mm256_set1_ps(c[1]));
      const __m256 dv = _mm256_sub_ps(v, _mm256_set1_ps(c[2]));
      const __m256 d = _mm256_sqrt_ps(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dl, dl), _mm256_mul_ps(du, du)), _mm256_mul_ps(dv, dv)));
      const __m256i near = _mm256_castps_si256(_mm256_cmp_ps(r, d, _CMP_GT_OQ));
      mask = _mm256_or_si256(mask, _mm256_and_si256(near, _mm256_set1_epi32(1 << k)));
    }
    alignas(32) std::int32_t bits[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bits), mask);
    for (int j = 0; j < 8; ++j) masks[i + j] = static_cast<std::uint8_t>(bits[j]);
  }
  nearScalar(pixels, i, centroids, clusters, radius, masks);
}

#endif

}  // namespace

bool DominantColorAssignment::Supported(Kernel kernel) {
  switch (kernel) {
    case Kernel::Scalar:
      return true;
#if defined(__SSE2__)
    case Kernel::Sse2:
      return __builtin_cpu_supports("sse2");
    case Kernel::Avx2:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

DominantColorAssignment::Kernel DominantColorAssignment::Fastest() {
  // Decided once; the processor does not change under a running process.
  static const Kernel fastest = Supported(Kernel::Avx2)   ? Kernel::Avx2
                                : Supported(Kernel::Sse2) ? Kernel::Sse2
                                                          : Kernel::Scalar;
  return fastest;
}

DominantColorAssignment::Result DominantColorAssignment::Assign(Kernel kernel, const Pixels& pixels,
                                                                const float (*centroids)[3], int clusters,
                                                                std::uint8_t* assignment) {
#if defined(__SSE2__)
  if (kernel == Kernel::Avx2) return assignAvx2(pixels, centroids, clusters, assignment);
  if (kernel == Kernel::Sse2) return assignSse2(pixels, centroids, clusters, assignment);
#endif
  (void)kernel;
  Result result{};
  double total = 0.0;
  assignScalar(pixels, 0, centroids, clusters, assignment, total, result.sums);
  result.totalDistance = total;
  return result;
}

void DominantColorAssignment::NearCentroids(Kernel kernel, const Pixels& pixels, const float (*centroids)[3],
                                            int clusters, float radius, std::uint8_t* masks) {
#if defined(__SSE2__)
  if (kernel == Kernel::Avx2) return nearAvx2(pixels, centroids, clusters, radius, masks);
  if (kernel == Kernel::Sse2) return nearSse2(pixels, centroids, clusters, radius, masks);
#endif
  (void)kernel;
  nearScalar(pixels, 0, centroids, clusters, radius, masks);
}

}  // namespace Tarn
