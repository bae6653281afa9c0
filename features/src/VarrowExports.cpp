// The exported entry points: thin adapters over compute_features.
#include <cstring>
#include <stdexcept>
#include <string>

#include "VarrowLib.h"
#include "feature_entry.h"
#include "feature_set.h"
#include "suite/host_call.hpp"
#include "task_catalogue.h"

namespace {
struct VarrowTag {};

// The count comes from a fresh instance of the keyed class, so the answer is
// the very n_features the entry point's table would use for that key.
int feature_length(const char* feature_name) {
  for (const FeatureKey& row : feature_keys())
    if (std::strcmp(row.key, feature_name) == 0) return row.make()->n_features;
  throw std::out_of_range(std::string("varrowFeatureLength(): unknown feature key \"") + feature_name + "\"");
}

using VarrowError = suite::last_error<VarrowTag>;

constexpr const char* set_call = "VarrowFeatureSetChecked()";
constexpr const char* set_length_call = "varrowFeatureSetLength()";

void require_request_list(const VarrowFeatureRequest* requests, int32_t request_count, const char* caller) {
  suite::require(request_count >= 0, (std::string(caller) + ": request_count must not be negative").c_str());
  suite::require(requests != nullptr || request_count == 0,
                 (std::string(caller) + ": requests must not be null").c_str());
}

}  // namespace

extern "C" {

void VarrowFeatures(const int32_t* pixels, int32_t height, int32_t width, const char* feature_name,
                    const char* transform1_name, const char* transform2_name, double* out_values,
                    int is_color) {
  suite::throwing_export([&] {
    compute_features(pixels, height, width, feature_name, transform1_name, transform2_name, out_values,
                     is_color);
  });
}

int VarrowFeaturesChecked(const int32_t* pixels, int32_t height, int32_t width, const char* feature_name,
                          const char* transform1_name, const char* transform2_name, double* out_values,
                          int is_color) {
  return suite::guarded_call<VarrowTag>([&] {
    suite::require(feature_name && transform1_name && transform2_name,
                   "VarrowFeaturesChecked(): feature and transform names must not be null");
    suite::require(out_values != nullptr, "VarrowFeaturesChecked(): out_values must not be null");
    suite::require_pixel_count_below_2_32(
        height, width,
        "VarrowFeaturesChecked(): height and width must be non-negative and "
        "height * width below 2^32");
    suite::require(pixels != nullptr || std::int64_t{height} * width == 0,
                   "VarrowFeaturesChecked(): pixels must not be null");
    compute_features(pixels, height, width, feature_name, transform1_name, transform2_name, out_values,
                     is_color);
  });
}

int VarrowFeatureSetChecked(const int32_t* pixels, int32_t height, int32_t width,
                            const VarrowFeatureRequest* requests, int32_t request_count, double* out_values,
                            int is_color, int* request_statuses) {
  FeatureSetOutcome outcome;
  const int status = suite::guarded_call<VarrowTag>([&] {
    require_request_list(requests, request_count, set_call);
    suite::require(out_values != nullptr || request_count == 0,
                   "VarrowFeatureSetChecked(): out_values must not be null");
    suite::require_pixel_count_below_2_32(
        height, width,
        "VarrowFeatureSetChecked(): height and width must be non-negative and "
        "height * width below 2^32");
    suite::require(pixels != nullptr || std::int64_t{height} * width == 0,
                   "VarrowFeatureSetChecked(): pixels must not be null");
    outcome =
        compute_feature_set(pixels, height, width, is_color, requests,
                            static_cast<std::size_t>(request_count), out_values, request_statuses, set_call);
  });
  if (status != suite::status_ok) return status;
  if (outcome.status != suite::status_ok) VarrowError::set(outcome.message);
  return outcome.status;
}

int64_t varrowFeatureSetLength(const VarrowFeatureRequest* requests, int32_t request_count) {
  std::size_t length = 0;
  const int status = suite::guarded_call<VarrowTag>([&] {
    require_request_list(requests, request_count, set_length_call);
    length = feature_set_length(requests, static_cast<std::size_t>(request_count), set_length_call);
  });
  return status == suite::status_ok ? static_cast<int64_t>(length) : -status;
}

int varrowFeatureLength(const char* feature_name) {
  int length = 0;
  const int status = suite::guarded_call<VarrowTag>([&] {
    suite::require(feature_name != nullptr, "varrowFeatureLength(): feature_name must not be null");
    length = feature_length(feature_name);
  });
  return status == suite::status_ok ? length : -status;
}

const char* varrowLastError(void) { return VarrowError::get(); }

}  // extern "C"
