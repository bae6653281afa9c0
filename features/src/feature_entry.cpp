#include "feature_entry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmatrix.h"
#include "suite/host_call.hpp"
#include "task_catalogue.h"

namespace {

// Hosts match on this exact message.
template <class Task>
const Task& look_up(const NameTable<Task>& table, const char* key) {
  auto it = table.find(key);
  if (it == table.end()) throw std::out_of_range("invalid map<K, T> key");
  return *it->second;
}

// Whether anything on the chain reads the imported image's statistics, so
// that the import counts them as it writes the plane (its cheapest moment);
// otherwise they are left to be counted on demand. Unknown keys read nothing:
// their lookup fails the call.
bool import_statistics_read(const TaskTables& tables, const char* feature_name, const char* transform1_name,
                            const char* transform2_name) {
  const FeatureAlgorithm* family = find_task(tables.features, feature_name);
  const ImageTransform* first = find_task(tables.transforms, transform1_name);
  const ImageTransform* second = find_task(tables.transforms, transform2_name);
  if (!family || !first || !second) return false;
  return input_statistics_read(*first, input_statistics_read(*second, family->reads_input_statistics()));
}

template <class Row>
bool is_key_of(const std::vector<Row>& rows, const char* key) {
  return std::any_of(rows.begin(), rows.end(),
                     [key](const Row& row) { return std::strcmp(row.key, key) == 0; });
}

void require_known_key(bool known, const char* caller, const char* kind, const char* key) {
  if (!known) throw std::out_of_range(std::string(caller) + ": unknown " + kind + " key \"" + key + "\"");
}

}  // namespace

void require_known_keys(const char* caller, const char* feature_name, const char* transform1_name,
                        const char* transform2_name) {
  require_known_key(is_key_of(feature_keys(), feature_name), caller, "feature", feature_name);
  require_known_key(is_key_of(transform_keys(), transform1_name), caller, "transform", transform1_name);
  require_known_key(is_key_of(transform_keys(), transform2_name), caller, "transform", transform2_name);
}

void load_host_pixels(ImageMatrix& image, const std::int32_t* pixels, std::int32_t height, std::int32_t width,
                      int is_color, bool with_statistics) {
  const bool colour = (is_color & 0xff) != 0;
  // A negative size is an impossible size: refused as the allocation it would need.
  if (height < 0 || width < 0) suite::throw_bad_allocation();
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  image.bits = 8;
  image.plane_mode = colour ? PLANES_HSV : PLANES_GREY;
  image.allocate(w, h);
  pixDataMat& grey = image.writable_grey();
  const auto n = static_cast<std::size_t>(grey.size());
  if (!colour) {
    double* p = grey.data();
    if (!with_statistics) {
      for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<double>(pixels[i]);
      return;
    }
    // Pushed into a local record: stores to the plane could alias the
    // member, which would keep its fields in memory through the loop.
    RunningStats stats;
    for (std::size_t i = 0; i < n; ++i) p[i] = stats.push(static_cast<double>(pixels[i]));
    image.pixel_stats = stats;
    return;
  }
  HsvPlane& hsv = image.writable_hsv();
  const auto low_byte = [](std::int32_t v) { return static_cast<std::uint8_t>(v & 0xff); };
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t* rgb = pixels + 3 * i;
    hsv.data()[i] = rgb_to_hsv(low_byte(rgb[0]), low_byte(rgb[1]), low_byte(rgb[2]));
  }
}

void compute_features(const std::int32_t* pixels, std::int32_t height, std::int32_t width,
                      const char* feature_name, const char* transform1_name, const char* transform2_name,
                      double* out_values, int is_color) {
  const TaskTables tables = task_tables();
  const NameTable<FeatureAlgorithm>& features = tables.features;
  const NameTable<ImageTransform>& transforms = tables.transforms;
  ImageMatrix input, stage1, stage2;
  load_host_pixels(input, pixels, height, width, is_color,
                   import_statistics_read(tables, feature_name, transform1_name, transform2_name));
  look_up(transforms, transform1_name).execute_consuming(input, stage1);
  look_up(transforms, transform2_name).execute(stage1, stage2);
  const std::vector<double> values = look_up(features, feature_name).calculate(stage2);
  std::copy(values.begin(), values.end(), out_values);
}
