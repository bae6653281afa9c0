// _KestrelLib's section: every descriptor of this image through the
// non-throwing twins. The library lists its bin transform tables on standard
// output; featurize has moved that stream to standard error, so the JSON
// stays clean.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "KestrelLib.h"
#include "library.h"
#include "sections.h"

namespace {

struct KestrelApi {
  explicit KestrelApi(const Library& lib)
      : csd(lib.symbol<decltype(::computeCSDChecked)>("computeCSDChecked")),
        ehd(lib.symbol<decltype(::computeEHDChecked)>("computeEHDChecked")),
        htd(lib.symbol<decltype(::computeHTDChecked)>("computeHTDChecked")),
        lastError(lib.symbol<decltype(::kestrelLastError)>("kestrelLastError")) {}

  decltype(::computeCSDChecked)* csd;
  decltype(::computeEHDChecked)* ehd;
  decltype(::computeHTDChecked)* htd;
  decltype(::kestrelLastError)* lastError;
};

// One descriptor: its values, or {"error": message} when the twin fails.
template <class Call>
void writeDescriptor(JsonWriter& out, const KestrelApi& api, const std::string& key, std::size_t count, Call call) {
  std::vector<double> values(count);
  out.key(key);
  if (call(values.data()) == KESTREL_OK) {
    out.values(values.data(), values.size());
  } else {
    out.begin_object();
    out.key("error");
    out.value(std::string(api.lastError()));
    out.end_object();
  }
}

}  // namespace

void write_kestrel_section(JsonWriter& out, const HostImage& image, const std::string& library_path) {
  out.begin_object();
  try {
    const Library lib(library_path);
    const KestrelApi api(lib);
    const int32_t* rgb = image.rgb.data();
    const int32_t* grey = image.grey.data();
    const int rows = image.rows, cols = image.cols;
    // The full 256-bin histogram and the most compact 32-bin one.
    writeDescriptor(out, api, "computeCSD", 256, [&](double* v) { return api.csd(rgb, 256, rows, cols, v); });
    writeDescriptor(out, api, "computeCSD_32", 32, [&](double* v) { return api.csd(rgb, 32, rows, cols, v); });
    writeDescriptor(out, api, "computeEHD", 80, [&](double* v) { return api.ehd(rgb, rows, cols, v); });
    writeDescriptor(out, api, "computeHTD", 32, [&](double* v) { return api.htd(grey, 0, rows, cols, v); });
    writeDescriptor(out, api, "computeHTD_fullLayer", 62, [&](double* v) { return api.htd(grey, 1, rows, cols, v); });
  } catch (const std::exception& e) {
    out.key("error");
    out.value(std::string(e.what()));
  }
  out.end_object();
}
