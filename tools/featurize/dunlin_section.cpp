#include <cstdint>
#include <exception>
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

}  // namespace

void write_dunlin_section(JsonWriter& out, const HostImage& image, const std::string& library_path) {
  out.begin_object();
  try {
    Library lib(library_path);
    auto* last_error = lib.symbol<LastError>("dunlinLastError");
    std::vector<double> values;
    for (const Descriptor& d : kDescriptors) {
      auto* extract = lib.symbol<Extract>(d.export_name);
      values.assign(static_cast<std::size_t>(d.count), 0.0);
      const int status = extract(image.grey.data(), image.rows, image.cols, values.data());
      out.key(d.key);
      if (status == DUNLIN_OK) {
        out.values(values.data(), values.size());
      } else {
        out.begin_object();
        out.key("error");
        out.value(last_error());
        out.end_object();
      }
    }
  } catch (const std::exception& e) {
    out.key("error");
    out.value(e.what());
  }
  out.end_object();
}
