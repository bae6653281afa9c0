// A built library opened through the dynamic loader, as a host opens it.
#pragma once

#include <stdexcept>
#include <string>

#include "suite/dynamic_library.h"

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* path) : handle_(suite_library_open(path)) {
    if (!handle_) throw std::runtime_error(std::string("cannot load ") + path + ": " + suite_library_error());
  }
  ~LoadedLibrary() {
    if (handle_) suite_library_close(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // The export `name`, typed as the declaration `exported` of the public header.
  template <class Fn>
  Fn* get(const char* name, Fn* /*exported*/) const {
    void* p = suite_library_symbol(handle_, name);
    if (!p) throw std::runtime_error(std::string("no export ") + name);
    return reinterpret_cast<Fn*>(p);
  }

 private:
  suite_library handle_;
};

#define SUITE_EXPORT(library, name) ((library).get(#name, &name))
