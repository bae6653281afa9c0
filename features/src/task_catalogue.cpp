#include "task_catalogue.h"

#include "EmptyTransform.h"
#include "FourierTransform.h"
#include "statistics/FractalFeatures.h"
#include "statistics/GiniCoefficient.h"
#include "statistics/PixelIntensityStatistics.h"

namespace {

template <class Task, class Base>
std::unique_ptr<Base> make() {
  return std::make_unique<Task>();
}

template <class Task>
ComputationTask* make_enrolled() {
  return new Task;  // enrolled tasks live until the process ends
}

// Load-time enrolment, in this order; the first task of a name wins its
// registry slot. "Empty" is never enrolled.
bool enroll_all_tasks() {
  using Factory = ComputationTask* (*)();
  static constexpr Factory load_order[] = {
      make_enrolled<FractalFeatures>,
      make_enrolled<PixelIntensityStatistics>,
      make_enrolled<GiniCoefficient>,
      make_enrolled<FourierTransform>,
  };
  for (Factory f : load_order) enroll_task(f());
  return true;
}

[[maybe_unused]] const bool enrolled_at_load = enroll_all_tasks();

}  // namespace

const std::vector<FeatureKey>& feature_keys() {
  static const std::vector<FeatureKey> keys = {
      {"Pixel Intensity Statistics", make<PixelIntensityStatistics, FeatureAlgorithm>},
      {"Fractal Features", make<FractalFeatures, FeatureAlgorithm>},
      {"Gini Coefficient", make<GiniCoefficient, FeatureAlgorithm>},
  };
  return keys;
}

const std::vector<TransformKey>& transform_keys() {
  static const std::vector<TransformKey> keys = {
      {"Fourier Transform", make<FourierTransform, ImageTransform>},
      {"Empty Transform", make<EmptyTransform, ImageTransform>},
  };
  return keys;
}
