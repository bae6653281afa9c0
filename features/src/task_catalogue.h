// Where the tasks are listed: the load-time enrolment order and the keys of
// the entry point's per-call name tables.
#pragma once

#include <map>
#include <memory>
#include <string>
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

// The entry point's per-call tables: key -> a new instance of its task.
template <class Task>
using NameTable = std::map<std::string, std::unique_ptr<Task>>;

struct TaskTables {
  NameTable<FeatureAlgorithm> features;
  NameTable<ImageTransform> transforms;
};

// Both tables, filled in the order of their rows.
TaskTables task_tables();

// The task of a key, or null for a key that is not in the table.
template <class Task>
const Task* find_task(const NameTable<Task>& table, const char* key) {
  const auto it = table.find(key);
  return it == table.end() ? nullptr : it->second.get();
}
