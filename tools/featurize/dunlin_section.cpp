// _DunlinLib's section: every descriptor of the catalogue, on the grey image.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DunlinLib.h"
#include "library.h"
#include "sections.h"

namespace {

constexpr const char* kLibrary = "_DunlinLib";

using Extract = decltype(extractEHDChecked);
using DescriptorLength = decltype(dunlinDescriptorLength);
using LastError = decltype(dunlinLastError);

// The constructor resolves every export and checks every length, so a mismatch shows up before any
// image is computed. extract_, descriptors_ and blocks_ grow together: index i means the same
// descriptor in all three. They keep pointers into the catalogue, which must therefore outlive the
// section.
class DunlinSection : public Section {
 public:
  DunlinSection(const std::string& path, const Catalogue& catalogue)
      : lib_(path), last_error_(lib_.symbol<LastError>("dunlinLastError")) {
    const auto length = lib_.symbol<DescriptorLength>("dunlinDescriptorLength");
    for (const CatalogueEntry& d : catalogue.library(kLibrary).entries) {
      if (d.export_name.empty())
        throw CatalogueError(catalogue.path() + " gives \"" + d.key + "\" no export to compute it with");
      extract_.push_back(lib_.symbol<Extract>(d.export_name.c_str()));
      const int n = length(d.key.c_str());
      // compute sizes its buffer by the catalogue's count and the export is given no size, so a
      // larger length in the library would write past the end.
      if (n != d.count) throw count_mismatch(catalogue, kLibrary, d, n);
      descriptors_.push_back(&d);
      blocks_.push_back({{d.key}, d.label, &d.names});
    }
  }

  const char* key() const override { return kLibrary; }
  const std::vector<Block>& blocks() const override { return blocks_; }

  std::vector<Outcome> compute(const HostImage& image) const override {
    std::vector<Outcome> outcomes(descriptors_.size());
    for (std::size_t i = 0; i < descriptors_.size(); ++i) {
      Outcome& o = outcomes[i];
      o.values.assign(static_cast<std::size_t>(descriptors_[i]->count), 0.0);
      // A failing descriptor does not stop the others. The error text is fetched at once, before
      // the next extract call can replace it.
      if (extract_[i](image.grey.data(), image.rows, image.cols, o.values.data()) != DUNLIN_OK)
        o.error = last_error_();
    }
    return outcomes;
  }

 private:
  // Must stay declared before last_error_: members are initialised in declaration order, and
  // last_error_ is looked up through lib_.
  Library lib_;
  LastError* last_error_;
  std::vector<Extract*> extract_;
  std::vector<const CatalogueEntry*> descriptors_;
  std::vector<Block> blocks_;
};

}  // namespace

std::unique_ptr<Section> open_dunlin_section(const std::string& library_path, const Catalogue& catalogue) {
  return std::make_unique<DunlinSection>(library_path, catalogue);
}
