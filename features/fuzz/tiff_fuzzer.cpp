// libFuzzer entry for the TIFF loader: every input is written to a file of
// the process's own (in $TMPDIR) and loaded; one input in four also goes
// through open_image's crop, shrink and rescale. Crashes, leaks and reads
// outside a buffer are the sanitizers' to report; planes that disagree with
// the image's size trap.
#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <new>

#include "cmatrix.h"
#include "suite/fuzz_scratch_file.hpp"

namespace {

constexpr std::size_t largest_input = std::size_t{1} << 20;
// The harness's size cap: files whose tags promise more pixels are skipped,
// so that no run asks for more memory than a fuzzing process may take. The
// unit tests load such files (up to 2^32 - 1 pixels) on their own.
constexpr std::uint64_t largest_image = std::uint64_t{1} << 22;

int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool within_size_cap(const char* path) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
  TIFF* tiff = TIFFOpenExt(path, "r", options);
  TIFFOpenOptionsFree(options);
  if (!tiff) return true;  // the loader refuses it as well
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFClose(tiff);
  return std::uint64_t{width} * height <= largest_image;
}

bool consistent(const ImageMatrix& m) {
  if (m.grey_plane.rows() != Eigen::Index(m.height) || m.grey_plane.cols() != Eigen::Index(m.width))
    return false;
  if (m.plane_mode != PLANES_GREY &&
      (m.hsv_plane.rows() != Eigen::Index(m.height) || m.hsv_plane.cols() != Eigen::Index(m.width)))
    return false;
  return m.pixel_stats.count <= std::uint64_t{m.width} * m.height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > largest_input) return -1;
  static const suite::fuzz::ScratchFile input("varrow_tiff_fuzz", ".tif");
  if (!input.write(data, size)) return 0;
  const char* path = input.path().c_str();
  if (!within_size_cap(path)) return 0;
  try {
    ImageMatrix image;
    int result;
    if (size > 0 && data[0] % 4 == 0) {
      const BoundingRect rect{data[size - 1] % 8 - 1, data[size / 2] % 8 - 2, 5, 4};
      result = image.open_image(path, 50, &rect, 100, 20);
    } else {
      result = image.load_tiff(path);
    }
    if ((result != 0 && result != 1) || !consistent(image)) __builtin_trap();
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
