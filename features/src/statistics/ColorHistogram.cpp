#include "statistics/ColorHistogram.h"

#include <cstdint>

#include "cmatrix.h"
#include "colors/colour_table.h"
#include "colors/colour_to_grey.h"
#include "colors/fuzzy_colour_classifier.h"

std::vector<double> ColorHistogram::calculate(const ImageMatrix& image) const {
  std::vector<double> fractions = start_calculation();
  // An image without a colour plane of its own size counts no pixel.
  if (has_own_hsv_plane(image)) {
    const HSVPixel* p = image.hsv_plane.data();
    for (Eigen::Index i = 0, n = image.hsv_plane.size(); i < n; ++i) {
      const std::int32_t k = classify_colour(p[i].hue, p[i].saturation, p[i].value, nullptr);
      if (k >= 0 && k <= colour_count) fractions[k] += 1;  // -1: rules that could not be loaded
    }
  }
  // 0 / 0 for an image without pixels: every value NaN.
  const double pixels = static_cast<double>(std::uint32_t{image.width * image.height});
  for (double& x : fractions) x = x / pixels;
  return fractions;
}
