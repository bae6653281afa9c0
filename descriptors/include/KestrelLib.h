/* Public C interface of _KestrelLib. See docs/host-api.md for the convention.
 *
 * Images come as 32-bit integers, row after row: a colour buffer holds
 * rows x cols red, green, blue triples, a grey buffer rows x cols values.
 * Only the low 8 bits of each integer are used (300 reads as 44, -1 as 255).
 * Every output buffer is owned by the host and must hold the number of
 * doubles named for the call; the throwing exports do not check it.
 *
 * One-byte flags are declared unsigned char (ABI of a C or C++ bool): any
 * non-zero value means true.
 *
 * The library keeps process-wide caches: call it from one thread at a time. */
#ifndef KESTREL_LIB_H
#define KESTREL_LIB_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(KESTREL_BUILDING)
#    define KESTREL_API __declspec(dllexport)
#  else
#    define KESTREL_API __declspec(dllimport)
#  endif
#else
#  define KESTREL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KESTREL_OK = 0,
  KESTREL_UNKNOWN_NAME = 1,
  KESTREL_OUT_OF_MEMORY = 2,
  KESTREL_INVALID_ARGUMENT = 3,
  KESTREL_UNSUPPORTED_INPUT = 4,
  KESTREL_INTERNAL_ERROR = 5
};

/* Colour structure histogram: writes `descriptorSize` values 0 ... 255.
 * `descriptorSize` is 32, 64, 128 or 256. The first call with a size below
 * 256 prints the bin transform table it builds on standard output.
 * Throws std::bad_alloc ("bad allocation") for negative sizes or when memory
 * runs out, std::invalid_argument for another descriptorSize. */
KESTREL_API void computeCSD(const int32_t* colorBuffer, int32_t descriptorSize, int32_t rows, int32_t cols,
                            double* output);

/* Edge histogram: writes 80 codes 0 ... 7 (16 sub-images x 5 edge types).
 * Throws std::bad_alloc ("bad allocation") for negative sizes or when memory runs out. */
KESTREL_API void computeEHD(const int32_t* colorBuffer, int32_t rows, int32_t cols, double* output);

/* Homogeneous texture of the top-left 128 x 128 block: writes 32 values
 * (mean, standard deviation, 30 energies), or 62 when `fullLayer` is
 * non-zero (then the 30 energy deviations). An image below 128 x 128 is
 * refused with a message on standard error and the values written are 0.
 * Throws std::bad_alloc ("bad allocation") for negative sizes or when memory runs out. */
KESTREL_API void computeHTD(const int32_t* greyBuffer, unsigned char fullLayer, int32_t rows, int32_t cols,
                            double* output);

/* The same without exceptions: return KESTREL_OK or an error status and
 * write nothing on failure. They reject null pointers, negative sizes, images
 * of 2^32 or more pixels and a descriptorSize other than 32, 64, 128 or 256
 * (KESTREL_INVALID_ARGUMENT); computeHTDChecked returns
 * KESTREL_UNSUPPORTED_INPUT for an image below 128 x 128. */
KESTREL_API int computeCSDChecked(const int32_t* colorBuffer, int32_t descriptorSize, int32_t rows, int32_t cols,
                                  double* output);
KESTREL_API int computeEHDChecked(const int32_t* colorBuffer, int32_t rows, int32_t cols, double* output);
KESTREL_API int computeHTDChecked(const int32_t* greyBuffer, unsigned char fullLayer, int32_t rows, int32_t cols,
                                  double* output);

/* Message of the calling thread's last failed Checked call, "" after a success. */
KESTREL_API const char* kestrelLastError(void);

#ifdef __cplusplus
}
#endif

#endif
