/*
 * Writes PNG, JPEG and text files from values held in memory into a scratch directory named after
 * the process. Callers get a full path from scratch_path and pass it to a writer, which replaces
 * what was at that path and throws std::runtime_error if it cannot be opened. The PNG writer packs
 * samples into rows itself, while the JPEG writer hands the caller's bytes to libjpeg one scanline
 * at a time.
 */
#include "image_files.h"

#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

// The process id in the name keeps test programs that run at the same time apart.
struct ScratchDirectory {
  std::filesystem::path path;
  ScratchDirectory() {
    path = std::filesystem::temp_directory_path() / ("featurize_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
  }
  ~ScratchDirectory() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

std::string scratch_path(const std::string& name) {
  // Created on the first call and destroyed at normal exit, so later calls share one directory.
  static ScratchDirectory directory;
  return (directory.path / name).string();
}

// values must hold rows * cols * channels samples, row by row with channels interleaved; the size
// is not checked.
void write_png(const std::string& path, const PngLayout& s) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng failed writing " + path);
  png_init_io(png, f);
  png_set_IHDR(png, info, s.cols, s.rows, s.bit_depth, s.color_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // An incomplete last triple is dropped: 7 bytes give 2 colors.
  for (std::size_t i = 0; i + 2 < s.palette.size(); i += 3)
    palette.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!s.transparency.empty())
    png_set_tRNS(png, info, s.transparency.data(), static_cast<int>(s.transparency.size()), nullptr);
  png_write_info(png, info);
  const int channels = s.color_type == PNG_COLOR_TYPE_RGB          ? 3
                       : s.color_type == PNG_COLOR_TYPE_RGBA       ? 4
                       : s.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                   : 1;
  // Counts samples, not bytes.
  const std::size_t per_row = std::size_t(s.cols) * channels;
  // Rounds up to whole bytes: 3 samples of 4 bits need (12 + 7) / 8 = 2. The zero fill matters,
  // since small samples are ORed in below.
  std::vector<std::vector<unsigned char>> rows(s.rows,
                                               std::vector<unsigned char>((per_row * s.bit_depth + 7) / 8));
  for (int y = 0; y < s.rows; ++y)
    for (std::size_t i = 0; i < per_row; ++i) {
      const unsigned v = s.values[y * per_row + i];
      if (s.bit_depth == 16) {
        // PNG stores 16-bit samples high byte first.
        rows[y][2 * i] = static_cast<unsigned char>(v >> 8);
        rows[y][2 * i + 1] = static_cast<unsigned char>(v & 0xff);
      } else if (s.bit_depth == 8) {
        rows[y][i] = static_cast<unsigned char>(v);
      } else {
        const std::size_t bit = i * s.bit_depth;
        // The leftmost sample takes the highest bits. At depth 2, sample 1 starts at bit 2 and
        // shifts by 8 - 2 - 2 = 4, so 3 becomes 0x30. A value too large for the depth would spill
        // into its neighbor.
        rows[y][bit / 8] |= static_cast<unsigned char>(v << (8 - s.bit_depth - bit % 8));
      }
    }
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void write_jpeg(const std::string& path, int rows, int cols, int components,
                const std::vector<unsigned char>& values, int quality) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = cols;
  info.image_height = rows;
  info.input_components = components;
  // Set before jpeg_set_defaults, which picks the file's color space from it.
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg takes a non-const pointer but only reads the row; each write advances next_scanline,
    // which ends the loop.
    JSAMPROW row = const_cast<unsigned char*>(&values[std::size_t(info.next_scanline) * cols * components]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(f);
}

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}
