// A host library opened at run time through the dynamic loader.
#pragma once

#include <stdexcept>
#include <string>

#include "suite/dynamic_library.h"

// A library that cannot be opened, or lacks an export featurize calls.
class LibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Library {
 public:
  // Kept in memory after the close: FFTW, which two of the libraries link,
  // holds its planner's tables for the life of the process.
  explicit Library(const std::string& path)
      : path_(path), handle_(suite_library_open_resident(path.c_str())) {
    if (!handle_) throw LibraryError(suite_library_error());
  }
  ~Library() { suite_library_close(handle_); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  template <class Fn>
  Fn* symbol(const char* name) const {
    void* p = suite_library_symbol(handle_, name);
    if (!p)
      throw LibraryError(path_ + " lacks the export " + name + ": it is from another version of the suite");
    return reinterpret_cast<Fn*>(p);
  }

 private:
  std::string path_;
  suite_library handle_;
};
