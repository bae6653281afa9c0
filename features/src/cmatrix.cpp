// Reference in the tests: features/tests/cmatrix_test.cpp, StatisticsCountedLaterFollowTheWritersOrder.
#include "cmatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#if defined(MADV_HUGEPAGE)
#define HUGE_PAGE_PLANES 1
#endif
#endif

#include "Tasks.h"
#include "suite/host_call.hpp"

namespace {

constexpr std::size_t plane_alignment = 16;

// Plane buffers are 16-byte aligned and zero-filled, so that no result can
// depend on a plane a transform leaves unwritten; a zero size needs no
// buffer. Fresh zero pages are only mapped, not touched, so a plane abandoned
// early (a TIFF whose tags promise far more pixels than it holds) costs only
// the pages written.
//
// Small planes come from the C heap. calloc's blocks are 16-byte aligned on
// the platforms built for; any other block is replaced by one that std::free
// also releases. The Windows C runtime has no such call (std::aligned_alloc is
// missing, _aligned_malloc needs its own free), but its 64-bit heap aligns
// every block to 16 bytes.
void* heap_plane(std::size_t bytes) {
  void* p = std::calloc(bytes, 1);
  if (p && reinterpret_cast<std::uintptr_t>(p) % plane_alignment != 0) {
    std::free(p);
#ifdef _WIN32
    p = nullptr;
#else
    p = std::aligned_alloc(plane_alignment, bytes);
    if (p) std::memset(p, 0, bytes);
#endif
  }
  return p;
}

#ifdef HUGE_PAGE_PLANES
// Planes of a huge page or more are mapped on their own, aligned to huge
// pages and marked for them, where the kernel offers transparent huge pages
// on request. A fresh plane of 512 x 512 then costs one page fault instead of
// 512 (those faults were a third of a first call at that size), and planes
// beyond what the C heap reuses (it maps those afresh for every call) 1/512
// of the faults they cost.
constexpr std::size_t huge_page = std::size_t{2} << 20;

bool huge_pages_on_request() {
  static const bool offered = [] {
    std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (!f) return false;
    char setting[128] = {};
    const bool read = std::fgets(setting, sizeof setting, f) != nullptr;
    std::fclose(f);
    return read && (std::strstr(setting, "[always]") || std::strstr(setting, "[madvise]"));
  }();
  return offered;
}

// The mapping of `bytes` (a multiple of the page size) at a huge-page
// boundary: a larger one trimmed at both ends.
void* huge_page_plane(std::size_t bytes) {
  const std::size_t span = bytes + huge_page;
  void* mapping = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
  if (aligned != start) munmap(mapping, aligned - start);
  if (const std::size_t tail = start + span - (aligned + bytes))
    munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

std::size_t mapped_size(std::size_t bytes) {
  if (bytes < huge_page || !huge_pages_on_request()) return 0;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}
#endif

template <class T>
std::shared_ptr<T> new_plane(std::size_t count) {
  if (count == 0) return nullptr;
  const std::size_t bytes = (count * sizeof(T) + plane_alignment - 1) / plane_alignment * plane_alignment;
#ifdef HUGE_PAGE_PLANES
  if (const std::size_t mapped = mapped_size(bytes)) {
    void* p = huge_page_plane(mapped);
    if (!p) suite::throw_bad_allocation();
    return std::shared_ptr<T>(static_cast<T*>(p), [mapped](T* q) { munmap(q, mapped); });
  }
#endif
  void* p = heap_plane(bytes);
  if (!p) suite::throw_bad_allocation();
  return std::shared_ptr<T>(static_cast<T*>(p), [](T* q) { std::free(q); });
}

void point_grey(pixDataMat& plane, double* data, Eigen::Index rows, Eigen::Index cols) {
  new (&plane) pixDataMat(data, rows, cols);
}

// One output sample of the area-averaging reduction along one axis: the
// source samples its window covers, with fractional weights at both ends.
// pos advances by repeated addition of step, not by multiplication, and
// samples at or beyond the bound are skipped, not replicated.
template <class Add>
void accumulate_window(double& pos, double step, std::uint32_t bound, Add add) {
  const double lo = std::floor(pos);
  const double hi = std::ceil(pos);
  const double left = hi - pos;
  if (left > 0 && lo < bound) add(left, static_cast<std::uint32_t>(lo));
  pos = pos + step;
  const double whole = std::floor(pos);
  for (double k = hi; k < whole; k += 1) {
    if (k < bound) add(1.0, static_cast<std::uint32_t>(k));
  }
  const double right = pos - whole;
  if (right > 0 && whole < bound) add(right, static_cast<std::uint32_t>(whole));
}

struct HsvSum {
  double h = 0, s = 0, v = 0;
  void add(double w, const HSVPixel& p) {
    h += w * p.hue;
    s += w * p.saturation;
    v += w * p.value;
  }
  HSVPixel divided_by(double step) const {
    return {static_cast<std::uint8_t>(h / step), static_cast<std::uint8_t>(s / step),
            static_cast<std::uint8_t>(v / step)};
  }
};

// The median of n values within [lo, hi] from their histogram, when every
// value is a whole number, hi - lo is small and none is -0: then the
// elements at the middle positions of the ascending order are known by
// value, and so is what selecting them would return (positive zeros, equal
// values alike). False, and nothing decided, for any other set of values.
bool whole_number_median(const double* p, std::size_t n, double lo, double hi, double& median) {
  constexpr double largest_range = 65535, largest_whole = 4503599627370496.0;  // 2^52
  if (!(hi - lo <= largest_range) || !(lo >= -largest_whole) || !(hi <= largest_whole) ||
      lo != std::trunc(lo))
    return false;
  const auto base = static_cast<std::int64_t>(lo);
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(hi - lo) + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = p[i];
    if (!(v >= lo && v <= hi)) return false;
    const auto whole = static_cast<std::int64_t>(v);
    if (static_cast<double>(whole) != v || (whole == 0 && std::signbit(v))) return false;
    ++counts[static_cast<std::size_t>(whole - base)];
  }
  // The values at ascending positions n / 2 and, for an even n, n / 2 - 1.
  const std::size_t mid = n / 2;
  const auto value_at = [&](std::size_t position) {
    std::size_t below = 0, k = 0;
    while (below + counts[k] <= position) below += counts[k++];
    return static_cast<double>(base + static_cast<std::int64_t>(k));
  };
  const double upper = value_at(mid);
  median = n % 2 == 1 ? upper : (upper + value_at(mid - 1)) * 0.5;
  return true;
}

}  // namespace

double RunningStats::stddev() const {
  if (count <= 2) return 0.0;
  return std::sqrt(m2 / static_cast<double>(count - 1));
}

HSVPixel rgb_to_hsv(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
  const double hi = std::max(R, std::max(G, B));
  const double lo = std::min(R, std::min(G, B));
  HSVPixel p;
  p.value = static_cast<std::uint8_t>(hi * 240);
  p.saturation = hi != 0 ? static_cast<std::uint8_t>((hi - lo) / hi * 240) : 0;
  if (p.saturation == 0) return p;
  const double d = hi - lo;
  double h;
  if (R == hi) {
    h = (G - B) / d;
  } else if (G == hi) {
    h = (B - R) / d + 2;
  } else {
    h = (R - G) / d + 4;
  }
  h = h * 60;
  if (h >= 360) h = h - 360;
  if (h < 0) h = h + 360;
  p.hue = static_cast<std::uint8_t>(h * 0.6666666666666666);
  return p;
}

ImageMatrix::ImageMatrix() : grey_plane(nullptr, 0, 0) {}

ImageMatrix::~ImageMatrix() {
  if (grey_plane.data() && verbosity > 7)
    std::printf("deallocating grayscale %p\n", static_cast<void*>(grey_plane.data()));
  if (hsv_plane.data() && verbosity > 7)
    std::printf("deallocating color %p\n", static_cast<void*>(hsv_plane.data()));
}

void ImageMatrix::own_grey(std::shared_ptr<double> buffer, Eigen::Index rows, Eigen::Index cols) {
  grey_buffer_ = std::move(buffer);
  point_grey(grey_plane, grey_buffer_.get(), rows, cols);
}

void ImageMatrix::own_hsv(std::shared_ptr<HSVPixel> buffer, Eigen::Index rows, Eigen::Index cols) {
  hsv_buffer_ = std::move(buffer);
  hsv_plane.reset(hsv_buffer_.get(), rows, cols);
}

void ImageMatrix::free_grey() {
  if (grey_plane.data() && verbosity > 7)
    std::printf("deallocating grayscale %p ", static_cast<void*>(grey_plane.data()));
  grey_buffer_.reset();
  point_grey(grey_plane, nullptr, 0, 0);
}

void ImageMatrix::free_hsv() {
  if (hsv_plane.data() && verbosity > 7)
    std::printf("  deallocating color %p\n", static_cast<void*>(hsv_plane.data()));
  hsv_buffer_.reset();
  hsv_plane.reset(nullptr, 0, 0);
}

void ImageMatrix::unshare_grey() {
  if (grey_buffer_.use_count() < 2) return;
  const Eigen::Index rows = grey_plane.rows(), cols = grey_plane.cols();
  auto data = new_plane<double>(static_cast<std::size_t>(rows * cols));
  std::copy_n(grey_plane.data(), rows * cols, data.get());
  own_grey(std::move(data), rows, cols);
}

void ImageMatrix::unshare_hsv() {
  if (hsv_buffer_.use_count() < 2) return;
  const Eigen::Index rows = hsv_plane.rows(), cols = hsv_plane.cols();
  auto data = new_plane<HSVPixel>(static_cast<std::size_t>(rows * cols));
  std::copy_n(hsv_plane.data(), rows * cols, data.get());
  own_hsv(std::move(data), rows, cols);
}

void ImageMatrix::swap_contents(ImageMatrix& other) {
  double* grey = grey_plane.data();
  const Eigen::Index rows = grey_plane.rows(), cols = grey_plane.cols();
  point_grey(grey_plane, other.grey_plane.data(), other.grey_plane.rows(), other.grey_plane.cols());
  point_grey(other.grey_plane, grey, rows, cols);
  std::swap(grey_buffer_, other.grey_buffer_);
  std::swap(hsv_buffer_, other.hsv_buffer_);
  std::swap(hsv_plane, other.hsv_plane);
  std::swap(_is_pix_writeable, other._is_pix_writeable);
  std::swap(source_name, other.source_name);
  std::swap(plane_mode, other.plane_mode);
  std::swap(bits, other.bits);
  std::swap(width, other.width);
  std::swap(height, other.height);
  std::swap(pixel_stats, other.pixel_stats);
  std::swap(stats_order_, other.stats_order_);
}

void ImageMatrix::allocate(unsigned int w, unsigned int h) {
  // Pixel counts are 32-bit throughout the model: a larger image is refused
  // before anything changes, rather than wrapped to a smaller plane.
  const std::uint64_t n = std::uint64_t{w} * h;
  if (n >= (std::uint64_t{1} << 32)) suite::throw_bad_allocation();
  if (static_cast<unsigned int>(grey_plane.cols()) != w ||
      static_cast<unsigned int>(grey_plane.rows()) != h) {
    free_grey();
    pixel_stats.reset();
    if (auto data = new_plane<double>(n)) {
      own_grey(std::move(data), h, w);
      if (verbosity > 7) std::printf("allocated grayscale %p\n", static_cast<void*>(grey_plane.data()));
    }
  }
  stats_order_ = nullptr;
  width = w;
  height = h;
  _is_pix_writeable = true;

  if (plane_mode == PLANES_GREY) {
    free_hsv();
    return;
  }
  if (hsv_plane.cols() != static_cast<Eigen::Index>(w) || hsv_plane.rows() != static_cast<Eigen::Index>(h)) {
    free_hsv();
  }
  if (!hsv_plane.data()) {
    if (auto data = new_plane<HSVPixel>(n)) {
      own_hsv(std::move(data), h, w);
      if (verbosity > 7) std::printf("  allocated color %p\n", static_cast<void*>(hsv_plane.data()));
    }
  }
}

void ImageMatrix::transform_from(const ImageMatrix& in, const ImageTransform* t) { t->execute(in, *this); }

pixDataMat& ImageMatrix::writable_grey() {
  SUITE_ASSERT(_is_pix_writeable, "Attempt to write to read-only pixels");
  unshare_grey();
  pixel_stats.reset();
  stats_order_ = nullptr;
  return grey_plane;
}

HsvPlane& ImageMatrix::writable_hsv() {
  SUITE_ASSERT(_is_pix_writeable, "Attempt to write to read-only pixels");
  unshare_hsv();
  return hsv_plane;
}

void ImageMatrix::copy_metadata(const ImageMatrix& src) {
  width = src.width;
  height = src.height;
  pixel_stats = src.pixel_stats;
  stats_order_ = src.stats_order_;
  source_name = src.source_name;
  plane_mode = src.plane_mode;
  bits = src.bits;
}

void ImageMatrix::copy(const ImageMatrix& src) {
  const RunningStats src_stats = src.pixel_stats;
  const StatsOrder src_order = src.stats_order_;
  allocate(src.width, src.height);
  pixDataMat& grey = writable_grey();
  SUITE_ASSERT(grey.rows() == src.grey_plane.rows() && grey.cols() == src.grey_plane.cols(),
               "ImageMatrix::copy(): grey planes differ in shape");
  std::copy_n(src.grey_plane.data(), grey.size(), grey.data());
  if (plane_mode != PLANES_GREY) {
    HsvPlane& hsv = writable_hsv();
    SUITE_ASSERT(hsv.rows() == src.hsv_plane.rows() && hsv.cols() == src.hsv_plane.cols(),
                 "ImageMatrix::copy(): colour planes differ in shape");
    std::copy_n(src.hsv_plane.data(), hsv.size(), hsv.data());
  }
  pixel_stats = src_stats;
  stats_order_ = src_order;
}

void ImageMatrix::share_planes(const ImageMatrix& src) {
  grey_buffer_ = src.grey_buffer_;
  point_grey(grey_plane, grey_buffer_.get(), src.grey_plane.rows(), src.grey_plane.cols());
  if (plane_mode == PLANES_GREY) {
    free_hsv();
  } else {
    hsv_buffer_ = src.hsv_buffer_;
    hsv_plane = src.hsv_plane;
  }
  width = src.width;
  height = src.height;
  _is_pix_writeable = true;
  pixel_stats = src.pixel_stats;
  stats_order_ = src.stats_order_;
}

void ImageMatrix::take_grey_plane(ImageMatrix& src) {
  if (&src == this) return;
  free_grey();
  grey_buffer_ = std::move(src.grey_buffer_);
  point_grey(grey_plane, grey_buffer_.get(), src.grey_plane.rows(), src.grey_plane.cols());
  point_grey(src.grey_plane, nullptr, 0, 0);
  pixel_stats = src.pixel_stats;
  stats_order_ = src.stats_order_;
  src.pixel_stats.reset();
  src.stats_order_ = nullptr;
}

void ImageMatrix::count_stats_later(StatsOrder order) {
  pixel_stats.reset();
  stats_order_ = order;
}

void ImageMatrix::count_stats(RunningStats& counted) const {
  const double* p = grey_plane.data();
  if (stats_order_) {
    counted.reset();
    stats_order_(p, static_cast<std::uint32_t>(grey_plane.cols()),
                 static_cast<std::uint32_t>(grey_plane.rows()), counted);
    return;
  }
  // Pushed into a local record, which the compiler can keep in registers.
  RunningStats stats;
  for (Eigen::Index i = 0, n = grey_plane.size(); i < n; ++i) stats.push(p[i]);
  counted = stats;
}

void ImageMatrix::update_stats() { count_stats(pixel_stats); }

void ImageMatrix::fetch_stats(RunningStats& out) const {
  if (pixel_stats.count == pixel_count()) {
    out = pixel_stats;
    return;
  }
  count_stats(out);
}

const RunningStats& ImageMatrix::current_stats() const {
  if (pixel_stats.count == 0) const_cast<ImageMatrix*>(this)->update_stats();
  return pixel_stats;
}

void ImageMatrix::grey_histogram(double* bins, std::uint16_t n_bins, bool use_bit_range,
                                 const RunningStats& range_stats) const {
  double lo, hi;
  if (use_bit_range) {
    lo = 0;
    hi = std::pow(2.0, bits) - 1;
  } else if (range_stats.count != 0) {
    lo = range_stats.min;
    hi = range_stats.max;
  } else {
    RunningStats stats;
    fetch_stats(stats);
    lo = stats.min;
    hi = stats.max;
  }
  const double scale = hi - lo > 0 ? n_bins / (hi - lo) : 0;
  std::fill_n(bins, n_bins, 0.0);
  const double* p = grey_plane.data();
  for (Eigen::Index i = 0, n = grey_plane.size(); i < n; ++i) {
    // Truncated toward zero, so (-1, 0) still lands in bin 0; whatever lies
    // outside [0, n_bins) afterwards, NaN included, goes to the last bin.
    const double k = std::trunc((p[i] - lo) * scale);
    std::uint32_t bin = n_bins - 1;
    if (k >= 0 && k < n_bins) bin = static_cast<std::uint32_t>(k);
    bins[bin] = bins[bin] + 1;
  }
}

double ImageMatrix::grey_median() const { return grey_median(pixel_stats); }

double ImageMatrix::grey_median(const RunningStats& stats) const {
  const std::size_t count = grey_plane.size();
  if (count == 0) return 0.0;
  double median;
  if (stats.count == count && whole_number_median(grey_plane.data(), count, stats.min, stats.max, median))
    return median;
  std::vector<double> scratch(grey_plane.data(), grey_plane.data() + count);
  const std::size_t mid = count / 2;
  std::nth_element(scratch.begin(), scratch.begin() + mid, scratch.end());
  const double upper = scratch[mid];
  if (count % 2 == 1) return upper;
  // The lower middle is the largest element of the part before mid.
  const double lower = *std::max_element(scratch.begin(), scratch.begin() + mid);
  return (upper + lower) * 0.5;
}

void ImageMatrix::invert_intensity() {
  const RunningStats& stats = current_stats();
  const double mx = stats.max, mn = stats.min;
  pixDataMat& grey = writable_grey();
  double* p = grey.data();
  // Pushed into a local record: stores to the plane could alias the member,
  // which would keep its fields in memory through the whole loop.
  RunningStats inverted;
  for (Eigen::Index i = 0, n = grey.size(); i < n; ++i) p[i] = inverted.push((mx - p[i]) + mn);
  pixel_stats = inverted;
}

void ImageMatrix::convolve(const Eigen::MatrixXd& kernel) {
  const std::vector<double> source(grey_plane.data(), grey_plane.data() + grey_plane.size());
  pixDataMat& grey = writable_grey();
  const Eigen::Index H = grey.rows(), W = grey.cols();
  const Eigen::Index kr = kernel.rows(), kc = kernel.cols(), hr = kr / 2, hc = kc / 2;
  for (Eigen::Index x = 0; x < W; ++x)
    for (Eigen::Index y = 0; y < H; ++y) {
      double s = 0;
      for (Eigen::Index r = 0; r < kr; ++r) {
        const Eigen::Index yy = y + r - hr;
        if (yy < 0 || yy >= H) continue;
        for (Eigen::Index c = 0; c < kc; ++c) {
          const Eigen::Index xx = x + c - hc;
          if (xx < 0 || xx >= W) continue;
          s += kernel(r, c) * source[static_cast<std::size_t>(yy * W + xx)];
        }
      }
      grey(y, x) = pixel_stats.push(s);
    }
}

void ImageMatrix::scale_down(const ImageMatrix& src, double x_ratio, double y_ratio) {
  if (x_ratio > 1) x_ratio = 1;
  if (y_ratio > 1) y_ratio = 1;
  const double step_x = 1 / x_ratio;
  const double step_y = 1 / y_ratio;
  if (step_x == 1 && step_y == 1) return;

  const std::uint32_t W = src.width, H = src.height;
  const bool colour = src.plane_mode != PLANES_GREY;
  ImageMatrix scratch;
  scratch.copy_metadata(src);
  scratch.allocate(W, H);
  const auto new_w = static_cast<std::uint32_t>(W * x_ratio);
  const auto new_h = static_cast<std::uint32_t>(H * y_ratio);

  // Horizontal pass into the scratch image (columns j of every source row).
  // When this image is src itself, src is read here before it is resized.
  for (std::uint32_t y = 0; y < H; ++y) {
    double pos = 0.0;
    for (std::uint32_t j = 0; pos < W; ++j) {
      double grey = 0;
      HsvSum hsv;
      accumulate_window(pos, step_x, W, [&](double w, std::uint32_t x) {
        grey += w * src.grey_plane(y, x);
        if (colour) hsv.add(w, src.hsv_plane(y, x));
      });
      // A step of at least 1 yields at most W columns.
      scratch.grey_plane(y, j) = grey / step_x;
      if (colour) scratch.hsv_plane(y, j) = hsv.divided_by(step_x);
    }
  }

  allocate(new_w, new_h);
  pixDataMat& grey = writable_grey();
  HsvPlane* hsv_out = colour && plane_mode != PLANES_GREY ? &writable_hsv() : nullptr;
  for (std::uint32_t j = 0; j < new_w; ++j) {
    double pos = 0.0;
    for (std::uint32_t k = 0; pos < H; ++k) {
      double acc = 0;
      HsvSum hsv;
      accumulate_window(pos, step_y, H, [&](double w, std::uint32_t y) {
        acc += w * scratch.grey_plane(y, j);
        if (hsv_out) hsv.add(w, scratch.hsv_plane(y, j));
      });
      if (k < new_h) {
        grey(k, j) = pixel_stats.push(acc / step_y);
        if (hsv_out) (*hsv_out)(k, j) = hsv.divided_by(step_y);
      }
    }
  }
}
