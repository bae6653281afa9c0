/*
 * Keeps the process-wide task registries and the base behaviour that transforms and feature
 * families share. enroll_task appends a task to one list, then calls its virtual register_task,
 * which files it by name in the map for its kind. The list and maps hold raw pointers and nothing
 * here deletes the tasks, so a task must outlive its last lookup. The containers have no lock, so
 * enrolment must be over before other threads read them.
 */
#include "Tasks.h"

#include <array>
#include <cstdio>
#include <iostream>

#include "suite/host_call.hpp"

int verbosity = 0;

namespace {

// Indexed by the TaskType value, so the order must follow the enum: 1 gives "Image Transform
// Task".
const std::array<std::string, 3> type_labels = {"Unknown Task", "Image Transform Task",
                                                "Feature Algorithm Task"};

// Created on first use, so that enrolment from any static initialiser finds them.
std::vector<ComputationTask*>& tasks_in_enrolment_order() {
  static std::vector<ComputationTask*> tasks;
  return tasks;
}

std::map<std::string, FeatureAlgorithm*>& algorithms() {
  static std::map<std::string, FeatureAlgorithm*> registry;
  return registry;
}

std::map<std::string, ImageTransform*>& transforms() {
  static std::map<std::string, ImageTransform*> registry;
  return registry;
}

}  // namespace

const std::string& ComputationTask::type_label() const {
  SUITE_ASSERT(type == ImageTransformTask || type == FeatureAlgorithmTask,
               "Attempt to get out of range TaskType label");
  return type_labels[type];
}

void ComputationTask::print_info() const { std::cout << type_label() << " '" << name << "'" << std::endl; }

bool FeatureAlgorithm::register_task() const {
  // emplace keeps the first task of a name.
  algorithms().emplace(name, const_cast<FeatureAlgorithm*>(this));
  return true;
}

void FeatureAlgorithm::print_info() const {
  std::cout << type_label() << " '" << name << "' (" << n_features << " features) " << std::endl;
}

std::vector<double> FeatureAlgorithm::calculate(const ImageMatrix&) const { return {}; }

std::vector<double> FeatureAlgorithm::start_calculation() const {
  if (verbosity > 3) std::cout << "calculating " << name << std::endl;
  return std::vector<double>(static_cast<std::size_t>(n_features), 0.0);
}

bool ImageTransform::register_task() const {
  transforms().emplace(name, const_cast<ImageTransform*>(this));
  return true;
}

void ImageTransform::announce() const {
  if (verbosity > 3) std::cout << "Performing transform " << name << std::endl;
}

bool enroll_task(ComputationTask* task) {
  if (verbosity > 4)
    std::cout << "Registering " << task->type_label() << " '" << task->name << "'" << std::endl;
  // A task whose name is already taken still stays in this list, while its map keeps the earlier
  // one; both register_task versions here return true either way.
  tasks_in_enrolment_order().push_back(task);
  return task->register_task();
}

const std::vector<ComputationTask*>& all_tasks() { return tasks_in_enrolment_order(); }
const std::map<std::string, FeatureAlgorithm*>& algorithm_registry() { return algorithms(); }
const std::map<std::string, ImageTransform*>& transform_registry() { return transforms(); }
