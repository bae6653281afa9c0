// Where the tasks are listed: the load-time enrolment order and the keys of
// the entry point's per-call name tables.
#pragma once

#include <memory>
#include <vector>

#include "Tasks.h"

struct FeatureKey {
  const char* key;
  std::unique_ptr<FeatureAlgorithm> (*make)();
};

struct TransformKey {
  const char* key;
  std::unique_ptr<ImageTransform> (*make)();
};

// Rows of the entry point's tables, in the order they are filled.
const std::vector<FeatureKey>& feature_keys();
const std::vector<TransformKey>& transform_keys();
