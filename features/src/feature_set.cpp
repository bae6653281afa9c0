// Reference in the tests: features/tests/feature_set_test.cpp.
#include "feature_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cmatrix.h"
#include "feature_entry.h"
#include "suite/host_call.hpp"
#include "task_catalogue.h"

namespace {

// The status and message of a step that failed; every request below the
// step shares them.
struct StepOutcome {
  // A node that is never reached keeps status_ok here; its requests learn of the failure through
  // the plan's failures_, which points at the outcome of the step above that broke.
  int status = suite::status_ok;
  char message[256] = {};
  bool failed() const { return status != suite::status_ok; }
};

// Runs step, recording how it ends; true when it succeeded.
template <class Step>
bool succeeded(StepOutcome& outcome, Step&& step) {
  // The text goes into a fixed buffer, so recording a failure such as exhausted memory needs no
  // string of its own. snprintf cuts it to 255 characters and the terminator.
  outcome.status = suite::status_of(std::forward<Step>(step), [&outcome](const char* text) noexcept {
    std::snprintf(outcome.message, sizeof outcome.message, "%s", text);
  });
  return !outcome.failed();
}

// A family on one chain node, for every request that names it there.
struct FamilyStep {
  const FeatureAlgorithm* family;
  // Indices into the request list. A triple that is requested twice puts both indices here, so it
  // is calculated once and copied twice.
  std::vector<std::size_t> requests;
  StepOutcome outcome;
};

// A second transform of the output of a first one, and the families on its output.
struct SecondStep {
  const ImageTransform* transform;
  std::vector<FamilyStep> families;
  StepOutcome outcome;
};

// A first transform of the imported image, and the chains that start with it.
struct FirstStep {
  const ImageTransform* transform;
  std::vector<SecondStep> seconds;
  StepOutcome outcome;
};

// The step of a task among steps, appended in order of first appearance.
template <class Step, class Task>
Step& step_of(std::vector<Step>& steps, const Task* task, const Task* Step::*task_of) {
  // Tasks are compared by address, so requests share a node when their keys resolve to the same
  // object.
  for (Step& step : steps)
    if (step.*task_of == task) return step;
  // The braces rely on the member order common to the three step types: task, children (or request
  // indices), outcome. The returned reference holds only until the next append to the same vector.
  steps.push_back({task, {}, {}});
  return steps.back();
}

[[noreturn]] void unknown_key(const char* caller, const char* kind, const char* key, std::size_t request) {
  throw std::out_of_range(std::string(caller) + ": unknown " + kind + " key \"" + key + "\" in request " +
                          std::to_string(request));
}

// The family and the two transforms a request names, each checked.
struct ResolvedRequest {
  const FeatureAlgorithm* family;
  const ImageTransform* first;
  const ImageTransform* second;
};

ResolvedRequest resolve(const TaskTables& tables, const VarrowFeatureRequest& request, std::size_t index,
                        const char* caller) {
  // Null names are refused before the lookups, which take the names as keys. The index in the
  // message counts from 0.
  if (!request.feature_name || !request.transform1_name || !request.transform2_name)
    throw suite::invalid_input(std::string(caller) + ": request " + std::to_string(index) +
                               " has a null feature or transform name");
  const ResolvedRequest r{find_task(tables.features, request.feature_name),
                          find_task(tables.transforms, request.transform1_name),
                          find_task(tables.transforms, request.transform2_name)};
  if (!r.family) unknown_key(caller, "feature", request.feature_name, index);
  if (!r.first) unknown_key(caller, "transform", request.transform1_name, index);
  if (!r.second) unknown_key(caller, "transform", request.transform2_name, index);
  return r;
}

bool any_family_reads_statistics(const SecondStep& second) {
  return std::any_of(second.families.begin(), second.families.end(),
                     [](const FamilyStep& f) { return f.family->reads_input_statistics(); });
}

// Whether the statistics of a step's input are read.
bool statistics_read(const SecondStep& second) {
  // The need is worked out backwards: what the families read of this transform's output decides,
  // together with the transform itself, what is read of its input.
  return input_statistics_read(*second.transform, any_family_reads_statistics(second));
}

// Whether the statistics of a first transform's result are read.
bool output_statistics_read(const FirstStep& first) {
  return std::any_of(first.seconds.begin(), first.seconds.end(),
                     [](const SecondStep& s) { return statistics_read(s); });
}

bool statistics_read(const FirstStep& first) {
  return input_statistics_read(*first.transform, output_statistics_read(first));
}

// execute, or for the input's last reader execute_consuming, which may take
// over its planes.
void apply(const ImageTransform& transform, ImageMatrix& in, ImageMatrix& out, bool last_reader) {
  // After the consuming call the input's planes may be gone, so the caller must pass true only
  // when no later step reads that image.
  if (last_reader) {
    transform.execute_consuming(in, out);
  } else {
    transform.execute(in, out);
  }
}

// A tree of shared steps: the constructor builds it from the requests, run walks it depth first.
// Requests (A, T, U), (B, T, U), (A, T, V) give one first step T, two second steps U and V, and
// three family steps, so T runs once instead of three times. failures_ points at outcomes inside
// the tree and at import_, so the tree must not grow and the plan must not be copied or moved once
// computing starts.
class FeatureSetPlan {
 public:
  // Every key is looked up here, before anything is computed.
  FeatureSetPlan(const TaskTables& tables, const VarrowFeatureRequest* requests, std::size_t count,
                 const char* caller)
      : requests_(requests, requests + count) {
    offsets_.reserve(count);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const ResolvedRequest r = resolve(tables, requests[i], i, caller);
      // Both references stay valid through the iteration, because each following line appends only
      // to a vector one level further down.
      FirstStep& first = step_of(firsts_, r.first, &FirstStep::transform);
      SecondStep& second = step_of(first.seconds, r.second, &SecondStep::transform);
      step_of(second.families, r.family, &FamilyStep::family).requests.push_back(i);
      // Each request owns one slice of the output, repeated ones too: families of 4, 7 and 4
      // values start at 0, 4 and 11.
      offsets_.push_back(offset);
      offset += static_cast<std::size_t>(r.family->n_features);
      lengths_.push_back(static_cast<std::size_t>(r.family->n_features));
    }
    failures_.assign(count, nullptr);
  }

  // Outcomes and failures_ are not cleared here, so a plan serves a single run. Without requests
  // the image is not even imported.
  FeatureSetOutcome run(const std::int32_t* pixels, std::int32_t height, std::int32_t width, int is_color,
                        double* out, int* statuses) {
    if (!requests_.empty()) compute(pixels, height, width, is_color, out);
    return outcome(statuses);
  }

 private:
  void compute(const std::int32_t* pixels, std::int32_t height, std::int32_t width, int is_color,
               double* out) {
    const bool import_statistics =
        std::any_of(firsts_.begin(), firsts_.end(), [](const FirstStep& f) { return statistics_read(f); });
    // Held in an optional so that it can be released before the end of the function.
    std::optional<ImageMatrix> input(std::in_place);
    if (!succeeded(import_,
                   [&] { load_host_pixels(*input, pixels, height, width, is_color, import_statistics); })) {
      for (FirstStep& first : firsts_) fail(first, import_, out);
      return;
    }
    for (std::size_t i = 0; i < firsts_.size(); ++i) {
      FirstStep& first = firsts_[i];
      // Steps run in order of first appearance, so the last one in the vector is the input's last
      // reader.
      const bool last = i + 1 == firsts_.size();
      std::optional<ImageMatrix> stage1(std::in_place);
      const bool done = succeeded(first.outcome, [&] {
        apply(*first.transform, *input, *stage1, last);
        // Counted once here for every chain that reads them.
        if (output_statistics_read(first)) stage1->current_stats();
      });
      // Released whether or not the step succeeded, and before the second transforms allocate
      // their images.
      if (last) input.reset();
      if (!done) {
        fail(first, first.outcome, out);
        continue;
      }
      compute_seconds(first, stage1, out);
    }
  }

  // Takes the optional itself, not the image, to free it after its last reader. The constructor
  // gives every first step at least one second step, so that point is reached.
  void compute_seconds(FirstStep& first, std::optional<ImageMatrix>& stage1, double* out) {
    for (std::size_t i = 0; i < first.seconds.size(); ++i) {
      SecondStep& second = first.seconds[i];
      const bool last = i + 1 == first.seconds.size();
      ImageMatrix stage2;
      const bool done = succeeded(second.outcome, [&] {
        apply(*second.transform, *stage1, stage2, last);
        // Counted once for all the families that read them.
        if (any_family_reads_statistics(second)) stage2.current_stats();
      });
      // The families read only stage2, so stage1 need not stay in memory while they calculate.
      if (last) stage1.reset();
      if (!done) {
        fail(second, second.outcome, out);
        continue;
      }
      for (FamilyStep& family : second.families) compute_family(family, stage2, out);
    }
  }

  void compute_family(FamilyStep& step, const ImageMatrix& image, double* out) {
    // Values are collected here first, so a family that fails halfway leaves no partial results in
    // the output.
    std::vector<double> values;
    const auto n = static_cast<std::size_t>(step.family->n_features);
    if (!succeeded(step.outcome, [&] {
          values = step.family->calculate(image);
          // The copy below goes by the vector's size; a longer one would run into the next
          // request's slice.
          SUITE_ASSERT(values.size() == n,
                       "a feature family returned another number of values than it declares");
        })) {
      fail(step, step.outcome, out);
      return;
    }
    for (std::size_t r : step.requests) std::copy(values.begin(), values.end(), out + offsets_[r]);
  }

  void fail(const FamilyStep& step, const StepOutcome& cause, double* out) {
    for (std::size_t r : step.requests) {
      // Only the address is kept, so cause must be an outcome stored in the plan, not a temporary.
      failures_[r] = &cause;
      std::fill_n(out + offsets_[r], lengths_[r], std::numeric_limits<double>::quiet_NaN());
    }
  }
  void fail(const SecondStep& step, const StepOutcome& cause, double* out) {
    for (const FamilyStep& family : step.families) fail(family, cause, out);
  }
  void fail(const FirstStep& step, const StepOutcome& cause, double* out) {
    for (const SecondStep& second : step.seconds) fail(second, cause, out);
  }

  // Goes through the requests in their own order, not the order of computation. With transforms T,
  // S, T the third request is computed before the second, yet if both fail the second is reported.
  FeatureSetOutcome outcome(int* statuses) const {
    FeatureSetOutcome result;
    std::size_t failed = 0, first_failed = 0;
    for (std::size_t r = 0; r < failures_.size(); ++r) {
      const int status = failures_[r] ? failures_[r]->status : suite::status_ok;
      if (statuses) statuses[r] = status;
      // The count rises only on a failure, and the comparison holds only for the first one.
      if (status != suite::status_ok && failed++ == 0) first_failed = r;
    }
    if (failed == 0) return result;
    // The plan copied the request records, not the names they point to, so the caller's strings
    // must last until here.
    const VarrowFeatureRequest& q = requests_[first_failed];
    result.status = failures_[first_failed]->status;
    std::snprintf(result.message, sizeof result.message, "request %llu (\"%s\", \"%s\", \"%s\"): %s%s",
                  static_cast<unsigned long long>(first_failed), q.feature_name, q.transform1_name,
                  q.transform2_name, failures_[first_failed]->message,
                  failed > 1 ? " (and further requests failed)" : "");
    return result;
  }

  std::vector<VarrowFeatureRequest> requests_;
  std::vector<FirstStep> firsts_;
  std::vector<std::size_t> offsets_;
  std::vector<std::size_t> lengths_;
  StepOutcome import_;
  // One entry per request, null while it has not failed; the pointers own nothing.
  std::vector<const StepOutcome*> failures_;
};

}  // namespace

// Repeated requests count each time, matching the slices the plan lays out. No requests give 0.
std::size_t feature_set_length(const VarrowFeatureRequest* requests, std::size_t count, const char* caller) {
  const TaskTables tables = task_tables();
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i)
    length += static_cast<std::size_t>(resolve(tables, requests[i], i, caller).family->n_features);
  return length;
}

FeatureSetOutcome compute_feature_set(const TaskTables& tables, const std::int32_t* pixels,
                                      std::int32_t height, std::int32_t width, int is_color,
                                      const VarrowFeatureRequest* requests, std::size_t count,
                                      double* out_values, int* request_statuses, const char* caller) {
  // Bad keys throw here, before the output is touched. The outcome is returned by value, so
  // nothing in it refers to the plan, which ends with this call.
  FeatureSetPlan plan(tables, requests, count, caller);
  return plan.run(pixels, height, width, is_color, out_values, request_statuses);
}

FeatureSetOutcome compute_feature_set(const std::int32_t* pixels, std::int32_t height, std::int32_t width,
                                      int is_color, const VarrowFeatureRequest* requests, std::size_t count,
                                      double* out_values, int* request_statuses, const char* caller) {
  // The temporary tables live until the whole call has returned.
  return compute_feature_set(task_tables(), pixels, height, width, is_color, requests, count, out_values,
                             request_statuses, caller);
}
