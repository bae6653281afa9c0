// One section of featurize's output per library. A section loads its
// library once (throwing LibraryError when that fails) and then computes a
// JSON object for each image; failures of single computations are reported
// inside that object as {"error": message} rather than ending the run.
#pragma once

#include <memory>
#include <string>

#include "document.h"
#include "host_image.h"
#include "library.h"

class Section {
 public:
  virtual ~Section() = default;
  virtual Document compute(const HostImage& image) const = 0;
};

std::unique_ptr<Section> open_varrow_section(const std::string& library_path);
std::unique_ptr<Section> open_dunlin_section(const std::string& library_path);
std::unique_ptr<Section> open_kestrel_section(const std::string& library_path);
