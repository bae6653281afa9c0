/*
 * Builds the library's task objects by two separate paths. At load time one instance of each
 * listed class is created, kept in a static vector and handed to enroll_task as a raw pointer. On
 * request, task_tables runs the factories in the two key lists and returns maps of fresh instances
 * that belong to the caller. The two paths share no objects, so a new task needs an entry in both
 * lists to be reachable both ways.
 */
#include "task_catalogue.h"

#include "ChebyshevTransform.h"
#include "ColorTransform.h"
#include "EdgeTransform.h"
#include "EmptyTransform.h"
#include "FourierTransform.h"
#include "HueTransform.h"
#include "WaveletTransform.h"
#include "statistics/ColorHistogram.h"
#include "statistics/CombFirstFourMoments.h"
#include "statistics/EdgeFeatures.h"
#include "statistics/FractalFeatures.h"
#include "statistics/GiniCoefficient.h"
#include "statistics/InverseObjectFeatures.h"
#include "statistics/MultiscaleHistograms.h"
#include "statistics/ObjectFeatures.h"
#include "statistics/PixelIntensityStatistics.h"
#include "statistics/RadonCoefficients.h"
#include "textures/ChebyshevCoefficients.h"
#include "textures/ChebyshevFourierCoefficients.h"
#include "textures/GaborTextures.h"
#include "textures/HaralickTextures.h"
#include "textures/TamuraTextures.h"
#include "textures/ZernikeCoefficients.h"

namespace {

// Base is spelled out because the rows hold plain function pointers: one returning a pointer to
// the derived class would not convert to the row's type.
template <class Task, class Base>
std::unique_ptr<Base> make() {
  return std::make_unique<Task>();
}

// Fixing the return type to ComputationTask lets features and transforms share one array of
// factories.
template <class Task>
std::unique_ptr<ComputationTask> make_enrolled() {
  return std::make_unique<Task>();
}

// The enrolled tasks live until the library is unloaded (or the process ends).
std::vector<std::unique_ptr<ComputationTask>>& enrolled_tasks() {
  // Being local, the vector is constructed on first use, which comes during static initialisation.
  static std::vector<std::unique_ptr<ComputationTask>> tasks;
  return tasks;
}

// Load-time enrolment, in this order; the first task of a name wins its
// registry slot. "Empty" is never enrolled.
bool enroll_all_tasks() {
  using Factory = std::unique_ptr<ComputationTask> (*)();
  static constexpr Factory load_order[] = {
      make_enrolled<ChebyshevFourierCoefficients>,
      make_enrolled<ChebyshevCoefficients>,
      make_enrolled<ZernikeCoefficients>,
      make_enrolled<HaralickTextures>,
      make_enrolled<MultiscaleHistograms>,
      make_enrolled<TamuraTextures>,
      make_enrolled<CombFirstFourMoments>,
      make_enrolled<RadonCoefficients>,
      make_enrolled<FractalFeatures>,
      make_enrolled<PixelIntensityStatistics>,
      make_enrolled<EdgeFeatures>,
      make_enrolled<ObjectFeatures>,
      make_enrolled<InverseObjectFeatures>,
      make_enrolled<GaborTextures>,
      make_enrolled<GiniCoefficient>,
      make_enrolled<ColorHistogram>,
      make_enrolled<FourierTransform>,
      make_enrolled<ChebyshevTransform>,
      make_enrolled<WaveletTransform>,
      make_enrolled<EdgeTransform>,
      make_enrolled<ColorTransform>,
      make_enrolled<HueTransform>,
  };
  for (Factory make_task : load_order) {
    // The vector takes ownership before the raw pointer is passed on. Later growth moves only the
    // unique_ptrs, so addresses already enrolled stay valid.
    enrolled_tasks().push_back(make_task());
    enroll_task(enrolled_tasks().back().get());
  }
  return true;
}

// The value is never read; its initialiser exists to run the enrolment, so enroll_task has to work
// during static initialisation.
[[maybe_unused]] const bool enrolled_at_load = enroll_all_tasks();

}  // namespace

// Keys are lookup strings of their own and can differ from the name a task gives itself:
// "Chebichev Fourier Transform" makes the task named "Chebyshev-Fourier Coefficients".
const std::vector<FeatureKey>& feature_keys() {
  static const std::vector<FeatureKey> keys = {
      {"Chebyshev Coefficients", make<ChebyshevCoefficients, FeatureAlgorithm>},
      {"Chebichev Fourier Transform", make<ChebyshevFourierCoefficients, FeatureAlgorithm>},
      {"Comb Four Moments", make<CombFirstFourMoments, FeatureAlgorithm>},
      {"Gabor Textures", make<GaborTextures, FeatureAlgorithm>},
      {"Haralick Texture", make<HaralickTextures, FeatureAlgorithm>},
      {"Multi Scale Histogram", make<MultiscaleHistograms, FeatureAlgorithm>},
      {"Radon Transform", make<RadonCoefficients, FeatureAlgorithm>},
      {"Tamura Texture", make<TamuraTextures, FeatureAlgorithm>},
      {"Zernike Coefficients", make<ZernikeCoefficients, FeatureAlgorithm>},
      {"Pixel Intensity Statistics", make<PixelIntensityStatistics, FeatureAlgorithm>},
      {"Color Histogram", make<ColorHistogram, FeatureAlgorithm>},
      {"Fractal Features", make<FractalFeatures, FeatureAlgorithm>},
      {"Edge Features", make<EdgeFeatures, FeatureAlgorithm>},
      {"Object Features", make<ObjectFeatures, FeatureAlgorithm>},
      {"Inverse Object Features", make<InverseObjectFeatures, FeatureAlgorithm>},
      {"Gini Coefficient", make<GiniCoefficient, FeatureAlgorithm>},
  };
  return keys;
}

// EmptyTransform has a row here although it is not enrolled, so it can be found through these
// tables.
const std::vector<TransformKey>& transform_keys() {
  static const std::vector<TransformKey> keys = {
      {"Fourier Transform", make<FourierTransform, ImageTransform>},
      {"Chebyshev Transform", make<ChebyshevTransform, ImageTransform>},
      {"Wavelet Transform", make<WaveletTransform, ImageTransform>},
      {"Edge Transform", make<EdgeTransform, ImageTransform>},
      {"Color Transform", make<ColorTransform, ImageTransform>},
      {"Hue Transform", make<HueTransform, ImageTransform>},
      {"Empty Transform", make<EmptyTransform, ImageTransform>},
  };
  return keys;
}

namespace {

template <class Task, class Row>
NameTable<Task> build_table(const std::vector<Row>& rows) {
  NameTable<Task> table;
  // emplace keeps the first row of a repeated key and the later instance is destroyed. The map
  // iterates in key order, not row order.
  for (const Row& row : rows) table.emplace(row.key, row.make());
  return table;
}

}  // namespace

// Each call constructs every task anew, and pointers obtained from find_task last only as long as
// the returned tables.
TaskTables task_tables() {
  TaskTables tables;
  tables.features = build_table<FeatureAlgorithm>(feature_keys());
  tables.transforms = build_table<ImageTransform>(transform_keys());
  return tables;
}
