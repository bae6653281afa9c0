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
    if (t->type == ImageTransformTask) seen_transform = true;
    if (seen_transform) {
      EXPECT_EQ(t->type, ImageTransformTask) << t->name;
    }
    EXPECT_NE(t->name, "Empty");
  }
  EXPECT_EQ(algorithm_registry().size() + transform_registry().size(), tasks.size());
  EXPECT_EQ(algorithm_registry().count("Gini Coefficient"), 1u);
  EXPECT_EQ(transform_registry().count("Fourier"), 1u);
  EXPECT_EQ(transform_registry().count("Empty"), 0u);
  EXPECT_EQ(algorithm_registry().size(), feature_keys().size());
  EXPECT_EQ(transform_registry().size() + 1, transform_keys().size());
}

TEST(Registry, FirstTaskOfANameKeepsItsSlot) {
  static GiniCoefficient second;  // enrolled tasks live for the process
  const FeatureAlgorithm* first = algorithm_registry().at("Gini Coefficient");
  const std::size_t before = all_tasks().size();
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

}  // namespace
