// JPEG through libjpeg(-turbo): grey files stay grey, YCbCr files are
// decoded to 8-bit RGB by the library, CMYK and YCCK files to CMYK inks,
// which become RGB by the rule TIFF files follow.
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
// jerror.h names the warnings, JWRN_JPEG_EOF among them.
#include <jerror.h>

#include <csetjmp>
#include <memory>
#include <new>

#include "decoded_image.h"
#include "platform_path.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The manager must stay the first member: libjpeg hands the callbacks a pointer to it, which they
// cast back to JpegErrors.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
  char warning[JMSG_LENGTH_MAX] = "";
  bool ended_early = false;
};

// libjpeg requires that error_exit does not return, so the text is stored first and control then
// jumps to the setjmp in decode_jpeg().
void on_jpeg_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Damaged data is decoded as far as it goes; the first warning is kept.
void on_jpeg_message(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  // Negative levels are warnings about the data; the others are trace messages.
  if (level >= 0) return;
  // Tested for each warning, not only the one that is kept, since the data may run out after an
  // earlier warning.
  if (info->err->msg_code == JWRN_JPEG_EOF) errors->ended_early = true;
  if (errors->warning[0] == '\0') (*info->err->format_message)(info, errors->warning);
}

struct JpegPixels {
  std::uint32_t rows = 0, cols = 0;
  int channels = 0;
  std::vector<unsigned char> data;
  bool cmyk = false;
  bool inverted = false;  // Adobe's CMYK: 255 is no ink
  std::string refusal;
};

// Caller-owned output and errors: libjpeg's jump skips no destructor here.
bool decode_jpeg(std::FILE* file, JpegPixels& px, JpegErrors& errors, const ReadOptions& options) {
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_jpeg_error;
  errors.manager.emit_message = on_jpeg_message;
  // An error in a later libjpeg call arrives here as a second, nonzero return from setjmp.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // The limit is applied from the header alone, before memory for the pixels is reserved.
  if (std::uint64_t(info.image_width) * info.image_height > options.max_pixels) {
    px.refusal = notes::too_many_pixels(info.image_width, info.image_height, options.max_pixels);
    jpeg_destroy_decompress(&info);
    return false;
  }
  px.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  px.inverted = px.cmyk && info.saw_Adobe_marker;
  // Must be chosen between reading the header and starting: jpeg_start_decompress derives
  // output_components from it, giving 4 for CMYK, 1 for grey and 3 for RGB.
  info.out_color_space = px.cmyk ? JCS_CMYK : info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  px.rows = info.output_height;
  px.cols = info.output_width;
  px.channels = info.output_components;
  const std::size_t row_bytes = std::size_t(px.cols) * px.channels;
  // A failed allocation is a C++ exception and does not pass through the setjmp branch, so the
  // decoder is destroyed here before the exception goes on.
  try {
    px.data.resize(row_bytes * px.rows);
  } catch (...) {
    jpeg_destroy_decompress(&info);
    throw;
  }
  while (info.output_scanline < info.output_height) {
    // The library writes straight into the row's place in px.data and advances output_scanline
    // itself, which ends the loop.
    JSAMPROW row = &px.data[info.output_scanline * row_bytes];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// R = (255 - C) (255 - K) / 255, rounded down, as for CMYK TIFF files.
std::vector<std::uint16_t> cmyk_to_rgb(const std::vector<unsigned char>& inks, bool inverted) {
  // Four inks become three colours. C = 55 and K = 105 leave paper values of 200 and 150, so R =
  // 30000 / 255 = 117; an inverted file stores 200 and 150 directly.
  std::vector<std::uint16_t> rgb(inks.size() / 4 * 3);
  for (std::size_t p = 0, o = 0; p < inks.size(); p += 4) {
    auto paper = [&](int c) { return std::uint32_t(inverted ? inks[p + c] : 255 - inks[p + c]); };
    for (int c = 0; c < 3; ++c) rgb[o++] = static_cast<std::uint16_t>(paper(c) * paper(3) / 255);
  }
  return rgb;
}

}  // namespace

DecodedImage read_jpeg(const std::string& path, const ReadOptions& options) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_file(path, "rb"));
  if (!file) throw ImageError("cannot be opened");
  JpegPixels px;
  JpegErrors errors;
  if (!decode_jpeg(file.get(), px, errors, options)) {
    // A refusal is no libjpeg error and leaves errors.message empty, so it is tested first.
    if (!px.refusal.empty()) throw ImageError(px.refusal);
    if (errors.ended_early) throw ImageError(notes::kTruncated);
    throw ImageError(std::string("cannot decode this JPEG file (") + errors.message + ")");
  }
  // libjpeg only warns when the data runs out and still delivers rows, so a successful decode has
  // to be tested as well.
  if (errors.ended_early) throw ImageError(notes::kTruncated);
  if (px.rows > kMaxImageSide || px.cols > kMaxImageSide)
    throw ImageError("image size is not supported: each side must be 1 to " + std::to_string(kMaxImageSide) +
                     " pixels");
  DecodedImage image;
  image.format = "jpeg";
  image.rows = static_cast<int>(px.rows);
  image.cols = static_cast<int>(px.cols);
  image.channels = px.channels == 1 ? 1 : 3;
  image.bits = 8;
  if (px.cmyk) image.conversions.push_back(notes::kCmyk);
  if (errors.warning[0] != '\0')
    image.conversions.push_back(std::string("damaged data decoded as far as possible (") + errors.warning +
                                ")");
  if (px.cmyk) {
    image.samples = cmyk_to_rgb(px.data, px.inverted);
  } else {
    image.samples.assign(px.data.begin(), px.data.end());
  }
  return image;
}
