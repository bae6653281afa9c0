/* Public C interface of _KestrelLib. See docs/host-api.md for the convention. */
#ifndef KESTREL_LIB_H
#define KESTREL_LIB_H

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

/* Message of the calling thread's last failed Checked call, "" after a success. */
KESTREL_API const char* kestrelLastError(void);

#ifdef __cplusplus
}
#endif

#endif
