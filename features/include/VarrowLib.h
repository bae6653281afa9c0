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
#if defined(VARROW_BUILDING)
#define VARROW_API __declspec(dllexport)
#else
#define VARROW_API __declspec(dllimport)
#endif
#else
#define VARROW_API __attribute__((visibility("default")))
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
 * std::bad_alloc ("bad allocation") when memory runs out; validates nothing.
 * Only C++ hosts built with the library's compiler and C++ runtime (g++ with
 * libstdc++ on Linux, mingw-w64 g++ for the Windows DLLs) catch these
 * exceptions; in any other host (MSVC, clang-cl, C, other languages) a throw
 * ends the process, inside try/catch too: VarrowFeaturesChecked is the portable entry. */
VARROW_API void VarrowFeatures(const int32_t* pixels, int32_t height, int32_t width, const char* feature_name,
                               const char* transform1_name, const char* transform2_name, double* out_values,
                               int is_color);

/* The same without exceptions: returns VARROW_OK or an error status and
 * writes nothing on failure. Before any work it rejects null pointers (a null
 * `pixels` is accepted for an image without pixels), negative sizes and
 * images of 2^32 or more pixels (VARROW_INVALID_ARGUMENT), then unknown keys
 * (VARROW_UNKNOWN_NAME, with a message that names the key:
 * "VarrowFeaturesChecked: unknown transform key \"Nope\""). */
VARROW_API int VarrowFeaturesChecked(const int32_t* pixels, int32_t height, int32_t width,
                                     const char* feature_name, const char* transform1_name,
                                     const char* transform2_name, double* out_values, int is_color);

/* Number of doubles VarrowFeatures writes for the feature key `feature_name`
 * (1 to 72), whatever the transforms and the image; or -VARROW_UNKNOWN_NAME
 * for a key that does not exist and -VARROW_INVALID_ARGUMENT for a null
 * pointer, with the message left for varrowLastError. Never throws. */
VARROW_API int varrowFeatureLength(const char* feature_name);

/* One request of VarrowFeatureSetChecked: the three keys VarrowFeatures takes. */
typedef struct VarrowFeatureRequest {
  const char* feature_name;
  const char* transform1_name;
  const char* transform2_name;
} VarrowFeatureRequest;

/* Computes `request_count` requests on one image and writes their values one
 * after another, in request order, to `out_values` (varrowFeatureSetLength
 * doubles): each request's values are exactly those VarrowFeaturesChecked
 * writes for it alone. The image is imported once, each distinct first
 * transform runs once for all the requests that start with it and each
 * distinct pair of transforms once, and every image is released as soon as
 * no remaining request needs it.
 *
 * The arguments are checked as VarrowFeaturesChecked checks them, and every
 * key of every request before any work: a null or unknown key fails the
 * call (VARROW_INVALID_ARGUMENT, VARROW_UNKNOWN_NAME, with a message that
 * names the request and the key) and nothing is written.
 *
 * A request whose own computation fails (memory running out in its
 * transforms or its family) does not stop the others: its values are NaN,
 * and the call returns the status of the first failed request in request
 * order, with a message that names it. `request_statuses`, when not null,
 * receives every request's status (VARROW_OK for those that succeeded).
 * Never throws. */
VARROW_API int VarrowFeatureSetChecked(const int32_t* pixels, int32_t height, int32_t width,
                                       const VarrowFeatureRequest* requests, int32_t request_count,
                                       double* out_values, int is_color, int* request_statuses);

/* Number of doubles VarrowFeatureSetChecked writes for the requests: the sum
 * of their families' varrowFeatureLength. Every key is checked; a null
 * pointer or negative count gives -VARROW_INVALID_ARGUMENT and an unknown
 * key -VARROW_UNKNOWN_NAME, with the message left for varrowLastError.
 * Never throws. */
VARROW_API int64_t varrowFeatureSetLength(const VarrowFeatureRequest* requests, int32_t request_count);

/* Message of the calling thread's last failed Checked call or length query,
 * "" after a success. */
VARROW_API const char* varrowLastError(void);

#ifdef __cplusplus
}
#endif

#endif
