/*
 * Turns computed blocks and their outcomes into a JSON object or lines of CSV text. Blocks and
 * outcomes are parallel lists: entry i of one belongs to entry i of the other, and a non-empty
 * error string marks a failed block. The header, the column count, a normal row and a failed row
 * walk sections, blocks and names in the same order, so all four need the same sections for the
 * columns to line up.
 */
#include "output.h"

#include <cmath>
#include <iterator>

namespace {

// Before the values, in this order.
constexpr const char* kKeyColumns[] = {"image", "page", "error", "conversions"};

// The same digits as the JSON output; infinities as "inf" and "-inf", as
// pandas writes them, and NaN empty, which CSV readers take as missing.
std::string csv_number(double v) {
  if (std::isnan(v)) return std::string();
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return json_number(v).dump();
}

Document named_values(const std::vector<std::string>& names, const std::vector<double>& values) {
  Document object = Document::object();
  // Stops at the shorter list, so a name without a value is left out.
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
    object[names[i]] = json_number(values[i]);
  return object;
}

// The order here must match kKeyColumns, which csv_header writes.
std::string key_columns(const std::string& image, int page, const std::string& error,
                        const std::string& conversions) {
  return csv_field(image) + "," + std::to_string(page) + "," + csv_field(error) + "," +
         csv_field(conversions);
}

void append_error(std::string& errors, const std::string& what, const std::string& message) {
  if (!errors.empty()) errors += "; ";
  errors += what + ": " + message;
}

}  // namespace

Document library_document(const std::vector<Block>& blocks, const std::vector<Outcome>& outcomes) {
  Document library = Document::object();
  for (std::size_t i = 0; i < blocks.size() && i < outcomes.size(); ++i) {
    // Descends one key per step: a path of "a", "b" ends at library["a"]["b"]. An empty path stays
    // at the root, and the assignment below then replaces the whole object.
    Document* place = &library;
    for (const std::string& key : blocks[i].json_path) place = &(*place)[key];
    const Outcome& o = outcomes[i];
    *place = o.error.empty() ? named_values(*blocks[i].names, o.values) : json_error(o.error);
  }
  return library;
}

// Inner quotes are doubled: 5" disc becomes "5"" disc".
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_header(const std::vector<const std::vector<Block>*>& sections) {
  std::string line;
  for (const char* key : kKeyColumns) line += (line.empty() ? "" : ",") + std::string(key);
  for (const std::vector<Block>* blocks : sections)
    for (const Block& b : *blocks)
      for (const std::string& name : *b.names) line += "," + csv_field(b.column_prefix + "." + name);
  return line + "\n";
}

std::string join_conversions(const std::vector<std::string>& conversions) {
  std::string joined;
  // The separator depends on the text so far, so an empty first note adds none: "", "a" gives "a".
  for (const std::string& c : conversions) joined += (joined.empty() ? "" : "; ") + c;
  return joined;
}

// Matches the cells in a row: blocks of 13 and 5 names give 4 + 18 = 22.
std::size_t csv_column_count(const std::vector<const std::vector<Block>*>& sections) {
  std::size_t count = std::size(kKeyColumns);
  for (const std::vector<Block>* blocks : sections)
    for (const Block& b : *blocks) count += b.names->size();
  return count;
}

std::string csv_row(const std::string& image, int page, const std::string& conversions,
                    const std::vector<SectionOutcomes>& sections) {
  std::string cells, errors;
  for (const SectionOutcomes& s : sections) {
    // Bounded by the blocks, so s.outcomes must hold an entry for each of them.
    for (std::size_t i = 0; i < s.blocks->size(); ++i) {
      const Block& b = (*s.blocks)[i];
      const Outcome& o = s.outcomes[i];
      if (!o.error.empty()) append_error(errors, b.column_prefix, o.error);
      // Runs over names, not values, to keep later columns in place: three names with values 1 and
      // 2 give ",1,2,".
      for (std::size_t k = 0; k < b.names->size(); ++k) {
        cells += ',';
        if (o.error.empty() && k < o.values.size()) cells += csv_number(o.values[k]);
      }
    }
  }
  // The key columns come first in the line but are built last, once errors is complete.
  return key_columns(image, page, errors, conversions) + cells + "\n";
}

std::string csv_failed_row(const std::string& image, int page, const std::string& error,
                           const std::vector<const std::vector<Block>*>& sections) {
  std::string cells;
  for (const std::vector<Block>* blocks : sections)
    for (const Block& b : *blocks) cells.append(b.names->size(), ',');
  return key_columns(image, page, error, "") + cells + "\n";
}
