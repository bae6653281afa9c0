/* Public C interface of _VarrowLib. See docs/host-api.md for the convention. */
#ifndef VARROW_LIB_H
#define VARROW_LIB_H

/* Version of the image feature suite this header belongs to. */
#define VARROW_VERSION "0.2.0"
#define VARROW_VERSION_MAJOR 0
#define VARROW_VERSION_MINOR 2
#define VARROW_VERSION_PATCH 0

#include <stdint.h>

#if defined(_WIN32)
#  if defined(VARROW_BUILDING)
#    define VARROW_API __declspec(dllexport)
#  else
#    define VARROW_API __declspec(dllimport)
#  endif
#else
#  define VARROW_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VARROW_OK = 0,
  VARROW_UNKNOWN_NAME = 1,
  VARROW_OUT_OF_MEMORY = 2,
  VARROW_INVALID_ARGUMENT = 3,
  VARROW_UNSUPPORTED_INPUT = 4,
  VARROW_INTERNAL_ERROR = 5
};

/* Computes the feature family `feature_name` of the image after the
 * transforms `transform1_name` and then `transform2_name`, and writes its
 * values (1 to 72 doubles, see the README) to `out_values`.
 *
 * `pixels` holds `height` x `width` grey values, or with a non-zero low
 * byte of `is_color` as many red, green, blue triples, row after row.
 * Throws std::out_of_range("invalid map<K, T> key") for an unknown key and
 * std::bad_alloc ("bad allocation") when memory runs out; validates nothing. */
VARROW_API void VarrowFeatures(const int32_t* pixels, int32_t height, int32_t width, const char* feature_name,
                               const char* transform1_name, const char* transform2_name, double* out_values,
                               int is_color);

/* The same without exceptions: returns VARROW_OK or an error status and
 * writes nothing on failure. Rejects null pointers, negative sizes and
 * images of 2^32 or more pixels. */
VARROW_API int VarrowFeaturesChecked(const int32_t* pixels, int32_t height, int32_t width, const char* feature_name,
                                     const char* transform1_name, const char* transform2_name, double* out_values,
                                     int is_color);

/* Number of doubles VarrowFeatures writes for the feature key `feature_name`
 * (1 to 72), whatever the transforms and the image; or -VARROW_UNKNOWN_NAME
 * for a key that does not exist and -VARROW_INVALID_ARGUMENT for a null
 * pointer, with the message left for varrowLastError. Never throws. */
VARROW_API int varrowFeatureLength(const char* feature_name);

/* Message of the calling thread's last failed Checked call or length query,
 * "" after a success. */
VARROW_API const char* varrowLastError(void);

#ifdef __cplusplus
}
#endif

#endif
