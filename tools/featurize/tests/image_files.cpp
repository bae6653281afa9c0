#include "image_files.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

struct ScratchDirectory {
  std::filesystem::path path;
  ScratchDirectory() {
    path = std::filesystem::temp_directory_path() / ("featurize_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Packs one sample at `index` of a row (bits other than 8, 16, 32 and 64
// from the high bit down).
void put_sample(std::vector<unsigned char>& row, std::size_t index, double v, int bits, int format) {
  switch (bits) {
    case 12: {
      const auto u = static_cast<unsigned>(v);
      for (int b = 0; b < 12; ++b) {
        const std::size_t bit = index * 12 + b;
        if ((u >> (11 - b)) & 1) row[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
      }
      return;
    }
    case 1:
    case 2:
    case 4: {
      const std::size_t bit = index * bits;
      row[bit / 8] |= static_cast<unsigned char>(static_cast<unsigned>(v) << (8 - bits - bit % 8));
      return;
    }
    case 8:
      row[index] = format == SAMPLEFORMAT_INT ? static_cast<unsigned char>(static_cast<std::int8_t>(v))
                                              : static_cast<unsigned char>(v);
      return;
    case 16: {
      const std::uint16_t u = format == SAMPLEFORMAT_INT
                                  ? static_cast<std::uint16_t>(static_cast<std::int16_t>(v))
                                  : static_cast<std::uint16_t>(v);
      std::memcpy(&row[2 * index], &u, 2);
      return;
    }
    case 32: {
      const float f = static_cast<float>(v);
      const std::uint32_t u = format == SAMPLEFORMAT_INT ? static_cast<std::uint32_t>(static_cast<std::int32_t>(v))
                                                         : static_cast<std::uint32_t>(v);
      if (format == SAMPLEFORMAT_IEEEFP)
        std::memcpy(&row[4 * index], &f, 4);
      else
        std::memcpy(&row[4 * index], &u, 4);
      return;
    }
    default:
      if (format == SAMPLEFORMAT_IEEEFP) {
        std::memcpy(&row[8 * index], &v, 8);
      } else {
        const auto u = static_cast<std::uint64_t>(v);
        std::memcpy(&row[8 * index], &u, 8);
      }
  }
}

// One row of one plane (all samples when contiguous), packed.
std::vector<unsigned char> pack_row(const TiffPage& p, int y, int plane, int width) {
  const bool contig = p.planar == PLANARCONFIG_CONTIG;
  const int per_pixel = contig ? p.samples_per_pixel : 1;
  std::vector<unsigned char> row((std::size_t(width) * per_pixel * p.bits + 7) / 8);
  for (int x = 0; x < width && x < p.cols; ++x)
    for (int c = 0; c < per_pixel; ++c) {
      const int channel = contig ? c : plane;
      const double v = p.values[(std::size_t(y) * p.cols + x) * p.samples_per_pixel + channel];
      put_sample(row, std::size_t(x) * per_pixel + c, v, p.bits, p.sample_format);
    }
  return row;
}

void write_tiff_page(TIFF* t, const TiffPage& p) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.cols);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.rows);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples_per_pixel);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, p.sample_format);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
  if (p.compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (p.extra_sample >= 0) {
    const std::uint16_t type = static_cast<std::uint16_t>(p.extra_sample);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &type);
  }
  if (!p.colormap.empty()) {
    const std::size_t n = p.colormap.size() / 3;
    TIFFSetField(t, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n, p.colormap.data() + 2 * n);
  }
  const int planes = p.planar == PLANARCONFIG_CONTIG ? 1 : p.samples_per_pixel;
  if (p.tiled) {
    constexpr int kTile = 16;
    TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
    std::vector<unsigned char> tile(TIFFTileSize(t));
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < p.rows; y += kTile)
        for (int x = 0; x < p.cols; x += kTile) {
          std::fill(tile.begin(), tile.end(), 0);
          const std::size_t tile_row = tile.size() / kTile;
          for (int r = 0; r < kTile && y + r < p.rows; ++r) {
            std::vector<unsigned char> row = pack_row(p, y + r, plane, p.cols);
            const std::size_t offset =
                std::size_t(x) * (p.planar == PLANARCONFIG_CONTIG ? p.samples_per_pixel : 1) * p.bits / 8;
            std::memcpy(&tile[r * tile_row], &row[offset], std::min(tile_row, row.size() - offset));
          }
          if (TIFFWriteTile(t, tile.data(), x, y, 0, static_cast<std::uint16_t>(plane)) < 0)
            throw std::runtime_error("TIFFWriteTile failed");
        }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.compression == COMPRESSION_JPEG ? 16 : 3);
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < p.rows; ++y) {
        std::vector<unsigned char> row = pack_row(p, y, plane, p.cols);
        if (TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(plane)) < 0)
          throw std::runtime_error("TIFFWriteScanline failed");
      }
  }
  TIFFWriteDirectory(t);
}

}  // namespace

std::string scratch_path(const std::string& name) {
  static ScratchDirectory directory;
  return (directory.path / name).string();
}

void write_tiff(const std::string& path, const std::vector<TiffPage>& pages) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) throw std::runtime_error("cannot create " + path);
  for (const TiffPage& p : pages) write_tiff_page(t, p);
  TIFFClose(t);
}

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
  const std::size_t per_row = std::size_t(s.cols) * channels;
  std::vector<std::vector<unsigned char>> rows(s.rows,
                                               std::vector<unsigned char>((per_row * s.bit_depth + 7) / 8));
  for (int y = 0; y < s.rows; ++y)
    for (std::size_t i = 0; i < per_row; ++i) {
      const unsigned v = s.values[y * per_row + i];
      if (s.bit_depth == 16) {
        rows[y][2 * i] = static_cast<unsigned char>(v >> 8);
        rows[y][2 * i + 1] = static_cast<unsigned char>(v & 0xff);
      } else if (s.bit_depth == 8) {
        rows[y][i] = static_cast<unsigned char>(v);
      } else {
        const std::size_t bit = i * s.bit_depth;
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
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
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
