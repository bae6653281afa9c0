#include "task_catalogue.h"

#include "EmptyTransform.h"
#include "FourierTransform.h"
#include "statistics/FractalFeatures.h"
#include "statistics/GiniCoefficient.h"
#include "statistics/PixelIntensityStatistics.h"
#include "textures/HaralickTextures.h"
#include "textures/ZernikeCoefficients.h"

namespace {

template <class Task, class Base>
std::unique_ptr<Base> make() {
  return std::make_unique<Task>();
}

template <class Task>
std::unique_ptr<ComputationTask> make_enrolled() {
  return std::make_unique<Task>();
}

// The enrolled tasks live until the library is unloaded (or the process ends).
std::vector<std::unique_ptr<ComputationTask>>& enrolled_tasks() {
  static std::vector<std::unique_ptr<ComputationTask>> tasks;
  return tasks;
}

// Load-time enrolment, in this order; the first task of a name wins its
// registry slot. "Empty" is never enrolled.
bool enroll_all_tasks() {
  using Factory = std::unique_ptr<ComputationTask> (*)();
  static constexpr Factory load_order[] = {
      make_enrolled<ZernikeCoefficients>,
      make_enrolled<HaralickTextures>,
      make_enrolled<FractalFeatures>,
      make_enrolled<PixelIntensityStatistics>,
      make_enrolled<GiniCoefficient>,
      make_enrolled<FourierTransform>,
  };
  for (Factory make_task : load_order) {
    enrolled_tasks().push_back(make_task());
    enroll_task(enrolled_tasks().back().get());
  }
  return true;
}

[[maybe_unused]] const bool enrolled_at_load = enroll_all_tasks();

}  // namespace

const std::vector<FeatureKey>& feature_keys() {
  static const std::vector<FeatureKey> keys = {
      {"Haralick Texture", make<HaralickTextures, FeatureAlgorithm>},
      {"Zernike Coefficients", make<ZernikeCoefficients, FeatureAlgorithm>},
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
