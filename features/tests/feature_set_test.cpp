// The set call against separate entry-point calls of the same requests, bit
// for bit, and its handling of unknown keys and of requests that fail.
#include "feature_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "EmptyTransform.h"
#include "bit_exact.h"
#include "feature_entry.h"
#include "suite/host_call.hpp"
#include "suite_test/varrow_keys.h"
#include "suite_test/varrow_photograph.h"
#include "task_catalogue.h"
#include "test_images.h"

namespace {

// Name passed to the set functions; it becomes the prefix of their exception messages, as the
// unknown-key test checks.
constexpr const char* kCaller = "feature_set_test";

// An image as the host passes it: one value per pixel for grey, three for colour. The 19 x 27
// colour noise thus holds 19 * 27 * 3 = 1539 values.
struct HostImage {
  std::string what;
  std::int32_t rows, cols;
  std::vector<std::int32_t> pixels;
  int is_color;
};

// Grey and colour, square and not, odd and even, noise and photograph.
std::vector<HostImage> test_images() {
  const HostPhotograph crop = photograph().crop(200, 180, 61, 48);
  const HostPhotograph wide = photograph().crop(40, 300, 110, 130);
  const auto noise = [](std::int32_t rows, std::int32_t cols, int samples, std::uint32_t seed) {
    return suite_test::noise_values(std::size_t(rows) * std::size_t(cols) * std::size_t(samples), seed, 256);
  };
  return {
      {"grey photograph 61 x 48", crop.rows, crop.cols, crop.grey, 0},
      {"colour photograph 61 x 48", crop.rows, crop.cols, crop.rgb, 1},
      {"colour photograph 110 x 130", wide.rows, wide.cols, wide.rgb, 1},
      {"grey noise 32 x 32", 32, 32, noise(32, 32, 1, 11), 0},
      {"colour noise 19 x 27", 19, 27, noise(19, 27, 3, 12), 1},
      {"grey 3 x 2", 3, 2, {5, 1, 4, 4, 0, 9}, 0},
  };
}

template <class Families>
std::vector<VarrowFeatureRequest> after_every_chain(const Families& families) {
  // The family varies fastest, so requests with the same chain are neighbours in the list. With 7
  // transform keys and 16 families this makes 7 * 7 * 16 = 784 requests.
  std::vector<VarrowFeatureRequest> requests;
  for (const char* t1 : kVarrowTransformKeys)
    for (const char* t2 : kVarrowTransformKeys)
      for (const char* family : families) requests.push_back({family, t1, t2});
  return requests;
}

std::vector<VarrowFeatureRequest> every_family_after_every_chain() {
  return after_every_chain(kVarrowFeatureKeys);
}

std::vector<double> separate_call(const HostImage& image, const VarrowFeatureRequest& r) {
  // The length of a one-request set is the number of values the family writes, which sizes the
  // buffer for the entry point.
  const std::size_t n = feature_set_length(&r, 1, kCaller);
  std::vector<double> values(n);
  compute_features(image.pixels.data(), image.rows, image.cols, r.feature_name, r.transform1_name,
                   r.transform2_name, values.data(), image.is_color);
  return values;
}

// The set's values of every request against the request's separate call.
void expect_set_matches_separate_calls(const HostImage& image,
                                       const std::vector<VarrowFeatureRequest>& requests) {
  const std::size_t total = feature_set_length(requests.data(), requests.size(), kCaller);
  // The values and statuses start at -1, so that a status the call leaves unset cannot pass for
  // the success value 0.
  std::vector<double> set(total, -1.0);
  std::vector<int> statuses(requests.size(), -1);
  const FeatureSetOutcome outcome =
      compute_feature_set(image.pixels.data(), image.rows, image.cols, image.is_color, requests.data(),
                          requests.size(), set.data(), statuses.data(), kCaller);
  // Ends only this helper, not the calling test, which goes on with its next image.
  ASSERT_EQ(outcome.status, 0) << image.what << ": " << outcome.message;
  // Values lie back to back in request order without gaps, so each request starts where the
  // previous one ended. After the loop the offset must equal the announced total.
  std::size_t offset = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const VarrowFeatureRequest& r = requests[i];
    const std::string what = image.what + ", request " + std::to_string(i) + " " + r.feature_name +
                             " after " + r.transform1_name + ", " + r.transform2_name;
    EXPECT_EQ(statuses[i], 0) << what;
    const std::vector<double> alone = separate_call(image, r);
    const std::vector<double> together(set.begin() + std::ptrdiff_t(offset),
                                       set.begin() + std::ptrdiff_t(offset + alone.size()));
    expect_same_values(together, alone, what);
    offset += alone.size();
  }
  EXPECT_EQ(offset, total);
}

TEST(FeatureSet, EveryFamilyAfterEveryChainIsBitIdenticalToSeparateCalls) {
  const std::vector<VarrowFeatureRequest> requests = every_family_after_every_chain();
  // Guards the coverage: a key list that lost or gained an entry fails here instead of silently
  // changing what is compared.
  ASSERT_EQ(requests.size(), 16u * 49u);
  for (const HostImage& image : test_images()) expect_set_matches_separate_calls(image, requests);
  // Above 300 x 300 pixels the Chebyshev-Fourier family reduces the image
  // first, and the transforms work in batches: a few cheap families there.
  const char* const cheap[] = {"Chebichev Fourier Transform", "Pixel Intensity Statistics",
                               "Gini Coefficient"};
  // Both sides exceed 300. Three families after 49 chains make 147 requests.
  const HostPhotograph large = photograph().crop(0, 0, 301, 310);
  expect_set_matches_separate_calls({"grey photograph 301 x 310", large.rows, large.cols, large.grey, 0},
                                    after_every_chain(cheap));
}

TEST(FeatureSet, ShuffledAndRepeatedRequestsKeepTheirValues) {
  const std::vector<VarrowFeatureRequest> all = every_family_after_every_chain();
  // The fixed seed makes the list repeat from run to run. The standard leaves the algorithms of
  // the distribution and of shuffle open, so another standard library may draw a different list.
  std::mt19937 random(2027);
  std::vector<VarrowFeatureRequest> requests;
  std::uniform_int_distribution<std::size_t> pick(0, all.size() - 1);
  for (int i = 0; i < 60; ++i) requests.push_back(all[pick(random)]);
  // Copies the requests at the even positions 0 to 38. With the 60 drawn ones and the last push
  // the list has 81 entries.
  for (int i = 0; i < 20; ++i) requests.push_back(requests[std::size_t(i) * 2]);  // repeats
  requests.push_back(requests.back());                                            // and next to each other
  // After the shuffle, requests that share a chain are scattered, so the values must be put back
  // at the place of their request and not in the order of computation.
  std::shuffle(requests.begin(), requests.end(), random);
  for (const HostImage& image : test_images()) expect_set_matches_separate_calls(image, requests);
}

struct KeyCase {
  VarrowFeatureRequest bad;
  const char* named;  // what the message quotes
};

// Keys are matched exactly, including case, so "empty transform" is unknown. The bad request comes
// second, after a valid one, which shows that all keys are checked before the first request is
// computed.
TEST(FeatureSet, AnUnknownKeyFailsBeforeAnythingIsWritten) {
  const KeyCase cases[] = {
      {{"Haralick Textures", "Empty Transform", "Empty Transform"}, "feature key \"Haralick Textures\""},
      {{"Gini Coefficient", "empty transform", "Empty Transform"}, "transform key \"empty transform\""},
      {{"Gini Coefficient", "Fourier Transform", "Nope"}, "transform key \"Nope\""},
  };
  const std::int32_t pixels[] = {1, 2, 3, 4};
  for (const KeyCase& c : cases) {
    const std::vector<VarrowFeatureRequest> requests = {
        {"Pixel Intensity Statistics", "Empty Transform", "Empty Transform"}, c.bad};
    // Room for the 5 + 1 values of the two requests and two more; a value written before the
    // exception would replace a -7.
    std::vector<double> out(8, -7.0);
    std::vector<int> statuses(2, -7);
    try {
      compute_feature_set(pixels, 2, 2, 0, requests.data(), requests.size(), out.data(), statuses.data(),
                          kCaller);
      // Reached only if the call returned normally. An exception of another type is not caught
      // here and fails the test by itself.
      ADD_FAILURE() << "no exception for " << c.named;
    } catch (const std::out_of_range& e) {
      // Requests are counted from 0 in the message, so the second one is "request 1".
      EXPECT_EQ(std::string(e.what()), std::string(kCaller) + ": unknown " + c.named + " in request 1");
    }
    EXPECT_EQ(out, std::vector<double>(8, -7.0)) << c.named;
    EXPECT_EQ(statuses, std::vector<int>(2, -7)) << c.named;
    // The length call looks up the same keys and must reject them too, so a caller that sizes its
    // buffer first gets the exception there.
    EXPECT_THROW(feature_set_length(requests.data(), requests.size(), kCaller), std::out_of_range);
  }
}

// Test tasks: a family and a transform that fail, and a transform that
// counts how often it runs.
class FailingFamily : public FeatureAlgorithm {
 public:
  // Declares three values, so each request for this family takes three places in the output
  // although calculate never returns any.
  FailingFamily() : FeatureAlgorithm("Failing", 3) {}
  std::vector<double> calculate(const ImageMatrix&) const override { throw std::bad_alloc(); }
};

// Throws a different exception type than FailingFamily, so that the statuses of the two kinds of
// failure can be told apart.
class FailingTransform : public ImageTransform {
 public:
  FailingTransform() : ImageTransform("Failing") {}
  void execute(const ImageMatrix&, ImageMatrix&) const override {
    throw suite::internal_error("the test transform fails");
  }
};

class CountingTransform : public EmptyTransform {
 public:
  // The counter belongs to the test and must outlive the table that owns this object. Being a
  // reference, it can be incremented from the const execute.
  explicit CountingTransform(int& runs) : runs_(runs) {}
  void execute(const ImageMatrix& in, ImageMatrix& out) const override {
    ++runs_;
    EmptyTransform::execute(in, out);
  }

 private:
  int& runs_;
};

// Records how many values of its image had been counted when it was called.
class StatisticsProbe : public FeatureAlgorithm {
 public:
  // The flag is what the probe reports through reads_input_statistics; calculate notes the count
  // it finds in either case, so a wrong decision by the caller becomes visible.
  StatisticsProbe(bool reads, std::vector<std::uint64_t>& seen)
      : FeatureAlgorithm("Probe", 1), reads_(reads), seen_(seen) {}
  bool reads_input_statistics() const override { return reads_; }
  std::vector<double> calculate(const ImageMatrix& image) const override {
    seen_.push_back(image.pixel_stats.count);
    // One value, matching the length 1 given to the base class.
    return {0.0};
  }

 private:
  bool reads_;
  std::vector<std::uint64_t>& seen_;
};

TEST(FeatureSet, StatisticsAreCountedBeforeTheFamiliesThatReadThemAndOnlyThen) {
  // Declared before the tables, so it is destroyed after the probes that refer to it.
  std::vector<std::uint64_t> seen;
  TaskTables tables = task_tables();
  tables.features.emplace("Reader", std::make_unique<StatisticsProbe>(true, seen));
  tables.features.emplace("Non-reader", std::make_unique<StatisticsProbe>(false, seen));
  // Six pixels in 2 rows of 3, so counted statistics hold 6 values unless the transforms change
  // the size.
  const std::int32_t pixels[] = {1, 2, 3, 4, 5, 6};
  struct Case {
    VarrowFeatureRequest request;
    std::uint64_t counted;
  };
  const Case cases[] = {
      {{"Non-reader", "Empty Transform", "Empty Transform"}, 0},  // not by the import
      {{"Reader", "Empty Transform", "Empty Transform"}, 6},
      {{"Non-reader", "Edge Transform", "Empty Transform"}, 0},  // nor by a transform
      {{"Reader", "Edge Transform", "Empty Transform"}, 6},
      {{"Reader", "Fourier Transform", "Wavelet Transform"}, 10 * 12},  // 2 x 3 decomposed
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the comparison with a one-element vector also proves that the
    // probe was called exactly once.
    seen.clear();
    double out[1];
    ASSERT_EQ(compute_feature_set(tables, pixels, 2, 3, 0, &c.request, 1, out, nullptr, kCaller).status, 0);
    EXPECT_EQ(seen, std::vector<std::uint64_t>{c.counted})
        << c.request.feature_name << " after " << c.request.transform1_name;
  }
}

TEST(FeatureSet, AFailingRequestGetsNaNAndItsStatusWhileTheOthersAreComputed) {
  TaskTables tables = task_tables();
  tables.features.emplace("Failing Family", std::make_unique<FailingFamily>());
  tables.transforms.emplace("Failing Transform", std::make_unique<FailingTransform>());
  // Copied by value: test_images returns a temporary vector, and a reference to its element would
  // dangle after this line.
  const HostImage image = test_images()[0];
  const std::vector<VarrowFeatureRequest> requests = {
      {"Gini Coefficient", "Fourier Transform", "Empty Transform"},
      {"Failing Family", "Fourier Transform", "Empty Transform"},
      {"Pixel Intensity Statistics", "Failing Transform", "Empty Transform"},
      {"Gini Coefficient", "Fourier Transform", "Failing Transform"},
      {"Pixel Intensity Statistics", "Fourier Transform", "Empty Transform"},
      {"Failing Family", "Wavelet Transform", "Edge Transform"},
  };
  // The lengths of the six requests in order, which place them at offsets 0, 1, 4, 9, 10 and 15.
  // The failing ones keep their places, so later offsets do not move.
  std::vector<double> out(1 + 3 + 5 + 1 + 5 + 3, -7.0);
  std::vector<int> statuses(requests.size(), -7);
  const FeatureSetOutcome outcome =
      compute_feature_set(tables, image.pixels.data(), image.rows, image.cols, 0, requests.data(),
                          requests.size(), out.data(), statuses.data(), kCaller);
  // Requests 0, 1, 3 and 4 share the Fourier transform as first step. The failures of 1 and 3 must
  // not spread to 0 and 4.
  EXPECT_EQ(statuses, (std::vector<int>{0, suite::status_out_of_memory, suite::status_internal_error,
                                        suite::status_internal_error, 0, suite::status_out_of_memory}));
  // The overall status and the message come from the first failing request in list order, request
  // 1; the later failures appear only as the remark at the end of the message.
  EXPECT_EQ(outcome.status, suite::status_out_of_memory);
  EXPECT_STREQ(outcome.message,
               "request 1 (\"Failing Family\", \"Fourier Transform\", \"Empty Transform\"): bad allocation "
               "(and further requests failed)");
  const auto values = [&](std::size_t from, std::size_t n) {
    return std::vector<double>(out.begin() + std::ptrdiff_t(from), out.begin() + std::ptrdiff_t(from + n));
  };
  // Successful requests must have the same values as a call that never met a failure.
  expect_same_values(values(0, 1), separate_call(image, requests[0]), "Gini before the failures");
  expect_same_values(values(10, 5), separate_call(image, requests[4]), "statistics between them");
  // Offset and length of each failed request. Its places must be overwritten with NaN, also when a
  // transform failed and the family could not run.
  for (const auto& [from, n] : {std::pair<std::size_t, std::size_t>{1, 3}, {4, 5}, {9, 1}, {15, 3}})
    for (double v : values(from, n)) EXPECT_TRUE(std::isnan(v)) << "value at " << from;
}

TEST(FeatureSet, EachTransformNodeRunsOnce) {
  int runs = 0;
  TaskTables tables = task_tables();
  tables.transforms.emplace("Counting Transform", std::make_unique<CountingTransform>(runs));
  const std::int32_t pixels[] = {1, 2, 3, 4, 5, 6};
  // Four requests have the counting transform as first step and two have it after the Fourier
  // transform. Computing each request by itself would run it six times; sharing equal beginnings
  // of chains leaves two runs.
  const std::vector<VarrowFeatureRequest> requests = {
      {"Gini Coefficient", "Counting Transform", "Empty Transform"},
      {"Pixel Intensity Statistics", "Counting Transform", "Fourier Transform"},
      {"Fractal Features", "Fourier Transform", "Counting Transform"},
      {"Gini Coefficient", "Counting Transform", "Empty Transform"},
      {"Radon Transform", "Counting Transform", "Fourier Transform"},
      {"Gini Coefficient", "Fourier Transform", "Counting Transform"},
  };
  // The lengths of the families in request order, 40 values in all.
  std::vector<double> out(1 + 5 + 20 + 1 + 12 + 1);
  const FeatureSetOutcome outcome = compute_feature_set(tables, pixels, 2, 3, 0, requests.data(),
                                                        requests.size(), out.data(), nullptr, kCaller);
  EXPECT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_EQ(runs, 2);  // once first, once after "Fourier Transform"

  // No requests, nothing to import: a null image is not read.
  EXPECT_EQ(compute_feature_set(nullptr, 5, 5, 0, nullptr, 0, nullptr, nullptr, kCaller).status, 0);
}

}  // namespace
