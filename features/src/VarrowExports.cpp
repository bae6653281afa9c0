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
// Selects the error record: guarded_call and VarrowError must use the same tag, or varrowLastError
// would read a different record from the one the calls write.
struct VarrowTag {};

// The count comes from a fresh instance of the keyed class, so the answer is
// the very n_features the entry point's table would use for that key.
int feature_length(const char* feature_name) {
  // A linear search by exact, case-sensitive match; feature_name must not be null, since strcmp
  // reads it.
  for (const FeatureKey& row : feature_keys())
    if (std::strcmp(row.key, feature_name) == 0) return row.make()->n_features;
  throw std::out_of_range(std::string("varrowFeatureLength: unknown feature key \"") + feature_name + "\"");
}

using VarrowError = suite::last_error<VarrowTag>;

// Each name goes both to the argument checks and to the function that does the work, so the two
// report under the same call name.
constexpr const char* set_call = "VarrowFeatureSetChecked";
constexpr const char* set_length_call = "varrowFeatureSetLength";

void require_request_list(const suite::arguments_of& arguments, const VarrowFeatureRequest* requests,
                          int32_t request_count) {
  // Has to come before the callers cast the count to size_t, where -1 would turn into a huge
  // length. An empty list may come with a null requests pointer.
  arguments.require(request_count >= 0, "request_count must not be negative");
  if (request_count != 0) arguments.require_pointer(requests, "requests");
}

void require_image(const suite::arguments_of& arguments, const int32_t* pixels, int32_t height,
                   int32_t width) {
  arguments.require_image(pixels, "pixels", height, width, "height and width");
}

}  // namespace

extern "C" {

// Makes no argument checks of its own and returns no status, unlike the Checked variant below.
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
    const suite::arguments_of arguments("VarrowFeaturesChecked");
    arguments.require_pointer(feature_name, "feature_name");
    arguments.require_pointer(transform1_name, "transform1_name");
    arguments.require_pointer(transform2_name, "transform2_name");
    arguments.require_pointer(out_values, "out_values");
    require_image(arguments, pixels, height, width);
    // Runs after the pointer checks because it is handed the three names, and before
    // compute_features, so an unknown key is reported before any computation starts.
    require_known_keys("VarrowFeaturesChecked", feature_name, transform1_name, transform2_name);
    compute_features(pixels, height, width, feature_name, transform1_name, transform2_name, out_values,
                     is_color);
  });
}

int VarrowFeatureSetChecked(const int32_t* pixels, int32_t height, int32_t width,
                            const VarrowFeatureRequest* requests, int32_t request_count, double* out_values,
                            int is_color, int* request_statuses) {
  // Declared outside the lambda because it is read after guarded_call returns.
  FeatureSetOutcome outcome;
  const int status = suite::guarded_call<VarrowTag>([&] {
    const suite::arguments_of arguments(set_call);
    require_request_list(arguments, requests, request_count);
    if (request_count != 0) arguments.require_pointer(out_values, "out_values");
    require_image(arguments, pixels, height, width);
    outcome =
        compute_feature_set(pixels, height, width, is_color, requests,
                            static_cast<std::size_t>(request_count), out_values, request_statuses, set_call);
  });
  // Two levels of failure: status covers a call that was stopped, for example by a bad argument,
  // and then outcome holds no result. Otherwise outcome.status tells how the set itself went, and
  // its message must be stored here because guarded_call has ended with status_ok.
  if (status != suite::status_ok) return status;
  if (outcome.status != suite::status_ok) VarrowError::set(outcome.message);
  return outcome.status;
}

int64_t varrowFeatureSetLength(const VarrowFeatureRequest* requests, int32_t request_count) {
  std::size_t length = 0;
  const int status = suite::guarded_call<VarrowTag>([&] {
    require_request_list(suite::arguments_of(set_length_call), requests, request_count);
    length = feature_set_length(requests, static_cast<std::size_t>(request_count), set_length_call);
  });
  // Length and failure share one return value: a failure comes back as the negated status, so a
  // status of 3 would be returned as -3, and an empty list is not an error by the check above.
  return status == suite::status_ok ? static_cast<int64_t>(length) : -status;
}

int varrowFeatureLength(const char* feature_name) {
  int length = 0;
  const int status = suite::guarded_call<VarrowTag>([&] {
    // The null check must precede feature_length, which compares the name at once; an unknown key
    // throws there and leaves length unused.
    suite::arguments_of("varrowFeatureLength").require_pointer(feature_name, "feature_name");
    length = feature_length(feature_name);
  });
  return status == suite::status_ok ? length : -status;
}

const char* varrowLastError(void) { return VarrowError::get(); }

}  // extern "C"
