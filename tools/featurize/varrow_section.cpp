// _VarrowLib's section: every family of the catalogue after the image
// itself and after each single transform, computed in one set call per
// input (grey, colour), which imports the image once and runs each
// transform once for all its families.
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
using FeatureSet = decltype(VarrowFeatureSetChecked);
using FeatureLength = decltype(varrowFeatureLength);
using LastError = decltype(varrowLastError);

// "haralick" on the image itself, "haralick(fourier)" after a transform, as
// the Python package names its columns.
std::string column_prefix(const CatalogueEntry& family, const CatalogueTransform& transform) {
  // An empty label marks the entry that stands for no transform.
  return transform.label.empty() ? family.label : family.label + "(" + transform.label + ")";
}

struct Run {
  const CatalogueTransform* transform;
  const CatalogueEntry* family;
  bool colour_transform;  // colour transforms read the RGB buffer...
  bool colour_family;     // ...and so does a colour family after any transform
  bool colour() const { return colour_transform || colour_family; }
};

// The runs that read one of the two buffers, as one list of requests.
struct SetCall {
  bool colour;
  std::vector<std::size_t> runs;  // indices into the section's runs, in order
  std::vector<VarrowFeatureRequest> requests;
  std::size_t length = 0;  // doubles the call writes
};

class VarrowSection : public Section {
 public:
  VarrowSection(const std::string& path, const Catalogue& catalogue)
      : lib_(path),
        features_(lib_.symbol<Features>("VarrowFeaturesChecked")),
        feature_set_(lib_.symbol<FeatureSet>("VarrowFeatureSetChecked")),
        last_error_(lib_.symbol<LastError>("varrowLastError")) {
    const auto length = lib_.symbol<FeatureLength>("varrowFeatureLength");
    const CatalogueLibrary& entries = catalogue.library(kLibrary);
    std::vector<const CatalogueEntry*> served;
    for (const CatalogueEntry& family : entries.entries) {
      const int n = length(family.key.c_str());
      if (n == -VARROW_UNKNOWN_NAME) throw unknown_to_library(catalogue, kLibrary, family);
      if (n != family.count) throw count_mismatch(catalogue, kLibrary, family, n);
      served.push_back(&family);
    }
    for (const CatalogueTransform& transform : entries.transforms) {
      for (const CatalogueEntry* family : served) {
        runs_.push_back({&transform, family, transform.input == "colour", family->input == "colour"});
        blocks_.push_back({{transform.key, family->key}, column_prefix(*family, transform), &family->names});
      }
    }
    for (const bool colour : {false, true}) {
      SetCall call{colour, {}, {}, 0};
      for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i].colour() != colour) continue;
        call.runs.push_back(i);
        call.requests.push_back(
            {runs_[i].family->key.c_str(), runs_[i].transform->key.c_str(), kNoTransform});
        call.length += static_cast<std::size_t>(runs_[i].family->count);
      }
      if (!call.runs.empty()) calls_.push_back(std::move(call));
    }
  }

  const char* key() const override { return kLibrary; }
  const std::vector<Block>& blocks() const override { return blocks_; }

  std::vector<Outcome> compute(const HostImage& image) const override {
    std::vector<Outcome> outcomes(runs_.size());
    for (const SetCall& call : calls_) compute(image, call, outcomes);
    return outcomes;
  }

 private:
  void compute(const HostImage& image, const SetCall& call, std::vector<Outcome>& outcomes) const {
    const std::vector<std::int32_t>& pixels = call.colour ? image.rgb : image.grey;
    std::vector<double> values(call.length);
    std::vector<int> statuses(call.runs.size(), -1);
    const int status = feature_set_(pixels.data(), image.rows, image.cols, call.requests.data(),
                                    static_cast<std::int32_t>(call.requests.size()), values.data(),
                                    call.colour, statuses.data());
    // A call that fails as a whole (it cannot, with the checked catalogue's
    // keys) writes no statuses: every run is then done alone.
    const bool whole_call_failed = status != VARROW_OK && statuses[0] == -1;
    const double* next = values.data();
    for (std::size_t k = 0; k < call.runs.size(); ++k) {
      const Run& r = runs_[call.runs[k]];
      Outcome& o = outcomes[call.runs[k]];
      const auto n = static_cast<std::size_t>(r.family->count);
      if (!whole_call_failed && statuses[k] == VARROW_OK) {
        o.values.assign(next, next + n);
      } else {
        compute_alone(image, r, o);  // for its own message
      }
      next += n;
    }
  }

  void compute_alone(const HostImage& image, const Run& r, Outcome& o) const {
    const std::vector<std::int32_t>& pixels = r.colour() ? image.rgb : image.grey;
    o.values.assign(static_cast<std::size_t>(r.family->count), 0.0);
    const int status = features_(pixels.data(), image.rows, image.cols, r.family->key.c_str(),
                                 r.transform->key.c_str(), kNoTransform, o.values.data(), r.colour());
    if (status != VARROW_OK) o.error = last_error_();
  }

  Library lib_;
  Features* features_;
  FeatureSet* feature_set_;
  LastError* last_error_;
  std::vector<Run> runs_;
  std::vector<SetCall> calls_;
  std::vector<Block> blocks_;
};

}  // namespace

std::unique_ptr<Section> open_varrow_section(const std::string& library_path, const Catalogue& catalogue) {
  return std::make_unique<VarrowSection>(library_path, catalogue);
}
