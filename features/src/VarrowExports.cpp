// The exported entry points: thin adapters over compute_features.
#include "VarrowLib.h"
#include "feature_entry.h"
#include "suite/host_call.hpp"

namespace {
struct VarrowTag {};
}  // namespace

extern "C" {

void VarrowFeatures(const int32_t* pixels, int32_t height, int32_t width, const char* feature_name,
                    const char* transform1_name, const char* transform2_name, double* out_values, int is_color) {
  suite::with_documented_bad_alloc([&] {
    compute_features(pixels, height, width, feature_name, transform1_name, transform2_name, out_values, is_color);
  });
}

int VarrowFeaturesChecked(const int32_t* pixels, int32_t height, int32_t width, const char* feature_name,
                          const char* transform1_name, const char* transform2_name, double* out_values,
                          int is_color) {
  return suite::guarded_call<VarrowTag>([&] {
    suite::require(feature_name && transform1_name && transform2_name,
                   "VarrowFeaturesChecked(): feature and transform names must not be null");
    suite::require(out_values != nullptr, "VarrowFeaturesChecked(): out_values must not be null");
    suite::require_pixel_count_below_2_32(height, width,
                                          "VarrowFeaturesChecked(): height and width must be non-negative and "
                                          "height * width below 2^32");
    suite::require(pixels != nullptr || std::int64_t{height} * width == 0,
                   "VarrowFeaturesChecked(): pixels must not be null");
    compute_features(pixels, height, width, feature_name, transform1_name, transform2_name, out_values, is_color);
  });
}

const char* varrowLastError(void) { return suite::last_error<VarrowTag>::get(); }

}  // extern "C"
