// Reading TIFF files into the image model, and the crop, shrink and rescale
// steps that open_image applies afterwards. Files are untrusted: every size
// is computed in 64 bits, every read is checked, and nothing is read beyond
// the scanline buffer.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cmatrix.h"
#include "suite/host_call.hpp"

namespace {

constexpr const char* tiff_suffixes[] = {".tif", ".TIF"};
constexpr std::uint16_t grey_samples = 1;
constexpr std::uint16_t colour_samples = 3;
constexpr std::uint64_t pixel_count_limit = std::uint64_t{1} << 32;
constexpr double percent = 100;
// Float colour samples are truncated to a signed 32-bit integer.
constexpr double below_int32 = -2147483649.0;
constexpr double above_int32 = 2147483648.0;

// The sample types of the scanline, by bits per sample.
enum class SampleType { packed, uint8, uint16, float32, float64 };

struct TiffLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0, format = 0, planar = 0;
};

// libtiff's messages go nowhere: loading reports by its result alone.
int discard_message(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// The handlers belong to this file alone, so the process-wide ones (and
// other threads' files) are left as they are.
TiffFile open_quietly(const char* path) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) suite::throw_bad_allocation();
  TIFFOpenOptionsSetErrorHandlerExtR(options, discard_message, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, discard_message, nullptr);
  TIFF* tiff = TIFFOpenExt(path, "r", options);
  TIFFOpenOptionsFree(options);
  return TiffFile(tiff);
}

bool read_layout(TIFF* tiff, TiffLayout& layout) {
  return TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) == 1 &&
         TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height) == 1 &&
         TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits) == 1 &&
         TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples) == 1 &&
         TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.format) == 1 &&
         TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar) == 1;
}

// Unsigned integers of 1, 2, 4, 8 or 9 to 16 bits, IEEE floats of 17 to 32
// or 33 to 64 bits; any other depth or sample format is refused. Depths
// that are not whole bytes come packed, 9 to 15 bits as well as 1, 2 and 4.
bool sample_type_of(const TiffLayout& layout, SampleType& type) {
  const std::uint16_t b = layout.bits;
  if (layout.format == SAMPLEFORMAT_UINT) {
    if (b == 1 || b == 2 || b == 4 || (b >= 9 && b <= 15)) {
      type = SampleType::packed;
    } else if (b == 8) {
      type = SampleType::uint8;
    } else if (b == 16) {
      type = SampleType::uint16;
    } else {
      return false;
    }
    return true;
  }
  if (layout.format == SAMPLEFORMAT_IEEEFP) {
    if (b >= 17 && b <= 32) {
      type = SampleType::float32;
    } else if (b >= 33 && b <= 64) {
      type = SampleType::float64;
    } else {
      return false;
    }
    return true;
  }
  return false;
}

std::size_t bytes_per_sample(SampleType type) {
  switch (type) {
    case SampleType::uint16:
      return 2;
    case SampleType::float32:
      return 4;
    case SampleType::float64:
      return 8;
    default:
      return 1;
  }
}

bool readable(const TiffLayout& layout) {
  if (layout.samples != grey_samples && layout.samples != colour_samples) return false;
  // Separate colour planes would need one read per plane and row.
  if (layout.samples == colour_samples && layout.planar == PLANARCONFIG_SEPARATE) return false;
  return std::uint64_t{layout.width} * layout.height < pixel_count_limit;
}

template <class T>
T load(const unsigned char* row, std::size_t i) {
  T v;
  std::memcpy(&v, row + i * sizeof v, sizeof v);
  return v;
}

// Bytes of one decoded scanline; the packed reader looks at three bytes at
// a time and may reach two past the last sample.
constexpr std::uint64_t packed_slack = 2;

std::uint64_t row_bytes(const TiffLayout& layout, SampleType type) {
  const std::uint64_t samples = std::uint64_t{layout.width} * layout.samples;
  if (type == SampleType::packed) return (samples * layout.bits + 7) / 8 + packed_slack;
  return samples * bytes_per_sample(type);
}

// Sample i of a scanline, exactly as a double. Packed samples follow one
// another from the most significant bit of the first byte; one of at most
// 16 bits lies within three bytes.
double sample_at(const unsigned char* row, SampleType type, std::uint16_t bits, std::size_t i) {
  switch (type) {
    case SampleType::packed: {
      const std::size_t bit = i * bits;
      const unsigned char* p = row + bit / 8;
      const std::uint32_t window = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      const unsigned shift = 24u - bits - static_cast<unsigned>(bit % 8);
      return (window >> shift) & ((1u << bits) - 1u);
    }
    case SampleType::uint8:
      return row[i];
    case SampleType::uint16:
      return load<std::uint16_t>(row, i);
    case SampleType::float32:
      return load<float>(row, i);
    case SampleType::float64:
      return load<double>(row, i);
  }
  return 0;
}

// A colour sample truncated to an integer and cut to its lowest 8 bits; a
// float that is NaN or outside the 32-bit range counts as 0.
std::uint8_t colour_byte(double sample) {
  if (!(sample > below_int32 && sample < above_int32)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(sample) & 0xff);
}

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

// Zero-filled, so whatever lies beyond the decoded scanline reads as 0.
std::unique_ptr<unsigned char, FreeDeleter> scanline_buffer(std::uint64_t bytes) {
  auto* p = static_cast<unsigned char*>(std::calloc(bytes, 1));
  if (!p) suite::throw_bad_allocation();
  return std::unique_ptr<unsigned char, FreeDeleter>(p);
}

bool read_pixels(TIFF* tiff, const TiffLayout& layout, SampleType type, ImageMatrix& image) {
  const std::uint64_t decoded = TIFFScanlineSize64(tiff);
  if (decoded == 0) return false;
  const auto row = scanline_buffer(std::max(decoded, row_bytes(layout, type)));
  pixDataMat& grey = image.writable_grey();
  HsvPlane* hsv = layout.samples == colour_samples ? &image.writable_hsv() : nullptr;
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    if (TIFFReadScanline(tiff, row.get(), y, 0) <= 0) return false;
    for (std::uint32_t x = 0; x < layout.width; ++x) {
      if (hsv) {
        const std::size_t i = std::size_t{x} * colour_samples;
        (*hsv)(y, x) = rgb_to_hsv(colour_byte(sample_at(row.get(), type, layout.bits, i)),
                                  colour_byte(sample_at(row.get(), type, layout.bits, i + 1)),
                                  colour_byte(sample_at(row.get(), type, layout.bits, i + 2)));
      } else {
        grey(y, x) = image.pixel_stats.push(sample_at(row.get(), type, layout.bits, x));
      }
    }
  }
  return true;
}

bool names_a_tiff(const char* path) {
  return std::any_of(std::begin(tiff_suffixes), std::end(tiff_suffixes),
                     [&](const char* suffix) { return std::strstr(path, suffix) != nullptr; });
}

}  // namespace

int ImageMatrix::load_tiff(const char* path) {
  const TiffFile tiff = open_quietly(path);
  if (!tiff) return 0;
  TiffLayout layout;
  SampleType type;
  if (!read_layout(tiff.get(), layout) || TIFFNumberOfDirectories(tiff.get()) != 1 || !readable(layout) ||
      !sample_type_of(layout, type)) {
    return 0;
  }
  // Read into an image of its own, so that a failure leaves this one as it was.
  ImageMatrix loaded;
  loaded.bits = layout.bits;
  loaded.plane_mode = layout.samples == colour_samples ? PLANES_HSV : PLANES_GREY;
  loaded.allocate(layout.width, layout.height);
  if (!read_pixels(tiff.get(), layout, type, loaded)) return 0;
  loaded.source_name = path;
  swap_contents(loaded);
  return 1;
}

int ImageMatrix::open_image(const char* path, int downsample_percent, const BoundingRect* bounding_rect,
                            double mean, double stddev) {
  const int result = path && names_a_tiff(path) ? load_tiff(path) : 0;
  if (result == 1) {
    if (bounding_rect && bounding_rect->x >= 0) {
      const BoundingRect& r = *bounding_rect;
      crop(*this, *this, r.x, r.y, std::int64_t{r.x} + r.width - 1, std::int64_t{r.y} + r.height - 1);
    }
    if (downsample_percent > 0 && downsample_percent < 100) {
      const double ratio = downsample_percent / percent;
      scale_down(*this, ratio, ratio);
    }
    if (mean > 0) rescale_intensity(mean, stddev);
  }
  if (source_name.empty() && path) source_name = path;
  _is_pix_writeable = false;
  return result;
}

void ImageMatrix::crop(ImageMatrix& dst, const ImageMatrix& src, std::int64_t x1, std::int64_t y1,
                       std::int64_t x2, std::int64_t y2) {
  const std::int64_t W = src.width, H = src.height;
  const std::int64_t left = std::max<std::int64_t>(x1, 0), top = std::max<std::int64_t>(y1, 0);
  const std::int64_t right = std::min(x2, W - 1), bottom = std::min(y2, H - 1);
  const bool empty = left > right || top > bottom;
  const auto new_w = static_cast<std::uint32_t>(empty ? 0 : right - left + 1);
  const auto new_h = static_cast<std::uint32_t>(empty ? 0 : bottom - top + 1);

  // The block is built apart and swapped in, so that src may be dst.
  ImageMatrix block;
  block.copy_metadata(src);
  block.allocate(new_w, new_h);
  SUITE_ASSERT(empty || (src.grey_plane.rows() == H && src.grey_plane.cols() == W),
               "ImageMatrix::crop(): grey plane shape");
  // A grey block keeps complete statistics, as loading it would give; a
  // colour image's grey plane holds no data and its statistics stay empty.
  const bool grey_only = block.plane_mode == PLANES_GREY;
  pixDataMat& grey = block.writable_grey();
  for (std::uint32_t r = 0; r < new_h; ++r)
    for (std::uint32_t c = 0; c < new_w; ++c) {
      const double v = src.grey_plane(top + r, left + c);
      grey(r, c) = grey_only ? block.pixel_stats.push(v) : v;
    }
  if (!grey_only) {
    SUITE_ASSERT(empty || (src.hsv_plane.rows() == H && src.hsv_plane.cols() == W),
                 "ImageMatrix::crop(): colour plane shape");
    HsvPlane& hsv = block.writable_hsv();
    for (std::uint32_t r = 0; r < new_h; ++r)
      for (std::uint32_t c = 0; c < new_w; ++c) hsv(r, c) = src.hsv_plane(top + r, left + c);
  }
  dst.swap_contents(block);
}

void ImageMatrix::rescale_intensity(double mean, double stddev) {
  if (mean <= 0) return;
  // A colour image's grey plane carries no intensities to rescale.
  if (plane_mode != PLANES_GREY) return;
  pixDataMat& grey = writable_grey();
  double* p = grey.data();
  const Eigen::Index n = grey.size();
  RunningStats current;
  for (Eigen::Index i = 0; i < n; ++i) current.push(p[i]);
  const double m = current.mean, s = current.stddev();
  const double top = std::pow(2.0, bits) - 1;
  // Without a positive, finite spread there is nothing to scale: only shift.
  const bool scale = stddev > 0 && s > 0 && std::isfinite(s);
  const double ratio = scale ? stddev / s : 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    double w = p[i] - (m - mean);
    if (scale) w = (w - mean) * ratio + mean;
    if (w < 0) w = 0;
    if (w > top) w = top;
    p[i] = pixel_stats.push(w);
  }
}
