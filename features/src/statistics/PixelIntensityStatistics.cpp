/*
 * Fills five result slots from a single fetch of the image's statistics.
 */
#include "PixelIntensityStatistics.h"

#include "cmatrix.h"

std::vector<double> PixelIntensityStatistics::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  RunningStats stats;
  image.fetch_stats(stats);
  result[0] = stats.mean;
  // The median takes the fetched stats as input, so fetch_stats must run first.
  result[1] = image.grey_median(stats);
  result[2] = stats.stddev();
  result[3] = stats.min;
  result[4] = stats.max;
  return result;
}
