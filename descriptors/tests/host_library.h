// The built _KestrelLib opened through the dynamic loader, as a host opens it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "suite/dynamic_library.h"

class LoadedKestrel : public testing::Test {
 protected:
  void SetUp() override {
    library_ = suite_library_open(KESTREL_LIBRARY_PATH);
    ASSERT_NE(library_, nullptr) << suite_library_error();
  }
  void TearDown() override {
    if (library_) suite_library_close(library_);
  }

  template <class Fn>
  Fn* symbol(const char* name) {
    void* p = suite_library_symbol(library_, name);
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
  suite_library library_ = nullptr;
};
