// Task classes: every transform and feature family is a named task object,
// enrolled once at library load in process-wide registries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ImageMatrix;

// Diagnostic level; starts at 0 and no export changes it.
extern int verbosity;

enum TaskType : std::int32_t { UnknownTask = 0, ImageTransformTask = 1, FeatureAlgorithmTask = 2 };

class ComputationTask {
 public:
  virtual ~ComputationTask() = default;
  virtual bool register_task() const = 0;
  virtual void print_info() const;
  const std::string& type_label() const;

  std::string name;
  TaskType type = UnknownTask;

 protected:
  ComputationTask(std::string task_name, TaskType task_type) : name(std::move(task_name)), type(task_type) {}
};

class FeatureAlgorithm : public ComputationTask {
 public:
  bool register_task() const override;
  void print_info() const override;
  // Returns exactly n_features values computed from the read-only image.
  virtual std::vector<double> calculate(const ImageMatrix& image) const;
  // True when calculate consults the image's statistics cache. The values
  // never depend on it (an empty cache is filled on demand, in the same
  // order); it tells a caller that runs several families on one image
  // whether counting the statistics once beforehand saves work.
  virtual bool reads_input_statistics() const { return false; }

  std::int32_t n_features = 0;

 protected:
  FeatureAlgorithm(std::string task_name, std::int32_t count)
      : ComputationTask(std::move(task_name), FeatureAlgorithmTask), n_features(count) {}
  // The common start of every calculate: the diagnostic line and n_features zeros.
  std::vector<double> start_calculation() const;
};

class ImageTransform : public ComputationTask {
 public:
  bool register_task() const override;
  virtual void execute(const ImageMatrix& in, ImageMatrix& out) const = 0;
  // False when execute never consults its input's statistics cache, so that
  // a producer of the input may leave the cache empty (it is filled on
  // demand, in the same order, by anyone who asks).
  virtual bool reads_input_statistics() const { return true; }
  // True when out's statistics are in's, in the same order (the image is
  // passed on unchanged), so that in's are wanted exactly when out's are.
  virtual bool passes_statistics_on() const { return false; }
  // execute for an input that nobody reads afterwards, which may therefore
  // give up its planes to out.
  virtual void execute_consuming(ImageMatrix& in, ImageMatrix& out) const { execute(in, out); }

 protected:
  explicit ImageTransform(std::string task_name)
      : ComputationTask(std::move(task_name), ImageTransformTask) {}
  // "Performing transform <name>" at verbosity above 3.
  void announce() const;
};

// Whether the statistics of a transform's input are read: by the transform
// itself or, when it passes them on, by what reads its output.
inline bool input_statistics_read(const ImageTransform& transform, bool output_statistics_read) {
  return transform.reads_input_statistics() || (transform.passes_statistics_on() && output_statistics_read);
}

// Load-time registration of a newly created task.
bool enroll_task(ComputationTask* task);

const std::vector<ComputationTask*>& all_tasks();
const std::map<std::string, FeatureAlgorithm*>& algorithm_registry();
const std::map<std::string, ImageTransform*>& transform_registry();
