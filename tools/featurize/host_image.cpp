#include "host_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "platform_path.h"

#if defined(_WIN32) && !defined(S_ISDIR)
#define S_ISDIR(mode) (((mode)&S_IFMT) == S_IFDIR)
#endif

namespace {

enum class FileFormat { kTiff, kPng, kJpeg, kUnknown };

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::int32_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::int32_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
}

// Says what is wrong with a path that cannot be opened for reading.
[[noreturn]] void throw_unreadable(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      throw ImageError("no such file");
    case EACCES:
      throw ImageError("permission denied: the file is not readable by this user");
    default:
      throw ImageError(std::string("cannot be read: ") + std::strerror(error));
  }
}

FileFormat sniff_format(const std::string& path) {
  struct stat info {};
  if (platform::stat_file(path, &info) != 0) throw_unreadable(errno);
  if (S_ISDIR(info.st_mode)) throw ImageError("is a directory");
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_file(path, "rb"));
  if (!file) throw_unreadable(errno);
  std::array<unsigned char, 8> head{};
  const std::size_t n = std::fread(head.data(), 1, head.size(), file.get());
  auto starts_with = [&](std::initializer_list<unsigned char> magic) {
    if (n < magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), head.begin());
  };
  // Classic and big TIFF, in either byte order.
  if (starts_with({'I', 'I', 42, 0}) || starts_with({'M', 'M', 0, 42}) || starts_with({'I', 'I', 43, 0}) ||
      starts_with({'M', 'M', 0, 43}))
    return FileFormat::kTiff;
  if (starts_with({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) return FileFormat::kPng;
  if (starts_with({0xff, 0xd8, 0xff})) return FileFormat::kJpeg;
  return FileFormat::kUnknown;
}

}  // namespace

HostImage to_host_image(DecodedImage decoded, const std::string& path) {
  HostImage image;
  image.rows = decoded.rows;
  image.cols = decoded.cols;
  image.is_colour = decoded.channels == 3;
  image.bits = decoded.bits;
  image.path = path;
  image.format = decoded.format;
  image.page = decoded.page;
  image.pages = decoded.pages;
  image.conversions = std::move(decoded.conversions);

  const int to_8_bits = decoded.bits - 8;
  if (to_8_bits > 0)
    image.conversions.push_back(std::to_string(decoded.bits) +
                                "-bit samples: the colour descriptors receive the top 8 bits (v >> " +
                                std::to_string(to_8_bits) + "), grey computations the full value");
  if (image.is_colour)
    image.conversions.push_back("grey computations receive the luma round(0.299 R + 0.587 G + 0.114 B)");

  const std::size_t n = std::size_t(image.rows) * std::size_t(image.cols);
  image.rgb.resize(n * 3);
  image.grey.resize(n);
  const std::uint16_t* s = decoded.samples.data();
  for (std::size_t i = 0; i < n; ++i) {
    if (image.is_colour) {
      image.grey[i] = luma(s[3 * i], s[3 * i + 1], s[3 * i + 2]);
      for (int c = 0; c < 3; ++c) image.rgb[3 * i + c] = s[3 * i + c] >> to_8_bits;
    } else {
      image.grey[i] = s[i];
      for (int c = 0; c < 3; ++c) image.rgb[3 * i + c] = s[i] >> to_8_bits;
    }
  }
  return image;
}

HostImage read_image(const std::string& path, int page) {
  try {
    const FileFormat format = sniff_format(path);
    if (format != FileFormat::kTiff && page != 0)
      throw ImageError("has a single page: --page other than 0 applies to multi-page TIFF files only");
    switch (format) {
      case FileFormat::kTiff:
        return to_host_image(read_tiff(path, page), path);
      case FileFormat::kPng:
        return to_host_image(read_png(path), path);
      case FileFormat::kJpeg:
        return to_host_image(read_jpeg(path), path);
      case FileFormat::kUnknown:
        break;
    }
    throw ImageError("not a TIFF, PNG or JPEG file");
  } catch (const std::bad_alloc&) {
    throw ImageError("not enough memory to hold this image");
  }
}
