/*
 * Reads a JSON feature catalogue into library, transform and entry records, and refuses it with a
 * CatalogueError at the first rule it breaks. Catalogue::load reads the bytes and hands them to
 * Catalogue::parse, which limits size and nesting on the raw text before it builds a JSON tree.
 * One Checker then walks that tree from library to transform and entry, and holds the sets that
 * make keys and labels unique across the whole document. What an entry of a library other than
 * _VarrowLib may contain follows from the export table. The functions at the end build, but do not
 * throw, the errors for a catalogue that disagrees with a loaded library.
 */
#include "catalogue.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

// The rules and their order follow python/plumex/_catalogue_rules.py, and
// so do the messages, word for word: both hosts refuse a catalogue with the
// same line.

#include "platform_path.h"

namespace {

using Json = nlohmann::json;

constexpr int kFormatVersion = 2;
// 16 MiB, that is 16777216 bytes; a file of exactly this size still passes.
constexpr std::size_t kMaxBytes = 16u << 20;
constexpr int kMaxDepth = 16;
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr const char* kNameRule =
    "is not a name of lower-case letters, digits and _ that starts with a letter";

// A count takes the full int32 range, negative numbers included; zero_or_one takes the integers 0
// and 1, not true or false.
enum class ParameterKind { count, zero_or_one };

// What an entry must supply to use one library function: permitted inputs, required parameters,
// and whether the mask or colour slot fields belong to it. A new flag here also needs its fields
// added to the allowed list in Checker::entry, or they are refused as unknown.
struct Export {
  const char* name;
  const char* library;
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, ParameterKind>> parameters;  // in argument order
  bool mask = false;
  bool colour_slots = false;
};

const std::vector<Export>& exports() {
  using K = ParameterKind;
  // Static, so the pointer that Checker::entry takes to an element stays valid after the call
  // returns.
  static const std::vector<Export> table = {
      {"extractEHD", "_DunlinLib", {"grey", "grey8"}, {}},
      {"extractHTD", "_DunlinLib", {"grey", "grey8"}, {}},
      {"computeCSD", "_KestrelLib", {"colour"}, {{"descriptorSize", K::count}}},
      {"computeSCD", "_KestrelLib", {"colour"}, {{"numberOfCoefficients", K::count}}},
      {"computeCLD", "_KestrelLib", {"colour"}, {{"numberOfYCoeff", K::count}, {"numberOfCCoeff", K::count}}},
      {"computeEHD", "_KestrelLib", {"colour"}, {}},
      {"computeHTD", "_KestrelLib", {"grey", "grey8"}, {{"fullLayer", K::zero_or_one}}},
      {"computeRSD", "_KestrelLib", {"colour"}, {}, true},
      {"computeDCD",
       "_KestrelLib",
       {"colour"},
       {{"normalize", K::zero_or_one},
        {"variance", K::zero_or_one},
        {"spatial", K::zero_or_one},
        {"bin1", K::count},
        {"bin2", K::count},
        {"bin3", K::count}},
       false,
       true},
  };
  return table;
}

// The unknown library message in Checker::library spells these names out by hand, so a change here
// needs the same change there.
const std::vector<std::string> kLibraries = {"_VarrowLib", "_DunlinLib", "_KestrelLib"};
const std::vector<std::string> kTransformInputs = {"any", "grey", "colour"};
const std::vector<std::string> kFamilyInputs = {"grey", "colour"};
const std::vector<std::string> kMaskInputs = {"grey", "grey8"};

std::string q(const std::string& text) { return json_quoted(text); }

// Keeps the order of the list: grey and colour become "grey", "colour", with the quotes, so
// reordering a list changes the message.
std::string choices(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : ", ") + q(v);
  return out;
}

bool contains(const std::vector<std::string>& values, const std::string& v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

bool is_name(const std::string& text) {
  // The empty test has to come first, because all_of is true for an empty string.
  if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool is_integer_in(const Json& v, std::int64_t low, std::int64_t high) {
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(high) && low <= high;
  if (v.is_number_integer()) return v.get<std::int64_t>() >= low && v.get<std::int64_t>() <= high;
  // A number written as 2.0 is a float to the JSON library and ends here, as do booleans and
  // strings.
  return false;
}

// The deepest nesting of lists and objects, strings skipped.
int nesting_depth(const std::string& text) {
  int depth = 0, deepest = 0;
  // Brackets inside strings must not count, and an escaped quote must not end a string: {"a\"[":
  // [1]} has depth 2, from the outer object and the list.
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      // An unmatched closer can take the depth below zero and so lower later counts; that does no
      // harm, since the parser rejects the text at that closer.
      --depth;
    }
  }
  return deepest;
}

// Checks one document and copies out what it keeps. The sets of keys and labels grow as it goes,
// so an instance must not be reused for a second document. The order of the checks decides which
// message a catalogue with several mistakes gets.
class Checker {
 public:
  explicit Checker(std::string path) : path_(std::move(path)) {}

  std::vector<CatalogueLibrary> catalogue(const Json& document) {
    object(document, "the catalogue");
    // The version is checked before unknown fields, so a catalogue of another format is reported
    // as such and not for a field this format lacks.
    const std::int64_t version = integer(document, "format_version", "the catalogue", kInt32Min, kInt32Max);
    if (version != kFormatVersion)
      fail("catalogue format " + std::to_string(version) + ", this program reads format " +
           std::to_string(kFormatVersion));
    only(document, {"$schema", "about", "format_version", "libraries"}, "the catalogue");
    // Both are optional; when present they must be strings, and their text is dropped.
    for (const char* name : {"$schema", "about"})
      if (document.contains(name)) string(document, name, "the catalogue");
    std::vector<CatalogueLibrary> libraries;
    const Json& list = field(document, "libraries", "the catalogue");
    if (!list.is_array()) fail("the catalogue: \"libraries\" must be a list");
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
      libraries.push_back(library(list[i], "libraries[" + std::to_string(i) + "]"));
      // Tested after the library has been checked in full, so a repeated library that also repeats
      // a key is reported for the key first.
      if (!seen.insert(libraries.back().name).second)
        fail("the library " + q(libraries.back().name) + " appears twice");
    }
    return libraries;
  }

 private:
  // Being noreturn, it lets the helpers dereference or convert right after a failed check without
  // a fallback value.
  [[noreturn]] void fail(const std::string& message) const { throw CatalogueError(path_ + ": " + message); }

  void object(const Json& v, const std::string& where) const {
    if (!v.is_object()) fail(where + " must be an object");
  }

  // The reference points into the parsed document and is good only while that document lives.
  const Json& field(const Json& obj, const std::string& name, const std::string& where) const {
    const auto it = obj.find(name);
    if (it == obj.end()) fail(where + " lacks " + q(name));
    return *it;
  }

  std::string string(const Json& obj, const std::string& name, const std::string& where) const {
    const Json& v = field(obj, name, where);
    if (!v.is_string()) fail(where + ": " + q(name) + " must be a string");
    return v.get<std::string>();
  }

  const Json& list(const Json& obj, const std::string& name, const std::string& where) const {
    const Json& v = field(obj, name, where);
    if (!v.is_array()) fail(where + ": " + q(name) + " must be a list");
    return v;
  }

  std::int64_t integer(const Json& obj, const std::string& name, const std::string& where, std::int64_t low,
                       std::int64_t high) const {
    const Json& v = field(obj, name, where);
    if (!is_integer_in(v, low, high))
      fail(where + ": " + q(name) + " must be an integer from " + std::to_string(low) + " to " +
           std::to_string(high));
    // Callers pass bounds within int32, so their later casts to a 32-bit type lose nothing.
    return v.get<std::int64_t>();
  }

  // nlohmann::json keeps an object's members sorted by name, as the
  // package sorts them before it reports the first unknown one.
  void only(const Json& obj, const std::vector<std::string>& allowed, const std::string& where) const {
    for (auto it = obj.begin(); it != obj.end(); ++it)
      if (!contains(allowed, it.key())) fail(where + ": unknown field " + q(it.key()));
  }

  // Labels share one map across transforms and entries of all libraries. The owner is the bare
  // key, since it is quoted here; passing an already quoted owner would quote it twice. An empty
  // label, where permitted, is recorded too, so a second transform with an empty label fails as a
  // duplicate.
  void label(const std::string& value, const std::string& owner, bool may_be_empty = false) {
    if (!(value.empty() && may_be_empty) && !is_name(value))
      fail(q(owner) + ": the label " + q(value) + " " + kNameRule);
    const auto it = labels_.find(value);
    if (it != labels_.end())
      fail("the label " + q(value) + " of " + q(owner) + " is also the label of " + q(it->second));
    labels_[value] = owner;
  }

  std::string input(const Json& obj, const std::string& owner,
                    const std::vector<std::string>& allowed) const {
    std::string value = string(obj, "input", owner);
    if (!contains(allowed, value)) fail(owner + ": input " + q(value) + " is not one of " + choices(allowed));
    return value;
  }

  // The caller picks the set: entries and transforms use separate ones, so an entry may have the
  // same key as a transform, while two entries may not share one even in different libraries.
  std::string key(const Json& obj, const std::string& where, std::set<std::string>& seen) const {
    std::string value = string(obj, "key", where);
    if (value.empty()) fail(where + ": \"key\" must not be empty");
    if (!seen.insert(value).second) fail("the key " + q(value) + " appears twice");
    return value;
  }

  CatalogueLibrary library(const Json& l, const std::string& where) {
    object(l, where);
    CatalogueLibrary library;
    library.name = string(l, "library", where);
    if (!contains(kLibraries, library.name))
      fail(where + ": unknown library " + q(library.name) + " (known: _VarrowLib, _DunlinLib, _KestrelLib)");
    const bool varrow = library.name == "_VarrowLib";
    std::vector<std::string> allowed = {"library", "entries"};
    // For other libraries "transforms" stays out of the list and is refused as an unknown field;
    // for _VarrowLib it is required, though it may be an empty list.
    if (varrow) allowed.push_back("transforms");
    only(l, allowed, library.name);
    if (varrow) {
      const Json& transforms = list(l, "transforms", library.name);
      for (std::size_t i = 0; i < transforms.size(); ++i)
        library.transforms.push_back(
            transform(transforms[i], library.name + " transforms[" + std::to_string(i) + "]"));
    }
    const Json& entries = list(l, "entries", library.name);
    for (std::size_t i = 0; i < entries.size(); ++i)
      library.entries.push_back(
          entry(entries[i], library.name + " entries[" + std::to_string(i) + "]", library.name));
    return library;
  }

  CatalogueTransform transform(const Json& t, const std::string& where) {
    object(t, where);
    CatalogueTransform transform;
    // The key is read before the other fields so that later messages can name the transform by key
    // and not by its position.
    transform.key = key(t, where, transform_keys_);
    const std::string owner = q(transform.key);
    only(t, {"key", "label", "input", "meaning"}, owner);
    transform.label = string(t, "label", owner);
    transform.input = input(t, owner, kTransformInputs);
    // The result is dropped on purpose: the call requires the field to exist and be a string.
    string(t, "meaning", owner);
    label(transform.label, transform.key, true);
    return transform;
  }

  CatalogueEntry entry(const Json& e, const std::string& where, const std::string& library_name) {
    object(e, where);
    CatalogueEntry entry;
    entry.key = key(e, where, keys_);
    const std::string owner = q(entry.key);
    // Stays null for _VarrowLib entries, which name a class instead of an export; the tests of
    // this pointer below tell the two kinds apart.
    const Export* exported = nullptr;
    std::vector<std::string> allowed = {"key", "label", "input", "count", "meaning", "names"};
    if (library_name == "_VarrowLib") {
      allowed.push_back("class");
    } else {
      entry.export_name = string(e, "export", owner);
      // Name and library must both match, so an export of one library cannot be claimed by an
      // entry of another.
      for (const Export& x : exports())
        if (x.name == entry.export_name && x.library == library_name) exported = &x;
      if (!exported) {
        std::string known;
        for (const Export& x : exports())
          if (x.library == library_name) known += (known.empty() ? "" : ", ") + std::string(x.name);
        fail(owner + ": unknown export " + q(entry.export_name) + " of " + library_name +
             " (known: " + known + ")");
      }
      allowed.insert(allowed.end(), {"export", "parameters"});
      if (exported->mask) allowed.push_back("mask");
      if (exported->colour_slots) allowed.insert(allowed.end(), {"values_per_colour", "max_colours"});
    }
    // Has to wait until the export is known, because "mask" and the colour slot fields are allowed
    // only for exports that use them.
    only(e, allowed, owner);
    entry.label = string(e, "label", owner);
    entry.input = input(e, owner, exported ? exported->inputs : kFamilyInputs);
    // Zero is accepted and then calls for an empty list of names.
    entry.count = static_cast<int>(integer(e, "count", owner, 0, kInt32Max));
    entry.names = names(e, owner, entry.count);
    string(e, "meaning", owner);
    if (!exported) {
      string(e, "class", owner);
    } else {
      entry.parameters = parameters(e, owner, *exported);
      // The mask check sets has_mask through the reference; entries whose export takes no mask
      // leave the flag as it was.
      if (exported->mask) entry.mask = mask(e, owner, *exported, entry.has_mask);
      if (exported->colour_slots) colour_slots(e, owner, entry);
    }
    label(entry.label, entry.key);
    return entry;
  }

  std::vector<std::string> names(const Json& e, const std::string& owner, int count) const {
    const Json& v = list(e, "names", owner);
    if (!std::all_of(v.begin(), v.end(), [](const Json& n) { return n.is_string(); }))
      fail(owner + ": \"names\" must be a list of strings");
    auto names = v.get<std::vector<std::string>>();
    // There must be one name per value: a count of 3 with two names fails. Uniqueness is checked
    // within the entry alone, so two entries may both use the same value name.
    if (names.size() != static_cast<std::size_t>(count))
      fail(owner + " has " + std::to_string(names.size()) + " names for " + std::to_string(count) +
           " values");
    std::set<std::string> seen;
    for (const std::string& n : names) {
      if (!is_name(n)) fail(owner + ": the name " + q(n) + " " + kNameRule);
      if (!seen.insert(n).second) fail(owner + " names the value " + q(n) + " twice");
    }
    return names;
  }

  std::map<std::string, std::int32_t> parameters(const Json& e, const std::string& owner,
                                                 const Export& x) const {
    static const Json kNone = Json::object();
    // Both branches are lvalues, so this binds without a copy; the static empty object keeps the
    // reference valid when the field is absent. An export without parameters may therefore omit
    // the field.
    const Json& given = e.contains("parameters") ? e["parameters"] : kNone;
    if (!given.is_object()) fail(owner + ": \"parameters\" must be an object");
    std::map<std::string, std::int32_t> values;
    // Missing parameters are reported in the order of the export table, which the returned map,
    // sorted by name, does not keep.
    for (const auto& [name, kind] : x.parameters) {
      if (!given.contains(name)) fail(owner + ": " + x.name + " needs the parameter " + q(name));
      const Json& v = given[name];
      if (kind == ParameterKind::zero_or_one && !is_integer_in(v, 0, 1))
        fail(owner + ": the parameter " + q(name) + " must be 0 or 1");
      if (kind == ParameterKind::count && !is_integer_in(v, kInt32Min, kInt32Max))
        fail(owner + ": the parameter " + q(name) + " must be an integer from " + std::to_string(kInt32Min) +
             " to " + std::to_string(kInt32Max));
      values[name] = static_cast<std::int32_t>(v.get<std::int64_t>());
    }
    // By now the values hold exactly the parameters of the export, so a given name not among them
    // is one too many.
    for (auto it = given.begin(); it != given.end(); ++it)
      if (!values.count(it.key())) fail(owner + ": " + x.name + " takes no parameter " + q(it.key()));
    return values;
  }

  CatalogueMask mask(const Json& e, const std::string& owner, const Export& x, bool& has_mask) const {
    if (!e.contains("mask")) fail(owner + ": " + x.name + " needs a \"mask\"");
    const std::string where = "the mask of " + owner;
    const Json& m = e["mask"];
    object(m, where);
    only(m, {"input", "minimum"}, where);
    CatalogueMask mask;
    mask.input = input(m, where, kMaskInputs);
    mask.minimum = static_cast<std::int32_t>(integer(m, "minimum", where, kInt32Min, kInt32Max));
    has_mask = true;
    return mask;
  }

  void colour_slots(const Json& e, const std::string& owner, CatalogueEntry& entry) const {
    entry.values_per_colour = static_cast<int>(integer(e, "values_per_colour", owner, 1, 1000));
    entry.max_colours = static_cast<int>(integer(e, "max_colours", owner, 1, 1000));
    // With 5 values per colour and 8 colours the count must be 2 + 5 * 8 = 42. The upper limits of
    // 1000 keep the total at or below 1000002, so the int arithmetic cannot overflow.
    const int total = 2 + entry.values_per_colour * entry.max_colours;
    if (total != entry.count)
      fail(owner + ": 2 + " + std::to_string(entry.values_per_colour) + " x " +
           std::to_string(entry.max_colours) + " values are " + std::to_string(total) + ", not " +
           std::to_string(entry.count));
  }

  std::string path_;
  std::set<std::string> keys_, transform_keys_;
  // Maps a label to the key that took it first, so a clash can name both owners.
  std::map<std::string, std::string> labels_;
};

}  // namespace

std::string json_quoted(const std::string& text) {
  // Non-ASCII text stays as it is, and invalid UTF-8 is replaced; with the default handler, dump
  // would throw while an error message is being built.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Catalogue Catalogue::load(const std::string& path) {
  std::ifstream in(platform::filesystem_path(path), std::ios::binary);
  if (!in) throw CatalogueError("cannot read the feature catalogue " + path);
  std::string bytes;
  // One byte above the limit is enough for parse to see that a file is too large, without reading
  // the rest of it.
  bytes.resize(kMaxBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the eof and fail bits on a normal read, so only bad()
  // marks a real error here.
  if (in.bad()) throw CatalogueError("cannot read the feature catalogue " + path);
  // Cuts the buffer to what was read; otherwise the zero bytes of the padding would reach the
  // parser.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return parse(bytes, path);
}

// The path is used for messages and later lookups' errors; nothing is opened here.
Catalogue Catalogue::parse(const std::string& bytes, const std::string& path) {
  if (bytes.size() > kMaxBytes)
    throw CatalogueError(path + ": larger than " + std::to_string(kMaxBytes >> 20) +
                         " MiB, not a feature catalogue");
  if (nesting_depth(bytes) > kMaxDepth)
    throw CatalogueError(path + ": nested deeper than " + std::to_string(kMaxDepth) +
                         " levels, not a feature catalogue");
  Json document;
  try {
    document = Json::parse(bytes);
  } catch (const Json::exception&) {
    // Turns the JSON library's exception into the error type callers handle, and leaves out its
    // details.
    throw CatalogueError(path + ": not valid JSON");
  }
  Catalogue catalogue;
  catalogue.path_ = path;
  catalogue.libraries_ = Checker(path).catalogue(document);
  return catalogue;
}

// Returns a reference into this catalogue, which must outlive its use. A catalogue may validly
// omit a known library, so callers have to expect the throw.
const CatalogueLibrary& Catalogue::library(const std::string& name) const {
  for (const CatalogueLibrary& l : libraries_)
    if (l.name == name) return l;
  throw CatalogueError(path_ + " does not list the library " + name);
}

// The text in "what" completes the phrase after the key, such as "42 values", and must name the
// catalogue's side; library_count is the library's side.
CatalogueError length_mismatch(const Catalogue& catalogue, const std::string& library_name,
                               const CatalogueEntry& entry, const std::string& what, int library_count) {
  return CatalogueError(catalogue.path() + " gives " + json_quoted(entry.key) + " " + what + ", " +
                        library_name + " writes " + std::to_string(library_count) +
                        ": the catalogue and the library do not match");
}

CatalogueError unknown_to_library(const Catalogue& catalogue, const std::string& library_name,
                                  const CatalogueEntry& entry) {
  return CatalogueError(catalogue.path() + " lists " + json_quoted(entry.key) + ", which " + library_name +
                        " does not know: the catalogue and the library do not match");
}

// For a count of 42 against 40 the message says that the catalogue gives the key 42 values and the
// library writes 40.
CatalogueError count_mismatch(const Catalogue& catalogue, const std::string& library_name,
                              const CatalogueEntry& entry, int library_count) {
  return length_mismatch(catalogue, library_name, entry, std::to_string(entry.count) + " values",
                         library_count);
}
