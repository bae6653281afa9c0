// The built _KestrelLib opened through the dynamic loader, as a host opens it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "suite_test/loaded_library.h"

class LoadedKestrel : public testing::Test {
 protected:
  void SetUp() override { library_ = std::make_unique<suite_test::LoadedLibrary>(KESTREL_LIBRARY_PATH); }
  void TearDown() override { library_.reset(); }

  template <class Fn>
  Fn* symbol(const char* name) {
    return library_->symbol<Fn>(name);
  }

  // rows x cols pixels of one colour.
  static std::vector<int32_t> solid(int rows, int cols, int r, int g, int b) {
    std::vector<int32_t> buffer;
    for (int i = 0; i < rows * cols; ++i) buffer.insert(buffer.end(), {r, g, b});
    return buffer;
  }

 private:
  std::unique_ptr<suite_test::LoadedLibrary> library_;
};
