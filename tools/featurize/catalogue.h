// The feature catalogue (catalogue/catalogue.json): the key, label, value
// count and value names of every family, transform and descriptor. The
// Python package reads the same file, so both name a value alike.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// A catalogue that cannot be read, lacks a key featurize computes, or
// disagrees with what a loaded library says it writes.
class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CatalogueTransform {
  std::string key;
  std::string label;  // "" for the image unchanged
  std::string input;  // "grey", "colour" or "any"
};

struct CatalogueEntry {
  std::string key;
  std::string label;
  std::string input;
  std::string export_name;  // descriptors: the Checked export that computes it
  int count = 0;
  std::vector<std::string> names;  // one per value, `count` of them
  int values_per_colour = 0;       // dominant colours: slots of this many values...
  int max_colours = 0;             // ...this many of them
};

struct CatalogueLibrary {
  std::string name;
  std::vector<CatalogueTransform> transforms;
  std::vector<CatalogueEntry> entries;
};

class Catalogue {
 public:
  // Throws CatalogueError naming the file and what is wrong with it.
  static Catalogue load(const std::string& path);

  const std::string& path() const { return path_; }
  // Throw CatalogueError when the catalogue lacks the library or key.
  const CatalogueLibrary& library(const std::string& name) const;
  const CatalogueEntry& entry(const std::string& library_name, const std::string& key) const;

 private:
  std::string path_;
  std::vector<CatalogueLibrary> libraries_;
};

// The error of a library whose length query disagrees with the catalogue's
// count: the values would be misnamed, or overrun a buffer sized by it.
CatalogueError count_mismatch(const Catalogue& catalogue, const std::string& library_name,
                              const CatalogueEntry& entry, int library_count);
