/*
 * Builds the JSON values featurize prints and turns finished documents into text. Doubles pass
 * through json_number, which chooses between integer, double and null. format_document then writes
 * the whole value on one line or through the recursive write_pretty; both take their leaves from
 * dump_leaf, so a string or number reads the same in either layout.
 */
#include "document.h"

#include <cmath>

namespace {

// The replace handler writes U+FFFD for bytes that are not valid UTF-8, as a file path may hold;
// the default handler would throw.
std::string dump_leaf(const Document& v) {
  return v.dump(-1, ' ', false, Document::error_handler_t::replace);
}

bool is_flat_array(const Document& v) {
  for (const auto& element : v)
    if (element.is_structured()) return false;
  return true;
}

void write_pretty(std::string& out, const Document& v, int depth) {
  const bool expand = v.is_object() || (v.is_array() && !is_flat_array(v));
  if (!expand || v.empty()) {
    out += dump_leaf(v);
    return;
  }
  const std::string indent(2 * (depth + 1), ' ');
  out += v.is_object() ? "{\n" : "[\n";
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    out += indent;
    if (v.is_object()) out += dump_leaf(Document(it.key())) + ": ";
    write_pretty(out, *it, depth + 1);
  }
  out += "\n" + std::string(2 * depth, ' ') + (v.is_object() ? "}" : "]");
}

}  // namespace

// 3.0 gives 3 and 0.5 stays a double, as does -0.0, because an integer zero would lose its sign.
Document json_number(double v) {
  if (!std::isfinite(v)) return nullptr;
  // 2^53: every integer up to it is exact as a double and as an int64.
  if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && !(v == 0 && std::signbit(v)))
    return static_cast<std::int64_t>(v);
  return v;
}

Document json_numbers(const double* v, std::size_t n) {
  Document array = Document::array();
  for (std::size_t i = 0; i < n; ++i) array.push_back(json_number(v[i]));
  return array;
}

Document json_error(const std::string& message) { return Document{{"error", message}}; }

Document describe_image(const HostImage& image) {
  Document d;
  d["path"] = image.path;
  d["rows"] = image.rows;
  d["cols"] = image.cols;
  d["colour"] = image.is_colour ? "rgb" : "grey";
  d["format"] = image.format;
  d["page"] = image.page;
  d["pages"] = image.pages;
  d["bits"] = image.bits;
  d["conversions"] = image.conversions;
  return d;
}

std::string format_document(const Document& document, bool pretty) {
  std::string out;
  if (pretty) {
    write_pretty(out, document, 0);
  } else {
    out = dump_leaf(document);
  }
  out += '\n';
  return out;
}
