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

// The binary image and then, labelled in place, the label image: 0 for the
// background, first_label + i for object i. A frame of background around
// the image puts every neighbour of an image pixel inside the array.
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

// 8-connected objects, numbered in the order in which a raster scan meets
// them, each filled breadth-first from the pixel where it is met. The queue
// holds pixels found but not yet visited; its visited front is dropped once
// it is the larger part, so it stays near the size of the widest front.
std::uint32_t label_objects(LabelPlane& b) {
  const auto s = static_cast<std::ptrdiff_t>(b.stride);
  // Left, right, up, down, up-left, up-right, down-left, down-right.
  const std::array<std::ptrdiff_t, 8> neighbours = {-1, 1, -s, s, -s - 1, -s + 1, s - 1, s + 1};
  constexpr std::size_t worth_dropping = 4096;
  std::uint32_t* p = b.pixels.data();
  std::vector<std::size_t> queue;
  std::uint32_t next = first_label;
  for (std::uint32_t r = 0; r < b.height; ++r) {
    for (std::uint32_t c = 0; c < b.width; ++c) {
      const std::size_t start = b.at(r, c);
      if (p[start] != unlabelled) continue;
      p[start] = next;
      queue.assign(1, start);
      for (std::size_t head = 0; head < queue.size();) {
        const std::size_t i = queue[head++];
        for (const std::ptrdiff_t o : neighbours) {
          const std::size_t j = i + static_cast<std::size_t>(o);
          if (p[j] == unlabelled) {
            p[j] = next;
            queue.push_back(j);
          }
        }
        if (head >= worth_dropping && 2 * head >= queue.size()) {
          queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
          head = 0;
        }
      }
      ++next;
    }
  }
  return next - first_label;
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
// taking its terms in raster order, as a scan per object would. The sums of
// the object being scanned stay in locals while its run of pixels lasts.
ObjectSums object_area_centroids(const LabelPlane& labels, std::uint32_t n_objects) {
  ObjectSums sums;
  sums.objects.resize(n_objects);
  CoordinateSums foreground, held;
  std::uint32_t held_label = background;
  const std::uint32_t* p = labels.pixels.data();
  for (std::uint32_t r = 0; r < labels.height; ++r) {
    const std::uint32_t* row = p + labels.at(r, 0);
    const double y = static_cast<double>(r) + 1;
    for (std::uint32_t c = 0; c < labels.width; ++c) {
      const std::uint32_t label = row[c];
      if (label == background) continue;
      if (label != held_label) {
        if (held_label != background) sums.objects[held_label - first_label] = held;
        held = sums.objects[label - first_label];
        held_label = label;
      }
      const double x = static_cast<double>(c) + 1;
      foreground.add(x, y);
      held.add(x, y);
    }
  }
  if (held_label != background) sums.objects[held_label - first_label] = held;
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

// Ascending order of 64-bit keys by a least-significant-digit radix sort;
// digits on which all keys agree cost one counting pass.
void sort_keys(std::vector<std::uint64_t>& keys) {
  constexpr unsigned digit_bits = 11;
  constexpr std::size_t buckets = std::size_t{1} << digit_bits;
  constexpr std::size_t small = 256;  // below this a comparison sort is quicker
  if (keys.size() < small) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  std::vector<std::uint64_t> scratch(keys.size());
  std::vector<std::size_t> count(buckets);
  for (unsigned shift = 0; shift < 64; shift += digit_bits) {
    std::fill(count.begin(), count.end(), 0);
    for (const std::uint64_t key : keys) ++count[(key >> shift) & (buckets - 1)];
    if (count[(keys[0] >> shift) & (buckets - 1)] == keys.size()) continue;
    std::size_t position = 0;
    for (std::size_t& c : count) position += std::exchange(c, position);
    for (const std::uint64_t key : keys) scratch[count[(key >> shift) & (buckets - 1)]++] = key;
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

ObjectStatistics object_statistics(const ImageMatrix& src) {
  LabelPlane labels = otsu_binarize(src);
  ObjectStatistics o;
  o.count = label_objects(labels);
  o.euler = euler_number(labels);
  const ObjectSums sums = object_area_centroids(labels, o.count);
  o.centroid_x = sums.foreground.mean_x();
  o.centroid_y = sums.foreground.mean_y();

  std::vector<std::uint32_t> areas(o.count);
  std::vector<double> distances(o.count);
  for (std::uint32_t i = 0; i < o.count; ++i) {
    const CoordinateSums& object = sums.objects[i];
    areas[i] = static_cast<std::uint32_t>(object.count);
    const double dx = object.mean_x() - o.centroid_x, dy = object.mean_y() - o.centroid_y;
    distances[i] = std::sqrt(dx * dx + dy * dy);
  }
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
