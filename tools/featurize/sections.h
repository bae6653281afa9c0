// One section of featurize's output per library. A section loads its
// library once (throwing LibraryError when that fails), takes the names of
// its values from the catalogue (throwing CatalogueError when the catalogue
// lacks a key or disagrees with the library's length query), and then
// computes its blocks for each image; a failing block is reported in its
// outcome rather than ending the run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "catalogue.h"
#include "host_image.h"
#include "library.h"
#include "output.h"

class Section {
 public:
  virtual ~Section() = default;
  virtual const char* key() const = 0;  // "_VarrowLib", ...
  // The same blocks, in the same order, for every image.
  virtual const std::vector<Block>& blocks() const = 0;
  // One outcome per block.
  virtual std::vector<Outcome> compute(const HostImage& image) const = 0;
};

std::unique_ptr<Section> open_varrow_section(const std::string& library_path, const Catalogue& catalogue);
std::unique_ptr<Section> open_dunlin_section(const std::string& library_path, const Catalogue& catalogue);
std::unique_ptr<Section> open_kestrel_section(const std::string& library_path, const Catalogue& catalogue);
