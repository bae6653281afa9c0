/* Public C interface of _DunlinLib. See docs/host-api.md for the convention. */
#ifndef DUNLIN_LIB_H
#define DUNLIN_LIB_H

/* Version of the image feature suite this header belongs to. */
#define DUNLIN_VERSION "0.2.0"
#define DUNLIN_VERSION_MAJOR 0
#define DUNLIN_VERSION_MINOR 2
#define DUNLIN_VERSION_PATCH 0

#include <stdint.h>

#if defined(_WIN32)
#if defined(DUNLIN_BUILDING)
#define DUNLIN_API __declspec(dllexport)
#else
#define DUNLIN_API __declspec(dllimport)
#endif
#else
#define DUNLIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  DUNLIN_OK = 0,
  DUNLIN_UNKNOWN_NAME = 1,
  DUNLIN_OUT_OF_MEMORY = 2,
  DUNLIN_INVALID_ARGUMENT = 3,
  DUNLIN_UNSUPPORTED_INPUT = 4,
  DUNLIN_INTERNAL_ERROR = 5
};

/* Number of doubles each export writes to `out`. */
#define DUNLIN_EHD_SIZE 80
#define DUNLIN_HTD_SIZE 48

/* `pixels` holds `rows` x `cols` grey values, row after row (pixel (r, c) is
 * element r * cols + c), taken at their full 32-bit value.
 *
 * extractEHD writes the 80-value local edge histogram: for each of the 16
 * sub-images of a 4 x 4 partition (row-major), the share of its blocks whose
 * edge is vertical, horizontal, 45 degrees, 135 degrees and non-directional.
 * A sub-image that received no block yields NaN for its five values.
 *
 * extractHTD writes the 48-value homogeneous texture: the means (0..23) and
 * standard deviations (24..47) of the magnitude of the image filtered by 24
 * Gabor filters, scale-major (4 scales, finest first; 6 orientations of 30
 * degrees). An image without pixels yields 48 NaN.
 *
 * The throwing exports throw std::bad_alloc with the message "bad allocation"
 * for negative or overflowing sizes and when memory runs out, and validate
 * nothing else; on failure nothing is written to `out`.
 * Only C++ hosts built with the library's compiler and C++ runtime (g++ with
 * libstdc++ on Linux, mingw-w64 g++ for the Windows DLLs) catch these
 * exceptions; in any other host (MSVC, clang-cl, C, other languages) a throw
 * ends the process, inside try/catch too: their Checked twins below are the
 * portable entry. */
DUNLIN_API void extractEHD(const int32_t* pixels, int32_t rows, int32_t cols, double* out);
DUNLIN_API void extractHTD(const int32_t* pixels, int32_t rows, int32_t cols, double* out);

/* The same without exceptions: return DUNLIN_OK or an error status and write
 * nothing on failure. They reject null pointers (a null `pixels` is accepted
 * for an image without pixels), negative sizes and images of 2^32 or more
 * pixels (DUNLIN_INVALID_ARGUMENT); memory exhaustion gives
 * DUNLIN_OUT_OF_MEMORY. */
DUNLIN_API int extractEHDChecked(const int32_t* pixels, int32_t rows, int32_t cols, double* out);
DUNLIN_API int extractHTDChecked(const int32_t* pixels, int32_t rows, int32_t cols, double* out);

/* Number of doubles the export named `export_name` writes ("extractEHD"
 * 80, "extractHTD" 48; its Checked twin writes as many), whatever the image;
 * or -DUNLIN_UNKNOWN_NAME for another name and -DUNLIN_INVALID_ARGUMENT for a
 * null pointer, with the message left for dunlinLastError. Never throws. */
DUNLIN_API int dunlinDescriptorLength(const char* export_name);

/* Message of the calling thread's last failed Checked call or length query,
 * "" after a success. */
DUNLIN_API const char* dunlinLastError(void);

#ifdef __cplusplus
}
#endif

#endif
