// The image model shared by every transform and feature family: a grey
// plane of doubles, an optional HSV plane, a write guard and a statistics
// cache over the grey plane.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

class ImageTransform;

// One-pass minimum, maximum, mean and sum of squared deviations (Welford).
// Values that are NaN or outside the single-precision range are not counted.
struct RunningStats {
  double min = std::numeric_limits<double>::max();
  double max = -std::numeric_limits<double>::max();
  double mean = 0.0;
  double m2 = 0.0;
  std::uint64_t count = 0;

  // Returns x unchanged, counted or not, so that writers store and count in one step.
  double push(double x) {
    constexpr double float_range = 3.4028234663852886e38;
    if (x != x || x > float_range || x < -float_range) return x;
    ++count;
    const double n = static_cast<double>(count);
    const double delta = x - mean;
    mean = mean + delta / n;
    m2 = m2 + (delta / n * delta) * (n - 1);
    if (x > max) max = x;
    if (x < min) min = x;
    return x;
  }
  void reset() { *this = RunningStats(); }
  double stddev() const;
};

// Colour pixel on a 0-240 scale (hue 0-239).
struct HSVPixel {
  std::uint8_t hue = 0;
  std::uint8_t saturation = 0;
  std::uint8_t value = 0;
};

HSVPixel rgb_to_hsv(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Row-major view over a plane that the image owns.
using pixDataMat =
    Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>, Eigen::Aligned16>;

class HsvPlane {
 public:
  HSVPixel* data() { return data_; }
  const HSVPixel* data() const { return data_; }
  Eigen::Index rows() const { return rows_; }
  Eigen::Index cols() const { return cols_; }
  Eigen::Index size() const { return rows_ * cols_; }
  HSVPixel& operator()(Eigen::Index y, Eigen::Index x) { return data_[y * cols_ + x]; }
  const HSVPixel& operator()(Eigen::Index y, Eigen::Index x) const { return data_[y * cols_ + x]; }
  void reset(HSVPixel* data, Eigen::Index rows, Eigen::Index cols) {
    data_ = data;
    rows_ = rows;
    cols_ = cols;
  }

 private:
  HSVPixel* data_ = nullptr;
  Eigen::Index rows_ = 0;
  Eigen::Index cols_ = 0;
};

enum PlaneMode : std::int32_t { PLANES_HSV = 1, PLANES_GREY = 2 };

// Crop rectangle of open_image: top-left pixel and size; x < 0 asks for no crop.
struct BoundingRect {
  std::int32_t x;
  std::int32_t y;
  std::int32_t width;
  std::int32_t height;
};

class ImageMatrix {
 public:
  ImageMatrix();
  ImageMatrix(const ImageMatrix&) = delete;
  ImageMatrix& operator=(const ImageMatrix&) = delete;

  // Members are defined in cmatrix.cpp unless their declaration names
  // another file.

  // Reads a TIFF file (a path containing ".tif" or ".TIF"), then crops it to
  // the rectangle, shrinks it to downsample_percent when that is within
  // (0, 100) and rescales its intensities when mean > 0. The image is sealed
  // and named after the path either way. 1 when the file was read, else 0.
  // In tiff_loading.cpp.
  virtual int open_image(const char* path, int downsample_percent, const BoundingRect* bounding_rect,
                         double mean, double stddev);
  // Sizes both planes (contents undefined unless kept) and makes the image writable.
  virtual void allocate(unsigned int w, unsigned int h);
  virtual ~ImageMatrix();
  virtual void transform_from(const ImageMatrix& in, const ImageTransform* t);

  // Reads a one-page grey (1 sample) or interleaved RGB (3 samples) TIFF
  // by scanlines: unsigned samples of 1, 2, 4 or 8 bits, or of 9 to 16 bits
  // as 16-bit words, IEEE float samples of 17 to 32 or 33 to 64 bits as
  // float or double; anything else (tiled files among them) is refused.
  // 1 on success; on failure 0 and the image is left as it was.
  // In tiff_loading.cpp.
  int load_tiff(const char* path);
  // dst becomes the block of src with corners (x1, y1) and (x2, y2), both
  // included, cut to src's extent (0 x 0 when nothing of it lies inside).
  // dst and src may be the same image. In tiff_loading.cpp.
  static void crop(ImageMatrix& dst, const ImageMatrix& src, std::int64_t x1, std::int64_t y1,
                   std::int64_t x2, std::int64_t y2);
  // Shifts the grey values to the mean and, when stddev > 0 and the current
  // spread is positive and finite, scales them to that standard deviation;
  // clamped to [0, 2^bits - 1]. Nothing for mean <= 0 or colour images.
  // In tiff_loading.cpp.
  void rescale_intensity(double mean, double stddev);

  pixDataMat& writable_grey();
  HsvPlane& writable_hsv();

  void copy_metadata(const ImageMatrix& src);
  void copy(const ImageMatrix& src);
  // Like copy, but this image takes shares of src's plane buffers instead of
  // copies: whichever image is written next through writable_grey or
  // writable_hsv first takes a private copy, so neither sees the other's writes.
  void share_planes(const ImageMatrix& src);
  // This image's grey plane becomes src's, contents and statistics included;
  // src is left without one (0 x 0), for a src that is not read again.
  void take_grey_plane(ImageMatrix& src);

  // Statistics are counted when first asked for, in the order in which the
  // grey plane's writer produced its values: row after row, unless the
  // writer names its own order here, as a transform whose statistics cost
  // more than its values does. Clears the counted statistics.
  using StatsOrder = void (*)(const double* plane, std::uint32_t width, std::uint32_t height,
                              RunningStats& stats);
  void count_stats_later(StatsOrder order);

  void update_stats();
  void fetch_stats(RunningStats& out) const;
  const RunningStats& current_stats() const;

  void grey_histogram(double* bins, std::uint16_t n_bins, bool use_bit_range,
                      const RunningStats& range_stats) const;
  // The median; with the statistics of this plane (complete ones speed it
  // up when the values are whole numbers of a narrow range), or the cache's.
  double grey_median() const;
  double grey_median(const RunningStats& stats) const;
  void invert_intensity();
  void scale_down(const ImageMatrix& src, double x_ratio, double y_ratio);
  // Replaces the grey plane by its correlation with the kernel (not flipped);
  // positions outside the image count as 0.
  void convolve(const Eigen::MatrixXd& kernel);

  // Operations of the feature families, each defined in its family's file.
  // 28 co-occurrence values at the given pixel distance (<= 0 means 1).
  void haralick_textures(double distance, double* values) const;  // textures/HaralickTextures.cpp
  void tamura_textures(double* values) const;                     // 6 values, textures/TamuraTextures.cpp
  void gabor_textures(double* values) const;                      // 7 values, textures/GaborTextures.cpp
  void chebyshev_histogram(double* values) const;   // 32 values, textures/ChebyshevCoefficients.cpp
  void radon_features(double* values) const;        // 12 values, statistics/RadonCoefficients.cpp
  void multiscale_histogram(double* values) const;  // 24 values, statistics/MultiscaleHistograms.cpp
  double otsu_threshold() const;                    // statistics/otsu_threshold.cpp

  pixDataMat grey_plane;
  HsvPlane hsv_plane;
  bool _is_pix_writeable = false;
  std::string source_name;
  std::int32_t plane_mode = PLANES_GREY;
  std::uint16_t bits = 8;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // A cache: filling it on demand does not change the image.
  mutable RunningStats pixel_stats;

 private:
  void free_grey();
  void free_hsv();
  void own_grey(std::shared_ptr<double> buffer, Eigen::Index rows, Eigen::Index cols);
  void own_hsv(std::shared_ptr<HSVPixel> buffer, Eigen::Index rows, Eigen::Index cols);
  // Copy-on-write: a plane buffer that another image shares is copied first.
  void unshare_grey();
  void unshare_hsv();
  // Takes over the planes and metadata of other, which keeps this image's.
  void swap_contents(ImageMatrix& other);
  std::uint32_t pixel_count() const { return width * height; }
  void count_stats(RunningStats& stats) const;

  // Owners of the buffers behind grey_plane and hsv_plane.
  std::shared_ptr<double> grey_buffer_;
  std::shared_ptr<HSVPixel> hsv_buffer_;
  // Travels with pixel_stats; null for row after row.
  StatsOrder stats_order_ = nullptr;
};
