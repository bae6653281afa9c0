// The work behind the set export: many (family, transform 1, transform 2)
// requests on one image, with the import and every distinct transform node
// done once, callable from C++ directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VarrowLib.h"
#include "task_catalogue.h"

// The number of doubles the requests write together. A null key raises
// suite::invalid_input and an unknown one std::out_of_range, both with a
// message that starts with `caller` and names the request (and the key).
std::size_t feature_set_length(const VarrowFeatureRequest* requests, std::size_t count, const char* caller);

// How a set ended: the status of its first failed request in request order
// (0 when none failed) and a message that names that request.
struct FeatureSetOutcome {
  int status = 0;
  char message[512] = {};
};

// Writes the values of every request one after another, in request order,
// each exactly as compute_features writes that request alone. A request
// whose own computation fails (out of memory in its transforms or its
// family, say) gets NaN in its values and its status in request_statuses
// (when not null; 0 for the others), and the others are still computed.
// Keys are checked as feature_set_length checks them, before any work and
// with the same exceptions; then nothing has been written.
FeatureSetOutcome compute_feature_set(const std::int32_t* pixels, std::int32_t height, std::int32_t width,
                                      int is_color, const VarrowFeatureRequest* requests, std::size_t count,
                                      double* out_values, int* request_statuses, const char* caller);

// The same with the caller's tables (tests add tasks of their own to them).
FeatureSetOutcome compute_feature_set(const TaskTables& tables, const std::int32_t* pixels,
                                      std::int32_t height, std::int32_t width, int is_color,
                                      const VarrowFeatureRequest* requests, std::size_t count,
                                      double* out_values, int* request_statuses, const char* caller);
