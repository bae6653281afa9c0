/* Opening a library at run time, as the suite's hosts do: dlopen and dlsym
 * on POSIX systems, LoadLibrary and GetProcAddress on Windows. Plain C, so
 * that C hosts include it as well as C++ ones. Paths are UTF-8: on Windows
 * they reach LoadLibraryW as UTF-16, so that a library in any folder loads
 * (a path whose bytes are not UTF-8 is read in the ANSI code page). */
#ifndef SUITE_DYNAMIC_LIBRARY_H
#define SUITE_DYNAMIC_LIBRARY_H

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX /* std::min and std::max stay functions */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

typedef void* suite_library;

#ifdef _WIN32
/* The path in UTF-16, to be released with free(); null when it cannot be
 * converted. */
static inline wchar_t* suite_library_wide_path(const char* path) {
  UINT code_page = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  int n = MultiByteToWideChar(code_page, flags, path, -1, NULL, 0);
  wchar_t* wide;
  if (n == 0) {
    code_page = CP_ACP;
    flags = 0;
    n = MultiByteToWideChar(code_page, flags, path, -1, NULL, 0);
  }
  if (n == 0) return NULL;
  wide = (wchar_t*)malloc((size_t)n * sizeof(wchar_t));
  if (wide && MultiByteToWideChar(code_page, flags, path, -1, wide, n) == 0) {
    free(wide);
    wide = NULL;
  }
  return wide;
}

static inline HMODULE suite_library_load_wide(const char* path) {
  wchar_t* wide = suite_library_wide_path(path);
  HMODULE module = wide ? LoadLibraryW(wide) : NULL;
  const DWORD error = GetLastError();
  free(wide);
  SetLastError(error);
  return module;
}
#endif

/* Null when the library cannot be loaded; suite_library_error says why. */
static inline suite_library suite_library_open(const char* path) {
#ifdef _WIN32
  return (suite_library)suite_library_load_wide(path);
#else
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

/* As suite_library_open, but the library stays mapped after the last close:
 * FFTW, which two of the libraries link, keeps its planner's tables for the
 * life of the process, and unloading them would strand them. */
static inline suite_library suite_library_open_resident(const char* path) {
#ifdef _WIN32
  HMODULE module = suite_library_load_wide(path);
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
  wchar_t* wide = suite_library_wide_path(path);
  const int loaded = wide && GetModuleHandleW(wide) != NULL;
  free(wide);
  return loaded;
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
