// The photograph as _VarrowLib's tests and benchmarks take it: the shared
// host buffers (suite_test/photograph.h), filled into an ImageMatrix through
// the host import, as the entry point does. Needs _VarrowLib's core headers.
#pragma once

#include <cstdint>

#include "cmatrix.h"
#include "feature_entry.h"
#include "suite_test/photograph.h"

struct HostPhotograph : suite_test::Photograph {
  HostPhotograph crop(std::int32_t row0, std::int32_t col0, std::int32_t n_rows, std::int32_t n_cols) const {
    return {Photograph::crop(row0, col0, n_rows, n_cols)};
  }

  // Fills a fresh image through the host import, as the entry point does.
  void load_grey(ImageMatrix& image) const { load_host_pixels(image, grey.data(), rows, cols, 0); }
  void load_colour(ImageMatrix& image) const { load_host_pixels(image, rgb.data(), rows, cols, 1); }
};

inline const HostPhotograph& photograph() {
  static const HostPhotograph photo{suite_test::photograph()};
  return photo;
}
