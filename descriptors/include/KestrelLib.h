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
 * Every export may be called from several threads at once. */
#ifndef KESTREL_LIB_H
#define KESTREL_LIB_H

/* Version of the image feature suite this header belongs to. */
#define KESTREL_VERSION "0.2.0"
#define KESTREL_VERSION_MAJOR 0
#define KESTREL_VERSION_MINOR 2
#define KESTREL_VERSION_PATCH 0

#include <stdint.h>

#if defined(_WIN32)
#if defined(KESTREL_BUILDING)
#define KESTREL_API __declspec(dllexport)
#else
#define KESTREL_API __declspec(dllimport)
#endif
#else
#define KESTREL_API __attribute__((visibility("default")))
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
 * runs out, std::invalid_argument for another descriptorSize.
 * Only C++ hosts built with the library's compiler and C++ runtime (g++ with
 * libstdc++ on Linux, mingw-w64 g++ for the Windows DLLs) catch these
 * exceptions; in any other host (MSVC, clang-cl, C, other languages) a throw
 * ends the process, inside try/catch too: computeCSDChecked is the portable entry. */
KESTREL_API void computeCSD(const int32_t* colorBuffer, int32_t descriptorSize, int32_t rows, int32_t cols,
                            double* output);

/* Edge histogram: writes 80 codes 0 ... 7 (16 sub-images x 5 edge types).
 * Throws std::bad_alloc ("bad allocation") for negative sizes or when memory runs out.
 * Only C++ hosts built with the library's compiler and C++ runtime (g++ with
 * libstdc++ on Linux, mingw-w64 g++ for the Windows DLLs) catch these
 * exceptions; in any other host (MSVC, clang-cl, C, other languages) a throw
 * ends the process, inside try/catch too: computeEHDChecked is the portable entry. */
KESTREL_API void computeEHD(const int32_t* colorBuffer, int32_t rows, int32_t cols, double* output);

/* Homogeneous texture of the top-left 128 x 128 block: writes 32 values
 * (mean, standard deviation, 30 energies), or 62 when `fullLayer` is
 * non-zero (then the 30 energy deviations). An image below 128 x 128 is
 * refused with a message on standard error and the values written are 0.
 * Throws std::bad_alloc ("bad allocation") for negative sizes or when memory runs out.
 * Only C++ hosts built with the library's compiler and C++ runtime (g++ with
 * libstdc++ on Linux, mingw-w64 g++ for the Windows DLLs) catch these
 * exceptions; in any other host (MSVC, clang-cl, C, other languages) a throw
 * ends the process, inside try/catch too: computeHTDChecked is the portable entry. */
KESTREL_API void computeHTD(const int32_t* greyBuffer, unsigned char fullLayer, int32_t rows, int32_t cols,
                            double* output);

/* Scalable colour: writes min(numberOfCoefficients, 256) coefficients of
 * the Haar-transformed HSV histogram of the whole image, in coefficient
 * order, each offset and clipped to its bit range (-255 ... 255 at most).
 * A number above 256 is cut to 256: there are no more coefficients. An image
 * without pixels gives the coefficients of an empty histogram.
 * Throws std::bad_alloc ("bad allocation") for a negative
 * numberOfCoefficients, negative sizes or when memory runs out.
 * Only C++ hosts built with the library's compiler and C++ runtime (g++ with
 * libstdc++ on Linux, mingw-w64 g++ for the Windows DLLs) catch these
 * exceptions; in any other host (MSVC, clang-cl, C, other languages) a throw
 * ends the process, inside try/catch too: computeSCDChecked is the portable entry. */
KESTREL_API void computeSCD(const int32_t* colorBuffer, int32_t numberOfCoefficients, int32_t rows,
                            int32_t cols, double* output);

/* Colour layout: writes the Y coefficients, then the Cb, then the Cr
 * coefficients, in zigzag order. A number below 3 counts as 3 and one above
 * 64 as 64, so the output holds max(3, min(numberOfYCoeff, 64)) +
 * 2 max(3, min(numberOfCCoeff, 64)) values.
 * Throws std::bad_alloc ("bad allocation") for a negative number, negative
 * sizes or when memory runs out.
 * Only C++ hosts built with the library's compiler and C++ runtime (g++ with
 * libstdc++ on Linux, mingw-w64 g++ for the Windows DLLs) catch these
 * exceptions; in any other host (MSVC, clang-cl, C, other languages) a throw
 * ends the process, inside try/catch too: computeCLDChecked is the portable entry. */
KESTREL_API void computeCLD(const int32_t* colorBuffer, int32_t numberOfYCoeff, int32_t numberOfCCoeff,
                            int32_t rows, int32_t cols, double* output);

/* A dominant colour descriptor kept by the library for the host. A handle
 * is an opaque number, never an address; the library recognises every handle
 * it did not give out or has released. */
typedef struct KestrelDominantColors* KestrelDCDHandle;

/* Dominant colour: extracts up to 8 dominant colours, stores their number
 * through colorCount and returns the handle of the descriptor, which lives
 * until releaseDCD. With `normalize` the percentages are 0 ... 31 and each
 * colour component is quantised to bin1, bin2, bin3 levels (a bin number
 * outside 1 ... 255 means 32), else the percentages are 0 ... 99 and the
 * components 0 ... 255. `variance` and `spatial` ask for the variances and
 * the spatial coherency. An image without pixels has no colour.
 * Throws std::bad_alloc ("bad allocation") for negative sizes or when memory
 * runs out.
 * Only C++ hosts built with the library's compiler and C++ runtime (g++ with
 * libstdc++ on Linux, mingw-w64 g++ for the Windows DLLs) catch these
 * exceptions; in any other host (MSVC, clang-cl, C, other languages) a throw
 * ends the process, inside try/catch too: computeDCDChecked is the portable entry. */
KESTREL_API KestrelDCDHandle computeDCD(const int32_t* colorBuffer, unsigned char normalize,
                                        unsigned char variance, unsigned char spatial, int32_t bin1,
                                        int32_t bin2, int32_t bin3, int32_t rows, int32_t cols,
                                        int32_t* colorCount);

/* Writes, per dominant colour, percentage, red, green, blue and, when
 * `variance` is non-zero, the three variances (4 or 7 doubles per colour),
 * and, when `spatial` is non-zero, the spatial coherency (1 ... 31, or 0 when
 * not computed) through spatialCoherency. A handle can be read any number of
 * times. For a handle that is not live it writes nothing and throws
 * std::invalid_argument ("returnDCD: the dominant colour handle is unknown
 * or already released").
 * Only C++ hosts built with the library's compiler and C++ runtime (g++ with
 * libstdc++ on Linux, mingw-w64 g++ for the Windows DLLs) catch these
 * exceptions; in any other host (MSVC, clang-cl, C, other languages) a throw
 * ends the process, inside try/catch too: returnDCDChecked is the portable entry. */
KESTREL_API void returnDCD(KestrelDCDHandle handle, unsigned char variance, unsigned char spatial,
                           double* output, int32_t* spatialCoherency);

/* Releases the descriptor of a handle; the handle is dead afterwards.
 * Throws std::invalid_argument ("releaseDCD: the dominant colour handle is
 * unknown or already released") for a handle that is not live, null
 * included.
 * Only C++ hosts built with the library's compiler and C++ runtime (g++ with
 * libstdc++ on Linux, mingw-w64 g++ for the Windows DLLs) catch these
 * exceptions; in any other host (MSVC, clang-cl, C, other languages) a throw
 * ends the process, inside try/catch too: releaseDCDChecked is the portable entry. */
KESTREL_API void releaseDCD(KestrelDCDHandle handle);

/* Region shape of the region where the mask is non-zero (rows x cols
 * integers): writes 35 codes 0 ... 15, the angular radial transform orders
 * (0, 1), (0, 2), then (p, 0), (p, 1), (p, 2) for p = 1 ... 11. The colour
 * buffer is read but plays no part. An empty or one-pixel region gives 35
 * zeros.
 * Throws std::bad_alloc ("bad allocation") for negative sizes or when memory
 * runs out.
 * Only C++ hosts built with the library's compiler and C++ runtime (g++ with
 * libstdc++ on Linux, mingw-w64 g++ for the Windows DLLs) catch these
 * exceptions; in any other host (MSVC, clang-cl, C, other languages) a throw
 * ends the process, inside try/catch too: computeRSDChecked is the portable entry. */
KESTREL_API void computeRSD(const int32_t* colorBuffer, const int32_t* maskBuffer, int32_t rows, int32_t cols,
                            double* output);

/* The same without exceptions: return KESTREL_OK or an error status and
 * write nothing on failure. Before any work they reject null pointers (a null
 * image buffer is accepted for an image without pixels), negative sizes,
 * images of 2^32 or more pixels and a descriptorSize other than 32, 64, 128
 * or 256 (KESTREL_INVALID_ARGUMENT); computeHTDChecked returns
 * KESTREL_UNSUPPORTED_INPUT for an image below 128 x 128, with the same line
 * on standard error as computeHTD. */
KESTREL_API int computeCSDChecked(const int32_t* colorBuffer, int32_t descriptorSize, int32_t rows,
                                  int32_t cols, double* output);
KESTREL_API int computeEHDChecked(const int32_t* colorBuffer, int32_t rows, int32_t cols, double* output);
KESTREL_API int computeHTDChecked(const int32_t* greyBuffer, unsigned char fullLayer, int32_t rows,
                                  int32_t cols, double* output);

/* The same without exceptions for the colour, dominant colour and region
 * shape exports. They reject null pointers (a null colour or mask buffer is
 * accepted for an image without pixels), negative sizes, images of 2^32 or
 * more pixels, and a negative numberOfCoefficients, numberOfYCoeff or
 * numberOfCCoeff (KESTREL_INVALID_ARGUMENT). computeDCDChecked stores the
 * handle through its last argument. returnDCDChecked and releaseDCDChecked
 * return KESTREL_INVALID_ARGUMENT for a handle that is not live and write
 * nothing; returnDCDChecked accepts a null output for a descriptor without
 * colours and a null spatialCoherency when `spatial` is 0. */
KESTREL_API int computeSCDChecked(const int32_t* colorBuffer, int32_t numberOfCoefficients, int32_t rows,
                                  int32_t cols, double* output);
KESTREL_API int computeCLDChecked(const int32_t* colorBuffer, int32_t numberOfYCoeff, int32_t numberOfCCoeff,
                                  int32_t rows, int32_t cols, double* output);
KESTREL_API int computeDCDChecked(const int32_t* colorBuffer, unsigned char normalize, unsigned char variance,
                                  unsigned char spatial, int32_t bin1, int32_t bin2, int32_t bin3,
                                  int32_t rows, int32_t cols, int32_t* colorCount, KestrelDCDHandle* handle);
KESTREL_API int returnDCDChecked(KestrelDCDHandle handle, unsigned char variance, unsigned char spatial,
                                 double* output, int32_t* spatialCoherency);
KESTREL_API int releaseDCDChecked(KestrelDCDHandle handle);
KESTREL_API int computeRSDChecked(const int32_t* colorBuffer, const int32_t* maskBuffer, int32_t rows,
                                  int32_t cols, double* output);

/* Number of doubles the export named `exportName` (or its Checked twin)
 * writes to its output buffer with these parameters, whatever the image:
 *   "computeCSD"  parameter1 = descriptorSize (32, 64, 128 or 256)
 *   "computeSCD"  parameter1 = numberOfCoefficients (>= 0): min(it, 256)
 *   "computeCLD"  parameter1 = numberOfYCoeff, parameter2 = numberOfCCoeff
 *                 (>= 0): max(3, min(Y, 64)) + 2 max(3, min(C, 64))
 *   "computeHTD"  parameter1 = fullLayer: 62 when non-zero, else 32
 *   "computeEHD"  80
 *   "computeRSD"  35
 *   "returnDCD"   parameter1 = colour count (0 ... 8), parameter2 = variance:
 *                 7 per colour when non-zero, else 4
 * Parameters a name does not use are ignored. Returns -KESTREL_UNKNOWN_NAME
 * for another name and -KESTREL_INVALID_ARGUMENT for a null pointer or a
 * parameter the export's twin rejects, with the message left for
 * kestrelLastError. Never throws. */
KESTREL_API int kestrelDescriptorLength(const char* exportName, int32_t parameter1, int32_t parameter2);

/* Message of the calling thread's last failed Checked call or length query,
 * "" after a success. */
KESTREL_API const char* kestrelLastError(void);

#ifdef __cplusplus
}
#endif

#endif
