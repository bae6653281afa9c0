#include "InverseObjectFeatures.h"

#include "cmatrix.h"
#include "statistics/ObjectFeatures.h"

std::vector<double> InverseObjectFeatures::calculate(const ImageMatrix& image) const {
  // The object family holds no state, so one instance serves every call;
  // its diagnostic line names "Otsu Object Features".
  static const ObjectFeatures objects;
  ImageMatrix inverted;
  inverted.copy_metadata(image);
  inverted.copy(image);
  inverted.invert_intensity();
  return objects.calculate(inverted);
}
