// The feature catalogue (catalogue/catalogue.json): the key, label, value
// count and value names of every family, transform and descriptor, and how
// each descriptor is called (its export, parameters and input buffer). The
// Python package reads the same file, checks it by the same rules
// (catalogue/catalogue.schema.json) and refuses a broken one with the same
// message, so both hosts name and compute a value alike.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// A catalogue that cannot be read, breaks a rule of the schema, lacks a
// library featurize computes, or disagrees with what a loaded library says
// it writes.
class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CatalogueTransform {
  std::string key;
  std::string label;  // "" for the image unchanged
  std::string input;  // "grey", "colour" or "any"
};

// The region a descriptor receives: 1 where the `input` buffer ("grey" or
// "grey8") holds at least `minimum`, 0 elsewhere.
struct CatalogueMask {
  std::string input;
  std::int32_t minimum = 0;
};

struct CatalogueEntry {
  std::string key;
  std::string label;
  std::string input;        // the host buffer it receives: "grey", "grey8" or "colour"
  std::string export_name;  // descriptors: the export ("computeCSD"), called through its Checked twin
  std::map<std::string, std::int32_t> parameters;  // named as the export's arguments
  bool has_mask = false;
  CatalogueMask mask;
  int count = 0;
  std::vector<std::string> names;  // one per value, `count` of them
  int values_per_colour = 0;       // dominant colours: slots of this many values...
  int max_colours = 0;             // ...this many of them

  std::int32_t parameter(const std::string& name) const { return parameters.at(name); }
};

struct CatalogueLibrary {
  std::string name;
  std::vector<CatalogueTransform> transforms;
  std::vector<CatalogueEntry> entries;
};

class Catalogue {
 public:
  // Throws CatalogueError naming the file and what is wrong with it, in the
  // words the Python package uses.
  static Catalogue load(const std::string& path);
  // The same from the file's bytes (path only names it in messages).
  static Catalogue parse(const std::string& bytes, const std::string& path);

  const std::string& path() const { return path_; }
  // Throws CatalogueError when the catalogue lacks the library.
  const CatalogueLibrary& library(const std::string& name) const;

 private:
  std::string path_;
  std::vector<CatalogueLibrary> libraries_;
};

// A string as JSON quotes it: one line, whatever it holds.
std::string json_quoted(const std::string& text);

// The error of a library whose length query disagrees with the catalogue:
// "<path> gives "<key>" <what>, <library> writes <n>: ...". The values would
// be misnamed, or overrun a buffer sized by the catalogue.
CatalogueError length_mismatch(const Catalogue& catalogue, const std::string& library_name,
                               const CatalogueEntry& entry, const std::string& what, int library_count);
CatalogueError count_mismatch(const Catalogue& catalogue, const std::string& library_name,
                              const CatalogueEntry& entry, int library_count);
// The error of an entry whose key the library's length query does not know.
CatalogueError unknown_to_library(const Catalogue& catalogue, const std::string& library_name,
                                  const CatalogueEntry& entry);
