// A host library opened at run time through the dynamic loader.
#pragma once

#ifdef _WIN32
#define NOMINMAX  // std::min and std::max stay functions
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <stdexcept>
#include <string>

// A library that cannot be opened, or lacks an export featurize calls.
class LibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Library {
 public:
  explicit Library(const std::string& path) : path_(path) {
#ifdef _WIN32
    handle_ = LoadLibraryA(path.c_str());
    if (!handle_)
      throw LibraryError("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
#else
    // Kept in memory after dlclose: FFTW, which two of the libraries link,
    // holds its planner's tables for the life of the process, and
    // unloading it would strand them.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) throw LibraryError(dlerror());
#endif
  }
  ~Library() {
#ifdef _WIN32
    FreeLibrary(handle_);
#else
    dlclose(handle_);
#endif
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  template <class Fn>
  Fn* symbol(const char* name) const {
#ifdef _WIN32
    void* p = reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
    void* p = dlsym(handle_, name);
#endif
    if (!p)
      throw LibraryError(path_ + " lacks the export " + name + ": it is from another version of the suite");
    return reinterpret_cast<Fn*>(p);
  }

 private:
  std::string path_;
#ifdef _WIN32
  HMODULE handle_;
#else
  void* handle_;
#endif
};
