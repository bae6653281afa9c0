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
        scd(lib.symbol<decltype(::computeSCDChecked)>("computeSCDChecked")),
        cld(lib.symbol<decltype(::computeCLDChecked)>("computeCLDChecked")),
        dcd(lib.symbol<decltype(::computeDCDChecked)>("computeDCDChecked")),
        readDcd(lib.symbol<decltype(::returnDCDChecked)>("returnDCDChecked")),
        releaseDcd(lib.symbol<decltype(::releaseDCDChecked)>("releaseDCDChecked")),
        rsd(lib.symbol<decltype(::computeRSDChecked)>("computeRSDChecked")),
        lastError(lib.symbol<decltype(::kestrelLastError)>("kestrelLastError")) {}

  decltype(::computeCSDChecked)* csd;
  decltype(::computeEHDChecked)* ehd;
  decltype(::computeHTDChecked)* htd;
  decltype(::computeSCDChecked)* scd;
  decltype(::computeCLDChecked)* cld;
  decltype(::computeDCDChecked)* dcd;
  decltype(::returnDCDChecked)* readDcd;
  decltype(::releaseDCDChecked)* releaseDcd;
  decltype(::computeRSDChecked)* rsd;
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

void writeError(JsonWriter& out, const KestrelApi& api) {
  out.begin_object();
  out.key("error");
  out.value(std::string(api.lastError()));
  out.end_object();
}

// The dominant colours with their variances and the spatial coherency, read
// back from the handle, which is released again.
void writeDominantColors(JsonWriter& out, const KestrelApi& api, const int32_t* rgb, int rows, int cols) {
  out.key("computeDCD");
  int32_t count = 0, coherency = 0;
  KestrelDCDHandle handle = nullptr;
  if (api.dcd(rgb, 0, 1, 1, 32, 32, 32, rows, cols, &count, &handle) != KESTREL_OK) return writeError(out, api);
  std::vector<double> values(static_cast<std::size_t>(count) * 7);
  const int status = api.readDcd(handle, 1, 1, values.data(), &coherency);
  if (status != KESTREL_OK) {
    writeError(out, api);
  } else {
    out.begin_object();
    out.key("colors");
    out.value(static_cast<double>(count));
    out.key("spatialCoherency");
    out.value(static_cast<double>(coherency));
    out.key("values");
    out.values(values.data(), values.size());
    out.end_object();
  }
  api.releaseDcd(handle);
}

// The region of the region shape: the pixels of grey level 128 and above.
std::vector<int32_t> brightRegion(const HostImage& image) {
  std::vector<int32_t> mask(image.grey.size());
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = image.grey[i] >= 128 ? 1 : 0;
  return mask;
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
    writeDescriptor(out, api, "computeSCD", 256, [&](double* v) { return api.scd(rgb, 256, rows, cols, v); });
    writeDescriptor(out, api, "computeCLD", 12, [&](double* v) { return api.cld(rgb, 6, 3, rows, cols, v); });
    writeDescriptor(out, api, "computeCLD_64", 192, [&](double* v) { return api.cld(rgb, 64, 64, rows, cols, v); });
    writeDominantColors(out, api, rgb, rows, cols);
    const std::vector<int32_t> bright = brightRegion(image);
    writeDescriptor(out, api, "computeRSD_grey128", 35,
                    [&](double* v) { return api.rsd(rgb, bright.data(), rows, cols, v); });
  } catch (const std::exception& e) {
    out.key("error");
    out.value(std::string(e.what()));
  }
  out.end_object();
}
