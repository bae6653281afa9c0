// The per-pixel passes of the dominant colour clustering: the nearest
// centroid of every pixel with the sums the following centroid update
// divides, and the centroids near each pixel for the spatial coherency. They
// are the bulk of the extraction's time, so they run on the widest vector
// unit the processor has; every kernel performs the same operations on each
// pixel in the same order and gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarn {

class DominantColorAssignment {
 public:
  static constexpr int kMaxClusters = 8;

  // Scalar: one pixel at a time; Sse2: four pixels per step; Avx2: eight.
  enum class Kernel { Scalar, Sse2, Avx2 };

  // L*, u*, v* of the pixels in raster order, one array per component.
  struct Pixels {
    const float* l;
    const float* u;
    const float* v;
    std::size_t count;
  };

  // What an update of the centroids needs: per cluster the pixel count and
  // the component sums, each accumulated in single precision in raster order.
  struct ClusterSums {
    float weight[kMaxClusters];
    float component[3][kMaxClusters];  // L*, u*, v* sums by cluster
  };

  struct Result {
    double totalDistance;  // sum of the nearest squared distances, raster order
    ClusterSums sums;
  };

  static bool Supported(Kernel kernel);
  // The widest kernel this processor runs.
  static Kernel Fastest();

  // Each pixel goes to the centroid at the smallest squared distance (double
  // sums of squared single-precision differences), the lower cluster on equal
  // distances; a distance that is not a number never wins. A pixel without a
  // comparable distance gets cluster 0 and stays out of the distance total.
  // `kernel` must be supported; 1 <= clusters <= kMaxClusters.
  static Result Assign(Kernel kernel, const Pixels& pixels, const float (*centroids)[3], int clusters,
                       std::uint8_t* assignment);

  // Per cluster and component, the sum over the cluster's pixels, in raster
  // order, of the squared single-precision difference to the centroid,
  // widened to double.
  struct Deviations {
    double component[3][kMaxClusters];  // L*, u*, v* by cluster
  };
  static Deviations SquaredDeviations(Kernel kernel, const Pixels& pixels, const float (*centroids)[3],
                                      int clusters, const std::uint8_t* assignment);

  // For every pixel, bit k set when centroid k lies within `radius` of it:
  // radius > the single-precision Euclidean distance, its squares summed l,
  // u, v. The spatial coherency reads all clusters from one pass.
  static void NearCentroids(Kernel kernel, const Pixels& pixels, const float (*centroids)[3], int clusters,
                            float radius, std::uint8_t* masks);
};

}  // namespace Tarn
