/* Opening a library at run time, as the suite's hosts do: dlopen and dlsym
 * on POSIX systems, LoadLibrary and GetProcAddress on Windows. Plain C, so
 * that C hosts include it as well as C++ ones. */
#ifndef SUITE_DYNAMIC_LIBRARY_H
#define SUITE_DYNAMIC_LIBRARY_H

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX /* std::min and std::max stay functions */
#endif
#include <stdio.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

typedef void* suite_library;

/* Null when the library cannot be loaded; suite_library_error says why. */
static inline suite_library suite_library_open(const char* path) {
#ifdef _WIN32
  return (suite_library)LoadLibraryA(path);
#else
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

/* As suite_library_open, but the library stays mapped after the last close:
 * FFTW, which two of the libraries link, keeps its planner's tables for the
 * life of the process, and unloading them would strand them. */
static inline suite_library suite_library_open_resident(const char* path) {
#ifdef _WIN32
  HMODULE module = LoadLibraryA(path);
  HMODULE pinned = NULL;
  /* The module's base address lies inside it, whatever the path's spelling. */
  if (module)
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)module,
                       &pinned);
  return (suite_library)module;
#else
  return dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#endif
}

/* Whether the library at path is mapped into this process. */
static inline int suite_library_is_loaded(const char* path) {
#ifdef _WIN32
  return GetModuleHandleA(path) != NULL;
#else
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != NULL;
#endif
}

/* Null when the library has no export of that name. */
static inline void* suite_library_symbol(suite_library library, const char* name) {
#ifdef _WIN32
  return (void*)GetProcAddress((HMODULE)library, name);
#else
  return dlsym(library, name);
#endif
}

static inline void suite_library_close(suite_library library) {
#ifdef _WIN32
  FreeLibrary((HMODULE)library);
#else
  dlclose(library);
#endif
}

/* The reason of the last failed open or look-up of this thread. */
static inline const char* suite_library_error(void) {
#ifdef _WIN32
#ifdef _MSC_VER
  static __declspec(thread) char message[256];
#else
  static __thread char message[256];
#endif
  const DWORD code = GetLastError();
  const int n = snprintf(message, sizeof message, "Windows error %lu: ", (unsigned long)code);
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0,
                                message + n, (DWORD)(sizeof message - (size_t)n), NULL);
  /* The system's text ends in a line break. */
  while (length > 0 && (message[n + length - 1] == '\n' || message[n + length - 1] == '\r')) --length;
  message[n + length] = '\0';
  if (length == 0) message[n - 2] = '\0';
  return message;
#else
  const char* message = dlerror();
  return message ? message : "no error";
#endif
}

#endif
