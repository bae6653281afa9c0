// _VarrowLib's section: every family of the catalogue after the image
// itself and after each single transform.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VarrowLib.h"
#include "library.h"
#include "sections.h"

namespace {

constexpr const char* kLibrary = "_VarrowLib";
constexpr const char* kNoTransform = "Empty Transform";

using Features = decltype(VarrowFeaturesChecked);
using FeatureLength = decltype(varrowFeatureLength);
using LastError = decltype(varrowLastError);

// "haralick" on the image itself, "haralick(fourier)" after a transform, as
// the Python package names its columns.
std::string column_prefix(const CatalogueEntry& family, const CatalogueTransform& transform) {
  // An empty label marks the entry that stands for no transform.
  return transform.label.empty() ? family.label : family.label + "(" + transform.label + ")";
}

// One call of the library. The pointers lead to catalogue entries, which must therefore outlive
// the section.
struct Run {
  const CatalogueTransform* transform;
  const CatalogueEntry* family;
  bool colour_transform;  // colour transforms read the RGB buffer...
  bool colour_family;     // ...and so does a colour family after any transform
};

class VarrowSection : public Section {
 public:
  VarrowSection(const std::string& path, const Catalogue& catalogue)
      : lib_(path),
        features_(lib_.symbol<Features>("VarrowFeaturesChecked")),
        last_error_(lib_.symbol<LastError>("varrowLastError")) {
    const auto length = lib_.symbol<FeatureLength>("varrowFeatureLength");
    const CatalogueLibrary& entries = catalogue.library(kLibrary);
    std::vector<const CatalogueEntry*> served;
    for (const CatalogueEntry& family : entries.entries) {
      // A negative result is an error code. Only the unknown-name code skips a family; any other
      // result that differs from the catalogue's count stops the construction.
      const int n = length(family.key.c_str());
      if (n == -VARROW_UNKNOWN_NAME) continue;  // not served by this build
      if (n != family.count) throw count_mismatch(catalogue, kLibrary, family, n);
      served.push_back(&family);
    }
    for (const CatalogueTransform& transform : entries.transforms) {
      for (const CatalogueEntry* family : served) {
        // runs_ and blocks_ are filled in step, so index i means the same columns in both, and
        // compute returns its outcomes in that order.
        runs_.push_back({&transform, family, transform.input == "colour", family->input == "colour"});
        blocks_.push_back({{transform.key, family->key}, column_prefix(*family, transform), &family->names});
      }
    }
  }

  const char* key() const override { return kLibrary; }
  const std::vector<Block>& blocks() const override { return blocks_; }

  std::vector<Outcome> compute(const HostImage& image) const override {
    std::vector<Outcome> outcomes(runs_.size());
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      const Run& r = runs_[i];
      // One flag picks the buffer and is also passed to the library, so the two cannot disagree. A
      // grey family after a colour transform gets the RGB buffer.
      const bool colour = r.colour_transform || r.colour_family;
      const std::vector<std::int32_t>& pixels = colour ? image.rgb : image.grey;
      Outcome& o = outcomes[i];
      // The library writes straight into this array, so it must have its full size before the
      // call.
      o.values.assign(static_cast<std::size_t>(r.family->count), 0.0);
      const int status = features_(pixels.data(), image.rows, image.cols, r.family->key.c_str(),
                                   r.transform->key.c_str(), kNoTransform, o.values.data(), colour);
      // A failed run records its message and the loop goes on, so the other runs still deliver
      // their values.
      if (status != VARROW_OK) o.error = last_error_();
    }
    return outcomes;
  }

 private:
  // Declared first because the two function pointers are looked up in it during construction, and
  // members are initialised in declaration order.
  Library lib_;
  Features* features_;
  LastError* last_error_;
  std::vector<Run> runs_;
  std::vector<Block> blocks_;
};

}  // namespace

std::unique_ptr<Section> open_varrow_section(const std::string& library_path, const Catalogue& catalogue) {
  return std::make_unique<VarrowSection>(library_path, catalogue);
}
