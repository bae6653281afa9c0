#include "ColorTransform.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "cmatrix.h"
#include "colors/colour_table.h"
#include "colors/colour_to_grey.h"
#include "colors/fuzzy_colour_classifier.h"

namespace {

constexpr double grey_top = 255;  // 2^8 - 1, whatever the image's bit depth
constexpr double class_count = 19;

// floor(k 255 / 19) for every class k; position 0 (no class) stays 0.
std::array<double, colour_count + 1> class_grey_levels() {
  std::array<double, colour_count + 1> levels{};
  for (std::uint32_t k = 1; k <= colour_count; ++k)
    levels[k] = std::trunc(static_cast<double>(k) * grey_top / class_count);
  return levels;
}

}  // namespace

void ColorTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  announce();
  static const std::array<double, colour_count + 1> levels = class_grey_levels();
  colour_to_grey(in, out, [](const HSVPixel& p) {
    const std::int32_t k = classify_colour(p.hue, p.saturation, p.value, nullptr);
    // -1 (rules that could not be loaded) is no class.
    return k >= 1 && k <= colour_count ? levels[k] : 0.0;
  });
}
