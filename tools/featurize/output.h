// featurize's two output formats from the same computed blocks: a JSON
// document per image, each value named, and a CSV table with a row per image
// and a column per value, named as the Python package names its columns.
#pragma once

#include <string>
#include <vector>

#include "document.h"

// A family after a transform, or a descriptor: a run of named values.
struct Block {
  std::vector<std::string> json_path;     // the keys under the library's object
  std::string column_prefix;              // "haralick", "haralick(fourier)", "csd256"
  const std::vector<std::string>* names;  // the catalogue's, one per value
};

// A block's values for one image, or why there are none.
struct Outcome {
  std::vector<double> values;  // as many as the block has names
  std::string error;           // empty when the values were computed
};

// A library's object: each block at its path, as {name: value, ...} or as
// {"error": message}.
Document library_document(const std::vector<Block>& blocks, const std::vector<Outcome>& outcomes);

// One library's blocks and, for a row, their outcomes.
struct SectionOutcomes {
  const std::vector<Block>* blocks;
  std::vector<Outcome> outcomes;
};

// "image", "page", "error", "conversions", then "<prefix>.<name>" for every
// value of every block. The error column holds "<prefix>: message" of each
// failed block, joined by "; ", or why the image could not be read;
// "conversions" the image's conversion notes, joined by "; ".
std::string csv_header(const std::vector<const std::vector<Block>*>& sections);
std::size_t csv_column_count(const std::vector<const std::vector<Block>*>& sections);
std::string csv_row(const std::string& image, int page, const std::string& conversions,
                    const std::vector<SectionOutcomes>& sections);
std::string join_conversions(const std::vector<std::string>& conversions);
// A file that could not be read: its message and no values.
std::string csv_failed_row(const std::string& image, int page, const std::string& error,
                           const std::vector<const std::vector<Block>*>& sections);
// A field quoted when it holds a comma, quote or line break.
std::string csv_field(const std::string& text);
