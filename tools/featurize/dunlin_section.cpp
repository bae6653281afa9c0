#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DunlinLib.h"
#include "library.h"
#include "sections.h"

namespace {

using Extract = decltype(extractEHDChecked);
using LastError = decltype(dunlinLastError);

// Both descriptors work on the grey image.
struct Descriptor {
  const char* key;
  const char* export_name;
  int count;
};

constexpr Descriptor kDescriptors[] = {
    {"extractEHD", "extractEHDChecked", DUNLIN_EHD_SIZE},
    {"extractHTD", "extractHTDChecked", DUNLIN_HTD_SIZE},
};

class DunlinSection : public Section {
 public:
  explicit DunlinSection(const std::string& path)
      : lib_(path), last_error_(lib_.symbol<LastError>("dunlinLastError")) {
    for (const Descriptor& d : kDescriptors) extract_.push_back(lib_.symbol<Extract>(d.export_name));
  }

  Document compute(const HostImage& image) const override {
    Document section = Document::object();
    std::vector<double> values;
    for (std::size_t i = 0; i < std::size(kDescriptors); ++i) {
      const Descriptor& d = kDescriptors[i];
      values.assign(static_cast<std::size_t>(d.count), 0.0);
      const int status = extract_[i](image.grey.data(), image.rows, image.cols, values.data());
      section[d.key] =
          status == DUNLIN_OK ? json_numbers(values.data(), values.size()) : json_error(last_error_());
    }
    return section;
  }

 private:
  Library lib_;
  LastError* last_error_;
  std::vector<Extract*> extract_;
};

}  // namespace

std::unique_ptr<Section> open_dunlin_section(const std::string& library_path) {
  return std::make_unique<DunlinSection>(library_path);
}
