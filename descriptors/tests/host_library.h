// The built _KestrelLib opened through the dynamic loader, as a host opens it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

class LoadedKestrel : public testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(KESTREL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (library_) dlclose(library_);
  }

  template <class Fn>
  Fn* symbol(const char* name) {
    void* p = dlsym(library_, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<Fn*>(p);
  }

  // rows x cols pixels of one colour.
  static std::vector<int32_t> solid(int rows, int cols, int r, int g, int b) {
    std::vector<int32_t> buffer;
    for (int i = 0; i < rows * cols; ++i) buffer.insert(buffer.end(), {r, g, b});
    return buffer;
  }

 private:
  void* library_ = nullptr;
};
