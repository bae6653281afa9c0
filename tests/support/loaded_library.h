// A built library opened through the dynamic loader, as a host opens it.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  }
  ~LoadedLibrary() {
    if (handle_) dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // The export `name`, typed as the declaration `exported` of the public header.
  template <class Fn>
  Fn* get(const char* name, Fn* /*exported*/) const {
    void* p = dlsym(handle_, name);
    if (!p) throw std::runtime_error(std::string("dlsym: ") + name);
    return reinterpret_cast<Fn*>(p);
  }

 private:
  void* handle_;
};

#define SUITE_EXPORT(library, name) ((library).get(#name, &name))
