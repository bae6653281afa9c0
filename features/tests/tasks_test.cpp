/*
 * Checks how computation tasks are enrolled and looked up, what they print, and how the Empty
 * transform duplicates an image. The registry tests read process-wide state: one ordered list of
 * tasks and two maps by name, which are already filled when the tests start. One test enrols a
 * duplicate that stays in the list for the rest of the process, so the test that compares the
 * list's length with the map sizes has to run before it. The last tests pass small host images
 * through the transform and look at the sharing and copying of pixel planes.
 */
#include "Tasks.h"

#include <gtest/gtest.h>

#include <string>

#include "EmptyTransform.h"
#include "cmatrix.h"
#include "statistics/GiniCoefficient.h"
#include "task_catalogue.h"
#include "test_images.h"

namespace {

TEST(Registry, LoadTimeEnrolmentFollowsCatalogueOrder) {
  const auto& tasks = all_tasks();
  ASSERT_FALSE(tasks.empty());
  // Families come first, transforms last, and "Empty" is never enrolled.
  bool seen_transform = false;
  for (const ComputationTask* t : tasks) {
    // The flag stays set after the first transform, so a feature family found later in the list
    // fails with its name.
    if (t->type == ImageTransformTask) seen_transform = true;
    if (seen_transform) {
      EXPECT_EQ(t->type, ImageTransformTask) << t->name;
    }
    EXPECT_NE(t->name, "Empty");
  }
  // The maps hold one entry per name while the list holds each enrolled task, so the sums agree
  // only while no name occurs twice.
  EXPECT_EQ(algorithm_registry().size() + transform_registry().size(), tasks.size());
  EXPECT_EQ(algorithm_registry().count("Gini Coefficient"), 1u);
  EXPECT_EQ(transform_registry().count("Fourier"), 1u);
  EXPECT_EQ(transform_registry().count("Empty"), 0u);
  EXPECT_EQ(algorithm_registry().size(), feature_keys().size());
  // The key table has one row more than the map, 7 against 6, because the Empty transform can be
  // asked for by key without being enrolled.
  EXPECT_EQ(transform_registry().size() + 1, transform_keys().size());
}

TEST(Registry, TwentyTwoTasksInLoadOrder) {
  const char* const names[] = {"Chebyshev-Fourier Coefficients",
                               "Chebyshev Coefficients",
                               "Zernike Coefficients",
                               "Haralick Textures",
                               "Multiscale Histograms",
                               "Tamura Textures",
                               "Comb Moments",
                               "Radon Coefficients",
                               "Fractal Features",
                               "Pixel Intensity Statistics",
                               "Edge Features",
                               "Otsu Object Features",
                               "Inverse-Otsu Object Features",
                               "Gabor Textures",
                               "Gini Coefficient",
                               "Color Histogram",
                               "Fourier",
                               "Chebyshev",
                               "Wavelet",
                               "Edge",
                               "Color",
                               "Hue"};
  // Runs parallel to the first 16 names; the six transforms after them have no feature count.
  const int counts[] = {32, 32, 72, 28, 24, 6, 48, 12, 20, 5, 28, 34, 34, 7, 1, 20};
  const auto& tasks = all_tasks();
  // A lower bound, because tasks enrolled at run time are appended behind the 22 that are checked
  // here.
  ASSERT_GE(tasks.size(), 22u);
  for (std::size_t i = 0; i < 22; ++i) {
    EXPECT_EQ(tasks[i]->name, names[i]) << "position " << i;
    if (i < 16) {
      ASSERT_EQ(tasks[i]->type, FeatureAlgorithmTask) << names[i];
      // The cast is valid only because the assertion above ends the test for a task of another
      // type.
      EXPECT_EQ(static_cast<const FeatureAlgorithm*>(tasks[i])->n_features, counts[i]) << names[i];
    }
  }
  EXPECT_EQ(algorithm_registry().size(), 16u);
  EXPECT_EQ(transform_registry().size(), 6u);
}

TEST(EntryTables, EveryKeyWritesItsFamilysCount) {
  // The rows stand in the order of feature_keys(), and a key may differ from the enrolled name:
  // "Object Features" here is "Otsu Object Features" in the registry.
  const std::pair<const char*, int> rows[] = {
      {"Chebyshev Coefficients", 32},  {"Chebichev Fourier Transform", 32},
      {"Comb Four Moments", 48},       {"Gabor Textures", 7},
      {"Haralick Texture", 28},        {"Multi Scale Histogram", 24},
      {"Radon Transform", 12},         {"Tamura Texture", 6},
      {"Zernike Coefficients", 72},    {"Pixel Intensity Statistics", 5},
      {"Color Histogram", 20},         {"Fractal Features", 20},
      {"Edge Features", 28},           {"Object Features", 34},
      {"Inverse Object Features", 34}, {"Gini Coefficient", 1}};
  const auto& keys = feature_keys();
  ASSERT_EQ(keys.size(), 16u);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_STREQ(keys[i].key, rows[i].first);
    EXPECT_EQ(keys[i].make()->n_features, rows[i].second) << rows[i].first;
  }
  const char* const transforms[] = {"Fourier Transform", "Chebyshev Transform", "Wavelet Transform",
                                    "Edge Transform",    "Color Transform",     "Hue Transform",
                                    "Empty Transform"};
  ASSERT_EQ(transform_keys().size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_STREQ(transform_keys()[i].key, transforms[i]);
}

TEST(Registry, FirstTaskOfANameKeepsItsSlot) {
  static GiniCoefficient second;  // enrolled tasks live for the process
  const FeatureAlgorithm* first = algorithm_registry().at("Gini Coefficient");
  const std::size_t before = all_tasks().size();
  // Enrolment succeeds although the name is taken: the list grows by one, while the map keeps
  // pointing to the first task.
  EXPECT_TRUE(enroll_task(&second));
  EXPECT_EQ(algorithm_registry().at("Gini Coefficient"), first);
  EXPECT_EQ(all_tasks().size(), before + 1);
}

TEST(Tasks, PrintInfoLines) {
  testing::internal::CaptureStdout();
  GiniCoefficient().print_info();
  EmptyTransform().print_info();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Feature Algorithm Task 'Gini Coefficient' (1 features) \nImage Transform Task 'Empty'\n");
}

TEST(Tasks, DiagnosticsFollowVerbosity) {
  ImageMatrix in, out1, out2;
  make_grey(in, 1, 1, {1});
  testing::internal::CaptureStdout();
  EmptyTransform().execute(in, out1);
  GiniCoefficient().calculate(out1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  verbosity = 4;
  testing::internal::CaptureStdout();
  EmptyTransform().execute(in, out2);
  GiniCoefficient().calculate(out2);
  // Reset before the check, since verbosity is global and later tests would otherwise print
  // diagnostics.
  verbosity = 0;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Empty transform.\ncalculating Gini Coefficient\n");
}

TEST(EmptyTransform, SealedDuplicateOfColourImage) {
  ImageMatrix in;
  const std::int32_t rgb[] = {255, 0, 0, 0, 0, 255};
  load_host_pixels(in, rgb, 1, 2, 1);
  ImageMatrix out;
  EmptyTransform().execute(in, out);
  EXPECT_FALSE(out._is_pix_writeable);
  EXPECT_EQ(out.plane_mode, PLANES_HSV);
  EXPECT_EQ(out.hsv_plane(0, 1).hue, 160);
  EXPECT_EQ(out.grey_plane(0, 1), 0);
  EXPECT_EQ(out.pixel_stats.count, in.pixel_stats.count);
}

// The duplicate shares the planes until one side is written; each writer
// then works on a copy of its own and the other side keeps its pixels.
TEST(EmptyTransform, SharedPlanesAreCopiedByTheirFirstWriter) {
  ImageMatrix in;
  const std::int32_t rgb[] = {255, 0, 0, 0, 0, 255};
  load_host_pixels(in, rgb, 1, 2, 1);
  ImageMatrix out;
  EmptyTransform().execute(in, out);
  // Equal addresses prove that the planes are shared, which equal pixel values alone would not.
  EXPECT_EQ(out.hsv_plane.data(), in.hsv_plane.data());
  EXPECT_EQ(out.grey_plane.data(), in.grey_plane.data());

  // Here the source is the writer, so it must move to a copy and leave the duplicate with the old
  // pixels.
  in.writable_hsv()(0, 1).hue = 7;
  in.writable_grey()(0, 0) = 5;
  EXPECT_EQ(out.hsv_plane(0, 1).hue, 160);
  EXPECT_EQ(out.grey_plane(0, 0), 0);

  ImageMatrix grey_in, grey_out;
  const std::int32_t grey[] = {1, 2, 3, 4};
  load_host_pixels(grey_in, grey, 2, 2, 0);
  EmptyTransform().execute(grey_in, grey_out);
  EXPECT_EQ(grey_out.pixel_stats.count, 4u);
  grey_out.allocate(2, 2);  // same shape: the shared buffer is kept until written
  // The copy must carry the old pixels over: from {1, 2, 3, 4} the duplicate keeps 3 at (1, 0),
  // and the source keeps 4 at (1, 1).
  grey_out.writable_grey()(1, 1) = 9;
  EXPECT_EQ(grey_in.grey_plane(1, 1), 4);
  EXPECT_EQ(grey_out.grey_plane(1, 0), 3);
  // Calling allocate on the duplicate must not reset the statistics of the source.
  EXPECT_EQ(grey_in.pixel_stats.count, 4u);
}

}  // namespace
