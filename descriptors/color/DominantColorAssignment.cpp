// Reference in the tests: descriptors/tests/dominant_color_kernels_test.cpp, literalAssignment.
#include "color/DominantColorAssignment.h"

#include <algorithm>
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

void deviationsScalar(const Pixels& pixels, std::size_t begin, const float (*centroids)[3],
                      const std::uint8_t* assignment, DominantColorAssignment::Deviations& sums) {
  for (std::size_t i = begin; i < pixels.count; ++i) {
    const int k = assignment[i];
    const double dl = static_cast<float>(pixels.l[i] - centroids[k][0]);
    const double du = static_cast<float>(pixels.u[i] - centroids[k][1]);
    const double dv = static_cast<float>(pixels.v[i] - centroids[k][2]);
    sums.component[0][k] += dl * dl;
    sums.component[1][k] += du * du;
    sums.component[2][k] += dv * dv;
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

// The vector kernels work in chunks: first the nearest centroid of every
// pixel of the chunk, then, pixel by pixel in raster order, the distance
// total and the cluster sums. Each phase keeps its state in registers.
constexpr std::size_t kChunk = 256;

struct Chunk {
  alignas(32) double best[kChunk];         // +0 where no distance compares
  alignas(32) std::int32_t label[kChunk];  // 0 ... 7
};

// Per-cluster sums held in vector lanes, lane k for cluster k, so that a
// pixel's contribution does not wait on memory. The other lanes receive +0,
// which leaves every sum unchanged: each starts at +0 and adds values of its
// own cluster, so none is ever -0. The distance total likewise adds +0 for a
// pixel without a comparable distance. Clusters 0 ... 3 and 4 ... 7 are
// named so that they stay in registers.
struct Sse2Sums {
  __m128 w0, w1, l0, l1, u0, u1, v0, v1;
};

void addChunkSse2(const Chunk& chunk, const float* L, const float* U, const float* V, std::size_t count,
                  double& total, Sse2Sums& s) {
  const __m128i lanesLow = _mm_setr_epi32(0, 1, 2, 3), lanesHigh = _mm_setr_epi32(4, 5, 6, 7);
  const __m128 one = _mm_set1_ps(1.0f);
  for (std::size_t j = 0; j < count; ++j) {
    total += chunk.best[j];
    const __m128i cluster = _mm_set1_epi32(chunk.label[j]);
    const __m128 low = _mm_castsi128_ps(_mm_cmpeq_epi32(cluster, lanesLow));
    const __m128 high = _mm_castsi128_ps(_mm_cmpeq_epi32(cluster, lanesHigh));
    const __m128 l = _mm_set1_ps(L[j]), u = _mm_set1_ps(U[j]), v = _mm_set1_ps(V[j]);
    s.w0 = _mm_add_ps(s.w0, _mm_and_ps(low, one));
    s.w1 = _mm_add_ps(s.w1, _mm_and_ps(high, one));
    s.l0 = _mm_add_ps(s.l0, _mm_and_ps(low, l));
    s.l1 = _mm_add_ps(s.l1, _mm_and_ps(high, l));
    s.u0 = _mm_add_ps(s.u0, _mm_and_ps(low, u));
    s.u1 = _mm_add_ps(s.u1, _mm_and_ps(high, u));
    s.v0 = _mm_add_ps(s.v0, _mm_and_ps(low, v));
    s.v1 = _mm_add_ps(s.v1, _mm_and_ps(high, v));
  }
}

// Nearest centroids of two pixels whose single-precision differences to the
// current centroid sit in the low half of dl, du, dv: widened, squared and
// summed in double in the order l, u, v, then an ordered strict compare.
inline void sse2Step(__m128 dl, __m128 du, __m128 dv, __m128d label, __m128d& best, __m128d& nearest) {
  const __m128d wl = _mm_cvtps_pd(dl), wu = _mm_cvtps_pd(du), wv = _mm_cvtps_pd(dv);
  const __m128d d = _mm_add_pd(_mm_add_pd(_mm_mul_pd(wl, wl), _mm_mul_pd(wu, wu)), _mm_mul_pd(wv, wv));
  const __m128d nearer = _mm_cmplt_pd(d, best);
  best = _mm_min_pd(d, best);  // d < best ? d : best, lane by lane
  nearest = _mm_or_pd(_mm_and_pd(nearer, label), _mm_andnot_pd(nearer, nearest));
}

// A pixel without a comparable distance: label -1 becomes cluster 0 and its
// distance +0.
inline void sse2Finish(__m128d best, __m128d nearest, double* bestOut, std::int32_t* labelOut) {
  const __m128d found = _mm_cmpge_pd(nearest, _mm_setzero_pd());
  _mm_store_pd(bestOut, _mm_and_pd(found, best));
  const __m128i labels = _mm_cvttpd_epi32(_mm_and_pd(found, nearest));  // exact: whole numbers
  _mm_storel_epi64(reinterpret_cast<__m128i*>(labelOut), labels);
}

void nearestChunkSse2(const float* L, const float* U, const float* V, std::size_t count,
                      const float (*centroids)[3], int clusters, Chunk& chunk) {
  for (std::size_t j = 0; j < count; j += 4) {
    const __m128 l = _mm_loadu_ps(L + j), u = _mm_loadu_ps(U + j), v = _mm_loadu_ps(V + j);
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
    sse2Finish(bestLow, nearLow, chunk.best + j, chunk.label + j);
    sse2Finish(bestHigh, nearHigh, chunk.best + j + 2, chunk.label + j + 2);
  }
}

void storeLabels(const Chunk& chunk, std::size_t count, std::uint8_t* assignment) {
  for (std::size_t j = 0; j < count; ++j) assignment[j] = static_cast<std::uint8_t>(chunk.label[j]);
}

DominantColorAssignment::Result assignSse2(const Pixels& pixels, const float (*centroids)[3], int clusters,
                                           std::uint8_t* assignment) {
  const float *L = pixels.l, *U = pixels.u, *V = pixels.v;
  double total = 0.0;
  const __m128 zero = _mm_setzero_ps();
  Sse2Sums sums{zero, zero, zero, zero, zero, zero, zero, zero};
  Chunk chunk;
  const std::size_t whole = pixels.count / 4 * 4;
  for (std::size_t i = 0; i < whole; i += kChunk) {
    const std::size_t count = std::min(kChunk, whole - i);
    nearestChunkSse2(L + i, U + i, V + i, count, centroids, clusters, chunk);
    storeLabels(chunk, count, assignment + i);
    addChunkSse2(chunk, L + i, U + i, V + i, count, total, sums);
  }
  DominantColorAssignment::Result result{};
  _mm_storeu_ps(result.sums.weight, sums.w0);
  _mm_storeu_ps(result.sums.weight + 4, sums.w1);
  _mm_storeu_ps(result.sums.component[0], sums.l0);
  _mm_storeu_ps(result.sums.component[0] + 4, sums.l1);
  _mm_storeu_ps(result.sums.component[1], sums.u0);
  _mm_storeu_ps(result.sums.component[1] + 4, sums.u1);
  _mm_storeu_ps(result.sums.component[2], sums.v0);
  _mm_storeu_ps(result.sums.component[2] + 4, sums.v1);
  assignScalar(pixels, whole, centroids, clusters, assignment, total, result.sums);
  result.totalDistance = total;
  return result;
}

// Clears the upper halves of the vector registers before the code that
// follows, compiled for SSE2, runs: left dirty, they slow every later SSE
// instruction of the process on some processors. The compiler does not
// always insert this itself in functions compiled for another target.
__attribute__((target("avx2"))) inline void leaveAvx() { _mm256_zeroupper(); }

// The eight clusters in the eight lanes of one register each.
struct Avx2Sums {
  __m256 weight, l, u, v;
};

__attribute__((target("avx2"))) void addChunkAvx2(const Chunk& chunk, const float* L, const float* U,
                                                  const float* V, std::size_t count, double& total,
                                                  Avx2Sums& s) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 one = _mm256_set1_ps(1.0f);
  for (std::size_t j = 0; j < count; ++j) {
    total += chunk.best[j];
    const __m256 mask = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_set1_epi32(chunk.label[j]), lanes));
    s.weight = _mm256_add_ps(s.weight, _mm256_and_ps(mask, one));
    s.l = _mm256_add_ps(s.l, _mm256_and_ps(mask, _mm256_set1_ps(L[j])));
    s.u = _mm256_add_ps(s.u, _mm256_and_ps(mask, _mm256_set1_ps(U[j])));
    s.v = _mm256_add_ps(s.v, _mm256_and_ps(mask, _mm256_set1_ps(V[j])));
  }
}

// sse2Step on four pixels: the same operations lane by lane.
__attribute__((target("avx2"))) inline void avx2Step(__m128 dl, __m128 du, __m128 dv, __m256d label,
                                                     __m256d& best, __m256d& nearest) {
  const __m256d wl = _mm256_cvtps_pd(dl), wu = _mm256_cvtps_pd(du), wv = _mm256_cvtps_pd(dv);
  const __m256d d =
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wl, wl), _mm256_mul_pd(wu, wu)), _mm256_mul_pd(wv, wv));
  const __m256d nearer = _mm256_cmp_pd(d, best, _CMP_LT_OQ);
  best = _mm256_min_pd(d, best);
  nearest = _mm256_blendv_pd(nearest, label, nearer);
}

__attribute__((target("avx2"))) inline void avx2Finish(__m256d best, __m256d nearest, double* bestOut,
                                                       std::int32_t* labelOut) {
  const __m256d found = _mm256_cmp_pd(nearest, _mm256_setzero_pd(), _CMP_GE_OQ);
  _mm256_store_pd(bestOut, _mm256_and_pd(found, best));
  const __m128i labels = _mm256_cvttpd_epi32(_mm256_and_pd(found, nearest));  // exact: whole numbers
  _mm_store_si128(reinterpret_cast<__m128i*>(labelOut), labels);
}

// Exact nearest centroids of eight pixels: avx2Step over every centroid.
__attribute__((target("avx2"))) inline void nearestEightExact(__m256 l, __m256 u, __m256 v,
                                                              const float (*centroids)[3], int clusters,
                                                              double* best, std::int32_t* label) {
  __m256d bestLow = _mm256_set1_pd(kNoDistance), bestHigh = bestLow;
  __m256d nearLow = _mm256_set1_pd(-1.0), nearHigh = nearLow;
  for (int k = 0; k < clusters; ++k) {
    const float* c = centroids[k];
    const __m256 dl = _mm256_sub_ps(l, _mm256_set1_ps(c[0]));
    const __m256 du = _mm256_sub_ps(u, _mm256_set1_ps(c[1]));
    const __m256 dv = _mm256_sub_ps(v, _mm256_set1_ps(c[2]));
    const __m256d k64 = _mm256_set1_pd(k);
    avx2Step(_mm256_castps256_ps128(dl), _mm256_castps256_ps128(du), _mm256_castps256_ps128(dv), k64, bestLow,
             nearLow);
    avx2Step(_mm256_extractf128_ps(dl, 1), _mm256_extractf128_ps(du, 1), _mm256_extractf128_ps(dv, 1), k64,
             bestHigh, nearHigh);
  }
  avx2Finish(bestLow, nearLow, best, label);
  avx2Finish(bestHigh, nearHigh, best + 4, label + 4);
}

// The squared distance to each pixel's own centroid, picked by its label
// from the eight in a register: avx2Step's operations for that centroid.
__attribute__((target("avx2"))) inline void distanceToLabelled(__m256 l, __m256 u, __m256 v, __m256i labels,
                                                               const __m256 (&centre)[3], double* best) {
  const __m256 dl = _mm256_sub_ps(l, _mm256_permutevar8x32_ps(centre[0], labels));
  const __m256 du = _mm256_sub_ps(u, _mm256_permutevar8x32_ps(centre[1], labels));
  const __m256 dv = _mm256_sub_ps(v, _mm256_permutevar8x32_ps(centre[2], labels));
  for (int h = 0; h < 2; ++h) {
    const __m128 hl = h == 0 ? _mm256_castps256_ps128(dl) : _mm256_extractf128_ps(dl, 1);
    const __m128 hu = h == 0 ? _mm256_castps256_ps128(du) : _mm256_extractf128_ps(du, 1);
    const __m128 hv = h == 0 ? _mm256_castps256_ps128(dv) : _mm256_extractf128_ps(dv, 1);
    const __m256d wl = _mm256_cvtps_pd(hl), wu = _mm256_cvtps_pd(hu), wv = _mm256_cvtps_pd(hv);
    _mm256_store_pd(best + 4 * h, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wl, wl), _mm256_mul_pd(wu, wu)),
                                                _mm256_mul_pd(wv, wv)));
  }
}

// Most pixels have one centroid clearly nearer than the others, and that is
// settled in single precision at half the cost: the single-precision squared
// distance F of a centroid is within a relative 3 * 2^-24 of the double one
// D (the same single-precision differences, squared and summed in another
// precision; an absolute 2^-147 near underflow). When every other F exceeds
// the smallest by the margin below, the smallest F is also the strictly
// smallest D, and only its D is computed. Otherwise (near ties, distances
// that are not numbers) the eight pixels take the exact path.
constexpr float kScreenMargin = 1.0f + 1.0f / 65536.0f;  // 256 times the relative error
constexpr float kScreenFloor = 1e-30f;                   // far above the underflow error

__attribute__((target("avx2"))) void nearestChunkAvx2(const float* L, const float* U, const float* V,
                                                      std::size_t count, const float (*centroids)[3],
                                                      const __m256 (&centre)[3], int clusters, Chunk& chunk) {
  const __m256 margin = _mm256_set1_ps(kScreenMargin), floor = _mm256_set1_ps(kScreenFloor);
  for (std::size_t j = 0; j < count; j += 8) {
    const __m256 l = _mm256_loadu_ps(L + j), u = _mm256_loadu_ps(U + j), v = _mm256_loadu_ps(V + j);
    __m256 smallest = _mm256_set1_ps(std::numeric_limits<float>::infinity()), second = smallest;
    __m256 label = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    for (int k = 0; k < clusters; ++k) {
      const float* c = centroids[k];
      const __m256 dl = _mm256_sub_ps(l, _mm256_set1_ps(c[0]));
      const __m256 du = _mm256_sub_ps(u, _mm256_set1_ps(c[1]));
      const __m256 dv = _mm256_sub_ps(v, _mm256_set1_ps(c[2]));
      const __m256 f =
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dl, dl), _mm256_mul_ps(du, du)), _mm256_mul_ps(dv, dv));
      const __m256 nearer = _mm256_cmp_ps(f, smallest, _CMP_LT_OQ);
      // A distance that is not a number never becomes the smallest; once a
      // smallest exists it pulls the second down to it, which sends the
      // pixels to the exact path.
      second = _mm256_min_ps(_mm256_max_ps(f, smallest), second);
      smallest = _mm256_min_ps(f, smallest);
      label = _mm256_blendv_ps(label, _mm256_castsi256_ps(_mm256_set1_epi32(k)), nearer);
    }
    const __m256 settled =
        _mm256_cmp_ps(second, _mm256_add_ps(_mm256_mul_ps(smallest, margin), floor), _CMP_GT_OQ);
    if (_mm256_movemask_ps(settled) == 0xFF) {
      const __m256i labels = _mm256_castps_si256(label);
      _mm256_store_si256(reinterpret_cast<__m256i*>(chunk.label + j), labels);
      distanceToLabelled(l, u, v, labels, centre, chunk.best + j);
    } else {
      nearestEightExact(l, u, v, centroids, clusters, chunk.best + j, chunk.label + j);
    }
  }
}

__attribute__((target("avx2"))) DominantColorAssignment::Result assignAvx2(const Pixels& pixels,
                                                                           const float (*centroids)[3],
                                                                           int clusters,
                                                                           std::uint8_t* assignment) {
  const float *L = pixels.l, *U = pixels.u, *V = pixels.v;
  double total = 0.0;
  Avx2Sums sums{_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  alignas(32) float centres[3][kMaxClusters] = {};
  for (int k = 0; k < clusters; ++k) {
    for (int c = 0; c < 3; ++c) centres[c][k] = centroids[k][c];
  }
  const __m256 centre[3] = {_mm256_load_ps(centres[0]), _mm256_load_ps(centres[1]),
                            _mm256_load_ps(centres[2])};
  Chunk chunk;
  const std::size_t whole = pixels.count / 8 * 8;
  for (std::size_t i = 0; i < whole; i += kChunk) {
    const std::size_t count = std::min(kChunk, whole - i);
    nearestChunkAvx2(L + i, U + i, V + i, count, centroids, centre, clusters, chunk);
    storeLabels(chunk, count, assignment + i);
    addChunkAvx2(chunk, L + i, U + i, V + i, count, total, sums);
  }
  DominantColorAssignment::Result result{};
  _mm256_storeu_ps(result.sums.weight, sums.weight);
  _mm256_storeu_ps(result.sums.component[0], sums.l);
  _mm256_storeu_ps(result.sums.component[1], sums.u);
  _mm256_storeu_ps(result.sums.component[2], sums.v);
  leaveAvx();
  assignScalar(pixels, whole, centroids, clusters, assignment, total, result.sums);
  result.totalDistance = total;
  return result;
}

// The squares of a chunk first, each pixel's centroid picked by its label
// from the eight in a register, then the sums in raster order, lane k for
// cluster k, as for the assignment.
struct SquaresChunk {
  alignas(32) double square[3][kChunk];
};

__attribute__((target("avx2"))) void squaresChunkAvx2(const float* L, const float* U, const float* V,
                                                      const std::uint8_t* assignment, std::size_t count,
                                                      const __m256 (&centre)[3], SquaresChunk& chunk) {
  for (std::size_t j = 0; j < count; j += 8) {
    const __m256i labels =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(assignment + j)));
    const float* planes[3] = {L, U, V};
    for (int c = 0; c < 3; ++c) {
      const __m256 d =
          _mm256_sub_ps(_mm256_loadu_ps(planes[c] + j), _mm256_permutevar8x32_ps(centre[c], labels));
      const __m256d low = _mm256_cvtps_pd(_mm256_castps256_ps128(d));
      const __m256d high = _mm256_cvtps_pd(_mm256_extractf128_ps(d, 1));
      _mm256_store_pd(chunk.square[c] + j, _mm256_mul_pd(low, low));
      _mm256_store_pd(chunk.square[c] + j + 4, _mm256_mul_pd(high, high));
    }
  }
}

// Clusters 0 ... 3 and 4 ... 7 of each component, named so that they stay
// in registers.
struct Avx2Deviations {
  __m256d l0, l1, u0, u1, v0, v1;
};

__attribute__((target("avx2"))) void addSquaresAvx2(const SquaresChunk& chunk, const std::uint8_t* assignment,
                                                    std::size_t count, Avx2Deviations& s) {
  const __m256i lanesLow = _mm256_setr_epi64x(0, 1, 2, 3), lanesHigh = _mm256_setr_epi64x(4, 5, 6, 7);
  for (std::size_t j = 0; j < count; ++j) {
    const __m256i cluster = _mm256_set1_epi64x(assignment[j]);
    const __m256d low = _mm256_castsi256_pd(_mm256_cmpeq_epi64(cluster, lanesLow));
    const __m256d high = _mm256_castsi256_pd(_mm256_cmpeq_epi64(cluster, lanesHigh));
    const __m256d l = _mm256_set1_pd(chunk.square[0][j]), u = _mm256_set1_pd(chunk.square[1][j]),
                  v = _mm256_set1_pd(chunk.square[2][j]);
    s.l0 = _mm256_add_pd(s.l0, _mm256_and_pd(low, l));
    s.l1 = _mm256_add_pd(s.l1, _mm256_and_pd(high, l));
    s.u0 = _mm256_add_pd(s.u0, _mm256_and_pd(low, u));
    s.u1 = _mm256_add_pd(s.u1, _mm256_and_pd(high, u));
    s.v0 = _mm256_add_pd(s.v0, _mm256_and_pd(low, v));
    s.v1 = _mm256_add_pd(s.v1, _mm256_and_pd(high, v));
  }
}

__attribute__((target("avx2"))) DominantColorAssignment::Deviations deviationsAvx2(
    const Pixels& pixels, const float (*centroids)[3], int clusters, const std::uint8_t* assignment) {
  alignas(32) float centres[3][kMaxClusters] = {};
  for (int k = 0; k < clusters; ++k) {
    for (int c = 0; c < 3; ++c) centres[c][k] = centroids[k][c];
  }
  const __m256 centre[3] = {_mm256_load_ps(centres[0]), _mm256_load_ps(centres[1]),
                            _mm256_load_ps(centres[2])};
  const __m256d zero = _mm256_setzero_pd();
  Avx2Deviations sums{zero, zero, zero, zero, zero, zero};
  SquaresChunk chunk;
  const std::size_t whole = pixels.count / 8 * 8;
  for (std::size_t i = 0; i < whole; i += kChunk) {
    const std::size_t count = std::min(kChunk, whole - i);
    squaresChunkAvx2(pixels.l + i, pixels.u + i, pixels.v + i, assignment + i, count, centre, chunk);
    addSquaresAvx2(chunk, assignment + i, count, sums);
  }
  DominantColorAssignment::Deviations result{};
  const __m256d lanes[3][2] = {{sums.l0, sums.l1}, {sums.u0, sums.u1}, {sums.v0, sums.v1}};
  for (int c = 0; c < 3; ++c) {
    _mm256_storeu_pd(result.component[c], lanes[c][0]);
    _mm256_storeu_pd(result.component[c] + 4, lanes[c][1]);
  }
  leaveAvx();
  deviationsScalar(pixels, whole, centroids, assignment, result);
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
  leaveAvx();
  nearScalar(pixels, i, centroids, clusters, radius, masks);
}

#endif

}  // namespace

bool DominantColorAssignment::Supported(Kernel kernel) {
#if defined(__SSE2__)
  __builtin_cpu_init();  // harmless when done; needed if called before constructors ran
#endif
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

DominantColorAssignment::Deviations DominantColorAssignment::SquaredDeviations(
    Kernel kernel, const Pixels& pixels, const float (*centroids)[3], int clusters,
    const std::uint8_t* assignment) {
#if defined(__SSE2__)
  if (kernel == Kernel::Avx2) return deviationsAvx2(pixels, centroids, clusters, assignment);
#endif
  // SSE2 lacks the lane permutation that picks each pixel's centroid; it
  // shares the single-pixel path.
  (void)kernel;
  (void)clusters;
  Deviations result{};
  deviationsScalar(pixels, 0, centroids, assignment, result);
  return result;
}

}  // namespace Tarn
