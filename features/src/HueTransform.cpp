/*
 * Supplies colour_to_grey with the per-pixel rule: the stored hue, widened to double without
 * rescaling.
 */
#include "HueTransform.h"

#include "cmatrix.h"
#include "colors/colour_to_grey.h"

void HueTransform::execute(const ImageMatrix& in, ImageMatrix& out) const {
  announce();
  colour_to_grey(in, out, [](const HSVPixel& p) { return static_cast<double>(p.hue); });
}
