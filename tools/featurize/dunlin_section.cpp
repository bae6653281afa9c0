// _DunlinLib's section: every descriptor of the catalogue, on the buffer its
// input names, through its export's non-throwing twin.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DunlinLib.h"
#include "input_buffers.h"
#include "library.h"
#include "sections.h"

namespace {

constexpr const char* kLibrary = "_DunlinLib";

using Extract = decltype(extractEHDChecked);
using DescriptorLength = decltype(dunlinDescriptorLength);
using LastError = decltype(dunlinLastError);

// Checks the library against the catalogue while opening it, then runs its descriptors in
// catalogue order. extract_, descriptors_ and blocks_ run in parallel: index i is the same
// descriptor in each, and in the outcomes compute returns.
class DunlinSection : public Section {
 public:
  DunlinSection(const std::string& path, const Catalogue& catalogue)
      : lib_(path), last_error_(lib_.symbol<LastError>("dunlinLastError")) {
    const auto length = lib_.symbol<DescriptorLength>("dunlinDescriptorLength");
    for (const CatalogueEntry& d : catalogue.library(kLibrary).entries) {
      extract_.push_back(lib_.symbol<Extract>((d.export_name + "Checked").c_str()));
      const int n = length(d.export_name.c_str());
      // compute sizes each output by the catalogue's count, so a library that writes another
      // number has to be refused before any extraction runs.
      if (n != d.count) throw count_mismatch(catalogue, kLibrary, d, n);
      // Points into the catalogue, which must therefore outlive this section.
      descriptors_.push_back(&d);
      blocks_.push_back({{d.key}, d.label, &d.names});
    }
  }

  const char* key() const override { return kLibrary; }
  const std::vector<Block>& blocks() const override { return blocks_; }

  std::vector<Outcome> compute(const HostImage& image) const override {
    InputBuffers buffers(image);
    std::vector<Outcome> outcomes(descriptors_.size());
    for (std::size_t i = 0; i < descriptors_.size(); ++i) {
      Outcome& o = outcomes[i];
      o.values.assign(static_cast<std::size_t>(descriptors_[i]->count), 0.0);
      const std::int32_t* pixels = buffers.of(descriptors_[i]->input).data();
      // A failure is recorded in its own outcome and the loop goes on, so the other descriptors
      // still get their values.
      if (extract_[i](pixels, image.rows, image.cols, o.values.data()) != DUNLIN_OK) o.error = last_error_();
    }
    return outcomes;
  }

 private:
  // Members are initialised in declaration order, so lib_ has to stand before the pointers looked
  // up through it.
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
