// Scratch paths and a byte-level builder for the loader's tests: files that
// libtiff would not write (data cut short, tags that promise more than the
// file holds). Well-formed files come from suite_test/tiff_writer.h.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Paths handed out, removed when the test program ends.
class TemporaryFiles {
 public:
  ~TemporaryFiles() {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }
  const std::string& add(std::string path) {
    for (const std::string& p : paths_)
      if (p == path) return p;
    paths_.push_back(std::move(path));
    return paths_.back();
  }

 private:
  std::vector<std::string> paths_;
};

// A path of its own in the test's temporary directory.
inline std::string tiff_path(const std::string& name) {
  static TemporaryFiles files;
  return files.add(::testing::TempDir() + "varrow_" + std::to_string(::getpid()) + "_" + name);
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int discard_tiff_message(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// width x height as the first directory's tags give them, 0 when libtiff
// cannot open the file.
inline std::uint64_t promised_pixels(const std::string& path) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, discard_tiff_message, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, discard_tiff_message, nullptr);
  TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
  TIFFOpenOptionsFree(options);
  if (!tiff) return 0;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFClose(tiff);
  return std::uint64_t{width} * height;
}

// Classic little-endian TIFF with its one directory right after the header
// and a single strip of data after the directory, so that cutting the file
// cuts the pixel data and leaves the tags.
struct RawField {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG
  std::vector<std::uint32_t> values;
};

inline Bytes raw_tiff(std::vector<RawField> fields, const Bytes& data) {
  constexpr std::uint16_t strip_offsets = 273;  // relative to the data in `fields`
  std::sort(fields.begin(), fields.end(), [](const RawField& a, const RawField& b) { return a.tag < b.tag; });
  auto put16 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = v & 0xff;
    b[at + 1] = (v >> 8) & 0xff;
  };
  auto put32 = [&](Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
  };
  const std::size_t ifd = 8, entries = fields.size();
  std::size_t extra = ifd + 2 + entries * 12 + 4;
  std::size_t extra_bytes = 0;
  for (const RawField& f : fields) {
    const std::size_t size = f.values.size() * (f.type == 3 ? 2 : 4);
    if (size > 4) extra_bytes += size;
  }
  const std::size_t data_at = extra + extra_bytes;
  Bytes b(data_at + data.size(), 0);
  b[0] = 'I';
  b[1] = 'I';
  put16(b, 2, 42);
  put32(b, 4, static_cast<std::uint32_t>(ifd));
  put16(b, ifd, static_cast<std::uint32_t>(entries));
  for (std::size_t i = 0; i < entries; ++i) {
    RawField f = fields[i];
    if (f.tag == strip_offsets)
      for (auto& v : f.values) v += static_cast<std::uint32_t>(data_at);
    const std::size_t at = ifd + 2 + i * 12;
    put16(b, at, f.tag);
    put16(b, at + 2, f.type);
    put32(b, at + 4, static_cast<std::uint32_t>(f.values.size()));
    const std::size_t unit = f.type == 3 ? 2 : 4;
    std::size_t to = at + 8;
    if (f.values.size() * unit > 4) {
      put32(b, at + 8, static_cast<std::uint32_t>(extra));
      to = extra;
      extra += f.values.size() * unit;
    }
    for (std::size_t k = 0; k < f.values.size(); ++k) {
      if (unit == 2) {
        put16(b, to + 2 * k, f.values[k]);
      } else {
        put32(b, to + 4 * k, f.values[k]);
      }
    }
  }
  std::copy(data.begin(), data.end(), b.begin() + static_cast<std::ptrdiff_t>(data_at));
  return b;
}

// A one-strip grey or RGB file whose tags say width x height; data holds
// whatever the strip holds, which need not be that much.
inline Bytes raw_image(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t samples,
                       const Bytes& data, std::vector<RawField> more = {}) {
  std::vector<RawField> fields = {
      {256, 4, {width}},
      {257, 4, {height}},
      {258, 3, std::vector<std::uint32_t>(samples, bits)},
      {259, 3, {1}},
      {262, 3, {samples == 3 ? 2u : 1u}},
      {273, 4, {0}},
      {277, 3, {samples}},
      {278, 4, {height}},
      {279, 4, {static_cast<std::uint32_t>(data.size())}},
  };
  for (RawField& f : more) {
    bool replaced = false;
    for (RawField& g : fields)
      if (g.tag == f.tag) {
        g = f;
        replaced = true;
      }
    if (!replaced) fields.push_back(f);
  }
  return raw_tiff(fields, data);
}
