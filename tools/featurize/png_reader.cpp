// PNG through libpng. Palette images are expanded to RGB and grey images of
// 2 or 4 bits scaled to 8; 16-bit samples keep every bit; gamma and colour
// profile chunks are not applied.
#include <png.h>

#include <cstdio>
#include <memory>
#include <new>

#include "decoded_image.h"
#include "platform_path.h"

namespace {

// A unique_ptr skips its deleter when it holds null, so fclose is not reached for a file that
// failed to open.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// What decode_png hands back; it lives in the caller's frame, so that no
// object with a destructor is skipped when libpng jumps back on an error.
struct PngPixels {
  std::uint32_t rows = 0, cols = 0;
  // stored_depth and color_type describe the file, channels and bit_depth the rows after libpng's
  // transforms: a 4-bit palette image has stored_depth 4 but bit_depth 8 and 3 channels, or 4
  // channels when it carries a tRNS chunk.
  int channels = 0, bit_depth = 0, color_type = 0, stored_depth = 0;
  bool has_transparency = false;
  std::vector<unsigned char> data;
  // Each points into data, which must not be resized once they are set.
  std::vector<png_bytep> row_pointers;
  std::string message;
  std::string refusal;  // a file this reader does not take, said as both hosts say it
};

// libpng requires that this handler does not return. The text is copied first, because decode_png
// destroys the read struct before read_png looks at the message.
void on_png_error(png_structp png, png_const_charp text) {
  static_cast<PngPixels*>(png_get_error_ptr(png))->message = text;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng's words for data that ends too early.
bool is_truncation(const std::string& message) {
  return message == "Read Error" || message == "Not enough image data" ||
         message.find("truncated") != std::string::npos;
}

// False means either that refusal is set, for a file turned down before its pixels are read, or
// that message holds libpng's error; read_png tests refusal first. Running out of memory leaves as
// an exception instead.
bool decode_png(std::FILE* file, PngPixels& px, const ReadOptions& options) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &px, on_png_error, on_png_warning);
  if (!png) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::bad_alloc();
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_read_info(png, info);
  px.cols = png_get_image_width(png, info);
  px.rows = png_get_image_height(png, info);
  px.stored_depth = png_get_bit_depth(png, info);
  px.color_type = png_get_color_type(png, info);
  px.has_transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (px.stored_depth == 1 && px.color_type != PNG_COLOR_TYPE_PALETTE) px.refusal = kOneBitMessage;
  // The product is taken in 64 bits, since 70,000 x 70,000 would wrap in 32, and checked before
  // the pixel buffer is allocated. When both refusals apply, this one replaces the first.
  if (std::uint64_t(px.cols) * px.rows > options.max_pixels)
    px.refusal = notes::too_many_pixels(px.cols, px.rows, options.max_pixels);
  if (!px.refusal.empty()) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (px.color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (px.color_type == PNG_COLOR_TYPE_GRAY && px.stored_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  png_set_interlace_handling(png);
  // From here the getters report the transformed layout, so this call follows the transforms and
  // precedes the sizing of the buffer.
  png_read_update_info(png, info);
  px.channels = png_get_channels(png, info);
  px.bit_depth = png_get_bit_depth(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  // A C++ exception does not pass through the setjmp branch, so the read struct is freed here
  // before it goes on.
  try {
    px.data.resize(row_bytes * px.rows);
    px.row_pointers.resize(px.rows);
  } catch (...) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
  for (std::uint32_t y = 0; y < px.rows; ++y) px.row_pointers[y] = &px.data[y * row_bytes];
  png_read_image(png, px.row_pointers.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

DecodedImage read_png(const std::string& path, const ReadOptions& options) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_file(path, "rb"));
  if (!file) throw ImageError("cannot be opened");
  PngPixels px;
  if (!decode_png(file.get(), px, options)) {
    if (!px.refusal.empty()) throw ImageError(px.refusal);
    if (is_truncation(px.message)) throw ImageError(notes::kTruncated);
    throw ImageError("cannot decode this PNG file (" + px.message + ")");
  }
  DecodedImage image;
  image.format = "png";
  image.rows = static_cast<int>(px.rows);
  image.cols = static_cast<int>(px.cols);
  const bool alpha = px.channels == 2 || px.channels == 4;
  image.channels = px.channels >= 3 ? 3 : 1;
  image.bits = px.bit_depth == 16 ? 16 : 8;
  if (px.color_type == PNG_COLOR_TYPE_PALETTE) image.conversions.push_back(notes::kPalette);
  if (px.color_type == PNG_COLOR_TYPE_GRAY && px.stored_depth < 8)
    image.conversions.push_back(notes::scaled_to_8_bits(px.stored_depth));
  // The tRNS chunk of a grey or RGB image is not expanded into a channel, so only has_transparency
  // reports it.
  if (alpha || px.has_transparency) image.conversions.push_back(kAlphaDropped);

  const std::size_t n = std::size_t(px.rows) * px.cols;
  image.samples.resize(n * image.channels);
  const int bytes = px.bit_depth == 16 ? 2 : 1;
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < image.channels; ++c) {
      // The source steps by px.channels and the target by image.channels, which leaves alpha out:
      // in RGBA, pixel 2 starts at sample 8 and its sample 11 is not copied. Bytes 0x12 0x34 give
      // 0x1234.
      const unsigned char* s = &px.data[(i * px.channels + c) * bytes];
      // PNG stores 16-bit samples most significant byte first.
      image.samples[i * image.channels + c] =
          static_cast<std::uint16_t>(bytes == 2 ? (s[0] << 8) | s[1] : s[0]);
    }
  return image;
}
