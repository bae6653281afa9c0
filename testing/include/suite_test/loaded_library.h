// A built library opened through the dynamic loader, as a host opens it:
// the one way the tests and benchmarks load a library. Failing to load it or
// to find an export throws, which a test reports as its failure.
#pragma once

#include <stdexcept>
#include <string>

#include "suite/dynamic_library.h"

namespace suite_test {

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

  // The export `name` as a function of type Fn.
  template <class Fn>
  Fn* symbol(const char* name) const {
    void* p = suite_library_symbol(handle_, name);
    if (!p) throw std::runtime_error(std::string("no export ") + name);
    return reinterpret_cast<Fn*>(p);
  }

  // The export `name`, typed as the declaration `exported` of the public header.
  template <class Fn>
  Fn* get(const char* name, Fn* /*exported*/) const {
    return symbol<Fn>(name);
  }

 private:
  suite_library handle_;
};

}  // namespace suite_test

// The export of that name, typed as the public header declares it.
#define SUITE_EXPORT(library, name) ((library).get(#name, &name))
