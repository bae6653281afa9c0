// Reading a libFuzzer input as the arguments of one export call: image
// sizes, pixel buffers, parameters and names. Shared by the fuzz targets of
// the three libraries; nothing in the libraries includes it.
//
// Every read succeeds: an exhausted input reads as zeros, so that every
// prefix of an input is itself a call and the fuzzer's shrinking keeps
// working.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace suite::fuzz {

// Largest image the targets build: 512 x 512 pixels, in any shape.
constexpr std::int64_t largest_pixel_count = std::int64_t{512} * 512;

struct ImageSize {
  std::int32_t rows;
  std::int32_t cols;
  std::int64_t pixels() const { return std::int64_t{rows} * cols; }
};

// A host pixel buffer of exactly its size: never null, even when empty, and
// any read past its end is the address sanitizer's to report.
class Pixels {
 public:
  explicit Pixels(std::size_t count) : values_(new std::int32_t[count]), count_(count) {}
  std::int32_t* data() { return values_.get(); }
  std::int32_t* begin() { return values_.get(); }
  std::int32_t* end() { return values_.get() + count_; }
  std::size_t size() const { return count_; }

 private:
  std::unique_ptr<std::int32_t[]> values_;
  std::size_t count_;
};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t remaining() const { return size_ - position_; }

  std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

  bool flag() { return byte() & 1; }

  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }

  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= std::uint32_t{byte()} << shift;
    return value;
  }

  std::int32_t i32() {
    const std::uint32_t value = u32();
    std::int32_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
  }

  std::uint64_t u64() { return std::uint64_t{u32()} | std::uint64_t{u32()} << 32; }

  // A small parameter most of the time, any 32-bit value now and then, so
  // that both the usual range and the clamping and rejection paths are hit.
  std::int32_t parameter(std::int32_t usual_limit) {
    const std::uint8_t kind = byte();
    if (kind % 8 == 7) return i32();
    return static_cast<std::int32_t>(u16() % (usual_limit + 1)) * (kind % 8 == 6 ? -1 : 1);
  }

  // A valid image size: tiny, small, up to 512 x 512, or elongated (one
  // side of at most 4, the other as long as the pixel limit allows).
  ImageSize image_size() {
    const std::uint8_t kind = byte();
    const std::uint32_t a = u32();
    const std::uint32_t b = u32();
    std::int64_t rows = 0, cols = 0;
    switch (kind % 4) {
      case 0:
        rows = a % 9, cols = b % 9;
        break;
      case 1:
        rows = a % 65, cols = b % 65;
        break;
      case 2:
        rows = a % 513, cols = b % 513;
        break;
      default: {
        const std::int64_t short_side = a % 5;
        const std::int64_t long_side = b % (largest_pixel_count / std::max<std::int64_t>(short_side, 1) + 1);
        rows = kind & 4 ? short_side : long_side;
        cols = kind & 4 ? long_side : short_side;
      }
    }
    if (rows > 0 && rows * cols > largest_pixel_count) cols = largest_pixel_count / rows;
    return {static_cast<std::int32_t>(rows), static_cast<std::int32_t>(cols)};
  }

  // A size every twin must refuse before touching a buffer: a negative
  // side, or 2^32 pixels or more.
  ImageSize rejected_size() {
    std::int32_t rows = i32(), cols = i32();
    if (rows >= 0 && cols >= 0 && std::int64_t{rows} * cols < (std::int64_t{1} << 32)) {
      if (byte() & 1)
        rows = -1 - rows;
      else
        rows = 65536 + (rows & 0xffff), cols = 65536 + (cols & 0xffff);
    }
    return {rows, cols};
  }

  // `count` pixels in one of a few value families: full 32-bit values,
  // bytes, the extremes, or one constant. The values come from the rest of
  // the input, repeated when it is shorter than the image.
  Pixels pixels(std::int64_t count) {
    const std::uint8_t family = byte();
    std::vector<std::uint8_t> source(data_ + position_, data_ + size_);
    position_ = size_;
    if (source.empty()) source.push_back(family);
    Pixels out(static_cast<std::size_t>(count));
    static constexpr std::int32_t extremes[] = {INT_MIN, INT_MIN + 1, -256, -1,          0,
                                                1,       255,         256,  INT_MAX - 1, INT_MAX};
    std::size_t next = 0;
    auto source_byte = [&] {
      const std::uint8_t value = source[next];
      next = next + 1 == source.size() ? 0 : next + 1;
      return value;
    };
    for (std::int32_t& value : out) {
      switch (family % 4) {
        case 0: {
          std::uint32_t bits = 0;
          for (int shift = 0; shift < 32; shift += 8) bits |= std::uint32_t{source_byte()} << shift;
          std::memcpy(&value, &bits, sizeof value);
          break;
        }
        case 1:
          value = source_byte();
          break;
        case 2:
          value = extremes[source_byte() % std::size(extremes)];
          break;
        default: {
          const std::uint32_t bits = source[0] * 0x01010101u;
          std::memcpy(&value, &bits, sizeof value);
        }
      }
    }
    return out;
  }

  // One of `keys`, a key with one byte changed, a prefix of one, or a
  // string of the input's own bytes (NUL-terminated in every case).
  std::string name(const std::vector<std::string>& keys) {
    const std::uint8_t kind = byte();
    std::string key = keys.empty() ? std::string() : keys[byte() % keys.size()];
    switch (kind % 8) {
      case 5:
        if (!key.empty()) key[byte() % key.size()] = static_cast<char>(byte() | 1);
        return key;
      case 6:
        return key.substr(0, key.empty() ? 0 : byte() % key.size());
      case 7: {
        std::string text;
        for (std::uint8_t length = byte() % 40; length > 0; --length)
          text.push_back(static_cast<char>(byte() | 1));
        return text;
      }
      default:
        return key;
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// An output buffer of exactly `count` doubles, filled with a marker so
// that a target can tell written values from untouched ones; anything
// written past the end is the address sanitizer's to report.
class Output {
 public:
  explicit Output(std::size_t count) : values_(new double[count]), count_(count) {
    std::fill(values_, values_ + count, marker);
  }
  ~Output() { delete[] values_; }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  double* data() { return values_; }

  bool untouched() const { return std::all_of(values_, values_ + count_, is_marker); }
  bool filled() const { return std::none_of(values_, values_ + count_, is_marker); }

 private:
  static constexpr double marker = -1.2345678901234567e300;
  static bool is_marker(double v) { return std::memcmp(&v, &marker, sizeof v) == 0; }
  double* values_;
  std::size_t count_;
};

// Fails the run where a sanitizer would not: the target's own oracle.
#define SUITE_FUZZ_CHECK(condition)     \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

}  // namespace suite::fuzz
