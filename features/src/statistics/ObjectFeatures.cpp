// Reference in the tests: features/tests/object_features_test.cpp, literal_object_features (docs/design.md).
#include "ObjectFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "cmatrix.h"

namespace {

constexpr std::uint32_t histogram_bins = 10;
constexpr std::uint32_t background = 0;
constexpr std::uint32_t unlabelled = 1;   // foreground not yet labelled
constexpr std::uint32_t first_label = 2;  // cannot be mistaken for unlabelled foreground

// The binary image and then, labelled in place, the provisional labels
// (first_label on) of the foreground. A frame of background around the
// image puts every neighbour of an image pixel inside the array.
struct LabelPlane {
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;
  std::vector<std::uint32_t> pixels;

  std::size_t at(std::uint32_t r, std::uint32_t c) const { return (std::size_t{r} + 1) * stride + c + 1; }
};

// Foreground is what lies strictly above Otsu's threshold.
LabelPlane otsu_binarize(const ImageMatrix& src) {
  LabelPlane b;
  b.width = src.width;
  b.height = src.height;
  b.stride = std::size_t{b.width} + 2;
  b.pixels.assign((std::size_t{b.height} + 2) * b.stride, background);
  if (b.width == 0 || b.height == 0) return b;
  const double threshold = src.otsu_threshold();
  for (std::uint32_t r = 0; r < b.height; ++r) {
    const double* row = src.grey_plane.data() + std::size_t{r} * b.width;
    std::uint32_t* out = b.pixels.data() + b.at(r, 0);
    for (std::uint32_t c = 0; c < b.width; ++c) out[c] = row[c] > threshold ? unlabelled : background;
  }
  return b;
}

// Provisional labels that a raster scan gives out, merged into sets where
// they meet. A set's smallest label is the one given at its first pixel in
// raster order, so numbering the sets by their smallest label numbers the
// objects in the order in which a raster scan meets them.
class LabelSets {
 public:
  std::uint32_t make() {
    const auto label = static_cast<std::uint32_t>(parent_.size());
    parent_.push_back(label);
    return label;
  }
  void unite(std::uint32_t a, std::uint32_t b) {
    a = root(a);
    b = root(b);
    // The smaller label stays the root.
    if (a < b) {
      parent_[b] = a;
    } else {
      parent_[a] = b;
    }
  }
  // Replaces every label by the 0-based number of its set; returns the
  // number of sets. Parents are smaller than their children, so one
  // ascending pass resolves every label in place: a label's parent already
  // holds the number of its set when the label is reached.
  std::uint32_t number_sets() {
    std::uint32_t sets = 0;
    for (std::size_t label = 0; label < parent_.size(); ++label) {
      const std::uint32_t parent = parent_[label];
      parent_[label] = parent == label ? sets++ : parent_[parent];
    }
    return sets;
  }
  std::uint32_t set_of(std::uint32_t label) const { return parent_[label]; }

 private:
  std::uint32_t root(std::uint32_t label) {
    while (parent_[label] != label) {
      parent_[label] = parent_[parent_[label]];
      label = parent_[label];
    }
    return label;
  }
  std::vector<std::uint32_t> parent_;  // parent_[l] <= l
};

// 8-connected objects, numbered in the order in which a raster scan meets
// them, as a breadth-first fill from each newly met pixel would number
// them; one scan, no recursion and no queue. A pixel takes the label of a
// foreground neighbour already scanned (up, else up-right, else up-left,
// else left); up-right and a left-hand neighbour are not adjacent to each
// other, so their labels are merged. The plane keeps the provisional
// labels, first_label on; the sets map them to objects.
std::uint32_t label_objects(LabelPlane& b, LabelSets& sets) {
  for (std::uint32_t r = 0; r < b.height; ++r) {
    std::uint32_t* row = b.pixels.data() + b.at(r, 0);
    const std::uint32_t* up = row - b.stride;
    for (std::ptrdiff_t c = 0; c < b.width; ++c) {
      std::uint32_t& label = row[c];
      if (label == background) continue;
      const std::uint32_t n = up[c], ne = up[c + 1], nw = up[c - 1], w = row[c - 1];
      if (n != background) {
        label = n;
      } else if (ne != background) {
        label = ne;
        if (nw != background) {
          sets.unite(ne - first_label, nw - first_label);
        } else if (w != background) {
          sets.unite(ne - first_label, w - first_label);
        }
      } else if (nw != background) {
        label = nw;
      } else if (w != background) {
        label = w;
      } else {
        label = sets.make() + first_label;
      }
    }
  }
  return sets.number_sets();
}

// A pixel count and the sums of the 1-based coordinates x = column + 1 and
// y = row + 1 over the pixels counted.
struct CoordinateSums {
  std::uint64_t count = 0;
  double x = 0, y = 0;

  void add(double column, double row) {
    ++count;
    x += column;
    y += row;
  }
  double mean_x() const { return count ? x / static_cast<double>(count) : 0.0; }
  double mean_y() const { return count ? y / static_cast<double>(count) : 0.0; }
};

struct ObjectSums {
  CoordinateSums foreground;
  std::vector<CoordinateSums> objects;
};

// One raster pass for the whole foreground and for every object, each sum
// taking its terms in raster order, as a scan of the label image per object
// would. The sums of the object being scanned stay in locals while its run
// of pixels lasts.
ObjectSums object_area_centroids(const LabelPlane& labels, const LabelSets& sets, std::uint32_t n_objects) {
  constexpr std::uint32_t none = ~std::uint32_t{0};
  ObjectSums sums;
  sums.objects.resize(n_objects);
  CoordinateSums foreground, held;
  std::uint32_t held_object = none;
  const std::uint32_t* p = labels.pixels.data();
  for (std::uint32_t r = 0; r < labels.height; ++r) {
    const std::uint32_t* row = p + labels.at(r, 0);
    const double y = static_cast<double>(r) + 1;
    for (std::uint32_t c = 0; c < labels.width; ++c) {
      if (row[c] == background) continue;
      const std::uint32_t object = sets.set_of(row[c] - first_label);
      if (object != held_object) {
        if (held_object != none) sums.objects[held_object] = held;
        held = sums.objects[object];
        held_object = object;
      }
      const double x = static_cast<double>(c) + 1;
      foreground.add(x, y);
      held.add(x, y);
    }
  }
  if (held_object != none) sums.objects[held_object] = held;
  sums.foreground = foreground;
  return sums;
}

// (Q1 - Q3) / 4 over the 2 x 2 windows inside the image, Q1 counting the
// windows with exactly one pixel set (patterns 8, 4, 2, 1) and Q3 those with
// exactly three (7, 11, 13, 14); diagonal pairs count for nothing.
int euler_number(const LabelPlane& labels) {
  std::uint64_t q1 = 0, q3 = 0;
  const std::uint32_t* p = labels.pixels.data();
  for (std::uint32_t i = 1; i < labels.height; ++i) {
    const std::uint32_t* top = p + labels.at(i - 1, 0);
    const std::uint32_t* bottom = p + labels.at(i, 0);
    unsigned left = (top[0] != 0) + (bottom[0] != 0);
    for (std::uint32_t j = 1; j < labels.width; ++j) {
      const unsigned right = (top[j] != 0) + (bottom[j] != 0);
      q1 += left + right == 1;
      q3 += left + right == 3;
      left = right;
    }
  }
  return static_cast<int>((static_cast<std::int64_t>(q1) - static_cast<std::int64_t>(q3)) / 4);
}

// Ascending order of 64-bit keys by a least-significant-digit radix sort.
// One pass counts every digit; a digit on which all keys agree (the high
// digits of areas, say) costs nothing more.
void sort_keys(std::vector<std::uint64_t>& keys) {
  constexpr unsigned digit_bits = 11;
  constexpr unsigned digits = (64 + digit_bits - 1) / digit_bits;
  constexpr std::size_t buckets = std::size_t{1} << digit_bits;
  constexpr std::size_t small = 256;  // below this a comparison sort is quicker
  if (keys.size() < small) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  if (std::is_sorted(keys.begin(), keys.end())) return;
  const auto digit = [](std::uint64_t key, unsigned d) { return (key >> (d * digit_bits)) & (buckets - 1); };
  std::vector<std::array<std::size_t, buckets>> count(digits);
  for (const std::uint64_t key : keys)
    for (unsigned d = 0; d < digits; ++d) ++count[d][digit(key, d)];
  std::vector<std::uint64_t> scratch(keys.size());
  for (unsigned d = 0; d < digits; ++d) {
    if (count[d][digit(keys[0], d)] == keys.size()) continue;
    std::size_t position = 0;
    for (std::size_t& c : count[d]) position += std::exchange(c, position);
    for (const std::uint64_t key : keys) scratch[count[d][digit(key, d)]++] = key;
    keys.swap(scratch);
  }
}

void sort_areas(std::vector<std::uint32_t>& areas) {
  std::vector<std::uint64_t> keys(areas.begin(), areas.end());
  sort_keys(keys);
  std::copy(keys.begin(), keys.end(), areas.begin());
}

// Non-negative doubles (distances) order as their bit patterns do.
void sort_distances(std::vector<double>& distances) {
  std::vector<std::uint64_t> keys(distances.size());
  std::memcpy(keys.data(), distances.data(), distances.size() * sizeof(double));
  sort_keys(keys);
  std::memcpy(distances.data(), keys.data(), distances.size() * sizeof(double));
}

struct Spread {
  std::array<double, histogram_bins> histogram{};
  double largest = 0, mean = 0, median = 0, smallest = 0, variance = 0;
};

double variance_of(double sum_of_squares, std::size_t n) {
  return n < 2 ? sum_of_squares : sum_of_squares / static_cast<double>(n - 1);
}

// Areas are counted only when they differ; the bin is an integer quotient,
// in 64 bits since (a - smallest) * 10 need not fit in 32. With no object
// everything stays 0.
Spread area_spread(std::vector<std::uint32_t> areas) {
  Spread s;
  const std::size_t n = areas.size();
  if (n == 0) return s;
  sort_areas(areas);
  const std::uint64_t smallest = areas.front(), largest = areas.back();
  std::uint64_t sum = 0;
  for (const std::uint32_t a : areas) sum += a;
  s.smallest = static_cast<double>(smallest);
  s.largest = static_cast<double>(largest);
  s.mean = static_cast<double>(sum) / static_cast<double>(n);
  s.median = areas[n / 2];
  double S = 0;
  if (largest != smallest) {
    for (const std::uint32_t a : areas) {
      const std::uint64_t bin = (a - smallest) * histogram_bins / (largest - smallest);
      s.histogram[std::min<std::uint64_t>(bin, histogram_bins - 1)] += 1;
      const double deviation = a - s.mean;
      S += deviation * deviation;
    }
  }
  s.variance = variance_of(S, n);
  return s;
}

// Distances are always counted, all into bin 0 when they are equal. Sums
// run in ascending order.
Spread distance_spread(std::vector<double> distances) {
  Spread s;
  const std::size_t n = distances.size();
  if (n == 0) return s;
  sort_distances(distances);
  s.smallest = distances.front();
  s.largest = distances.back();
  double sum = 0;
  for (const double d : distances) sum += d;
  s.mean = sum / static_cast<double>(n);
  s.median = distances[n / 2];
  const double range = s.largest - s.smallest;
  const double scale = range > 0 ? histogram_bins / range : 0;
  double S = 0;
  for (const double d : distances) {
    const auto bin = static_cast<std::uint32_t>(std::floor((d - s.smallest) * scale));
    s.histogram[std::min(bin, histogram_bins - 1)] += 1;
    const double deviation = d - s.mean;
    S += deviation * deviation;
  }
  s.variance = variance_of(S, n);
  return s;
}

struct ObjectStatistics {
  Spread area, distance;
  double centroid_x = 0, centroid_y = 0;
  std::uint32_t count = 0;
  int euler = 0;
};

// The objects of the binarised image with their sums, its Euler number and
// the foreground centroid; the label image is released on return.
ObjectSums labelled_objects(const ImageMatrix& src, ObjectStatistics& o) {
  LabelPlane labels = otsu_binarize(src);
  LabelSets sets;
  o.count = label_objects(labels, sets);
  o.euler = euler_number(labels);
  ObjectSums sums = object_area_centroids(labels, sets, o.count);
  o.centroid_x = sums.foreground.mean_x();
  o.centroid_y = sums.foreground.mean_y();
  return sums;
}

// The areas and the distances of the object centroids from the foreground
// centroid, in label order.
void areas_and_distances(const ImageMatrix& src, ObjectStatistics& o, std::vector<std::uint32_t>& areas,
                         std::vector<double>& distances) {
  const ObjectSums sums = labelled_objects(src, o);
  areas.resize(o.count);
  distances.resize(o.count);
  for (std::uint32_t i = 0; i < o.count; ++i) {
    const CoordinateSums& object = sums.objects[i];
    areas[i] = static_cast<std::uint32_t>(object.count);
    const double dx = object.mean_x() - o.centroid_x, dy = object.mean_y() - o.centroid_y;
    distances[i] = std::sqrt(dx * dx + dy * dy);
  }
}

ObjectStatistics object_statistics(const ImageMatrix& src) {
  ObjectStatistics o;
  std::vector<std::uint32_t> areas;
  std::vector<double> distances;
  areas_and_distances(src, o, areas, distances);
  o.area = area_spread(std::move(areas));
  o.distance = distance_spread(std::move(distances));
  return o;
}

}  // namespace

std::vector<double> ObjectFeatures::calculate(const ImageMatrix& image) const {
  std::vector<double> result = start_calculation();
  const ObjectStatistics o = object_statistics(image);
  auto out = std::copy(o.area.histogram.begin(), o.area.histogram.end(), result.begin());
  *out++ = o.area.largest;
  *out++ = o.area.mean;
  *out++ = o.area.median;
  *out++ = o.area.smallest;
  *out++ = o.area.variance;
  *out++ = o.centroid_x;
  *out++ = o.centroid_y;
  *out++ = o.count;
  out = std::copy(o.distance.histogram.begin(), o.distance.histogram.end(), out);
  *out++ = o.distance.largest;
  *out++ = o.distance.mean;
  *out++ = o.distance.median;
  *out++ = o.distance.smallest;
  *out++ = o.distance.variance;
  *out++ = o.euler;
  return result;
}
