// JPEG through libjpeg(-turbo): grey files stay grey, YCbCr files are
// decoded to 8-bit RGB by the library.
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <memory>
#include <new>

#include "decoded_image.h"
#include "platform_path.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
  char warning[JMSG_LENGTH_MAX] = "";
};

void on_jpeg_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Damaged data is decoded as far as it goes; the first warning is kept.
void on_jpeg_message(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  if (level < 0 && errors->warning[0] == '\0') (*info->err->format_message)(info, errors->warning);
}

struct JpegPixels {
  std::uint32_t rows = 0, cols = 0;
  int channels = 0;
  std::vector<unsigned char> data;
  bool cmyk = false;
};

// Caller-owned output and errors: libjpeg's jump skips no destructor here.
bool decode_jpeg(std::FILE* file, JpegPixels& px, JpegErrors& errors) {
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_jpeg_error;
  errors.manager.emit_message = on_jpeg_message;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    px.cmyk = true;
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  px.rows = info.output_height;
  px.cols = info.output_width;
  px.channels = info.output_components;
  const std::size_t row_bytes = std::size_t(px.cols) * px.channels;
  try {
    px.data.resize(row_bytes * px.rows);
  } catch (...) {
    jpeg_destroy_decompress(&info);
    throw;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &px.data[info.output_scanline * row_bytes];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

DecodedImage read_jpeg(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_file(path, "rb"));
  if (!file) throw ImageError("cannot be opened");
  JpegPixels px;
  JpegErrors errors;
  if (!decode_jpeg(file.get(), px, errors)) {
    if (px.cmyk) throw ImageError("CMYK JPEG files are not supported: convert to RGB");
    throw ImageError(std::string("cannot decode this JPEG file (") + errors.message + ")");
  }
  if (px.rows > kMaxImageSide || px.cols > kMaxImageSide)
    throw ImageError("image size is not supported: each side must be 1 to " + std::to_string(kMaxImageSide) +
                     " pixels");
  DecodedImage image;
  image.format = "jpeg";
  image.rows = static_cast<int>(px.rows);
  image.cols = static_cast<int>(px.cols);
  image.channels = px.channels == 1 ? 1 : 3;
  image.bits = 8;
  if (errors.warning[0] != '\0')
    image.conversions.push_back(std::string("damaged data decoded as far as possible (") + errors.warning +
                                ")");
  image.samples.assign(px.data.begin(), px.data.end());
  return image;
}
