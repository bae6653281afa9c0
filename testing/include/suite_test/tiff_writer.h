// The one TIFF writer of the tests: pages of any depth, sample format,
// photometric interpretation, planar configuration, compression, strips or
// tiles, written through libtiff, so that the readers are tested on files
// made by the library other programs use. (Files libtiff would not write,
// with data cut short or tags that lie, are built byte by byte where a test
// needs them.)
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace suite_test {

// Samples are given as doubles, pixel after pixel, channel after channel,
// and stored with `bits` and `sample_format`; or, where a test needs bytes
// no depth packs, each row's bytes as they are stored (`raw_row`).
struct TiffPage {
  int rows = 0, cols = 0, samples_per_pixel = 1, bits = 8;
  int photometric = 1;                  // PHOTOMETRIC_MINISBLACK
  int sample_format = 1;                // SAMPLEFORMAT_UINT
  int planar = 1;                       // PLANARCONFIG_CONTIG
  int compression = 1;                  // COMPRESSION_NONE
  int extra_sample = -1;                // EXTRASAMPLE_* of the last sample, or none
  int rows_per_strip = 0;               // 0: 3 rows, 16 with JPEG compression
  bool tiled = false;                   // 16 x 16 tiles
  std::vector<std::uint16_t> colormap;  // red, green, blue, 2^bits entries each
  std::vector<double> values;
  // Row y of one plane (all samples when contiguous), cut or padded to the
  // row's size; when set, `values` is not read.
  std::function<std::vector<unsigned char>(int y, int plane)> raw_row;
};

// Packs one sample at `index` of a row (bits other than 8, 16, 32 and 64
// from the high bit down).
inline void put_sample(std::vector<unsigned char>& row, std::size_t index, double v, int bits, int format) {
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
      const std::uint32_t u = format == SAMPLEFORMAT_INT
                                  ? static_cast<std::uint32_t>(static_cast<std::int32_t>(v))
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
inline std::vector<unsigned char> pack_row(const TiffPage& p, int y, int plane, int width) {
  const bool contig = p.planar == PLANARCONFIG_CONTIG;
  const int per_pixel = contig ? p.samples_per_pixel : 1;
  const std::size_t row_bytes = (std::size_t(width) * per_pixel * p.bits + 7) / 8;
  if (p.raw_row) {
    std::vector<unsigned char> row = p.raw_row(y, plane);
    row.resize(row_bytes);
    return row;
  }
  std::vector<unsigned char> row(row_bytes);
  for (int x = 0; x < width && x < p.cols; ++x)
    for (int c = 0; c < per_pixel; ++c) {
      const int channel = contig ? c : plane;
      const double v = p.values[(std::size_t(y) * p.cols + x) * p.samples_per_pixel + channel];
      put_sample(row, std::size_t(x) * per_pixel + c, v, p.bits, p.sample_format);
    }
  return row;
}

inline void write_tiff_page(TIFF* t, const TiffPage& p) {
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
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                 p.rows_per_strip > 0                ? p.rows_per_strip
                 : p.compression == COMPRESSION_JPEG ? 16
                                                     : 3);
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < p.rows; ++y) {
        std::vector<unsigned char> row = pack_row(p, y, plane, p.cols);
        if (TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(plane)) < 0)
          throw std::runtime_error("TIFFWriteScanline failed");
      }
  }
  TIFFWriteDirectory(t);
}

// One page after another; throws std::runtime_error when libtiff refuses.
inline void write_tiff(const std::string& path, const std::vector<TiffPage>& pages) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) throw std::runtime_error("cannot create " + path);
  for (const TiffPage& p : pages) write_tiff_page(t, p);
  TIFFClose(t);
}

}  // namespace suite_test
