/* Public C interface of _DunlinLib. See docs/host-api.md for the convention. */
#ifndef DUNLIN_LIB_H
#define DUNLIN_LIB_H

#if defined(_WIN32)
#  if defined(DUNLIN_BUILDING)
#    define DUNLIN_API __declspec(dllexport)
#  else
#    define DUNLIN_API __declspec(dllimport)
#  endif
#else
#  define DUNLIN_API __attribute__((visibility("default")))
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

/* Message of the calling thread's last failed Checked call, "" after a success. */
DUNLIN_API const char* dunlinLastError(void);

#ifdef __cplusplus
}
#endif

#endif
