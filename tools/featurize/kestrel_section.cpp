// _KestrelLib's section: every descriptor of this image through the
// non-throwing twins. The library lists its bin transform tables on standard
// output; featurize has moved that stream to standard error, so the JSON
// stays clean.
#include <cstdint>
#include <memory>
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
Document descriptor(const KestrelApi& api, std::size_t count, Call call) {
  std::vector<double> values(count);
  if (call(values.data()) != KESTREL_OK) return json_error(api.lastError());
  return json_numbers(values.data(), values.size());
}

// The dominant colours with their variances and the spatial coherency, read
// back from the handle, which is released again.
Document dominantColors(const KestrelApi& api, const int32_t* rgb, int rows, int cols) {
  int32_t count = 0, coherency = 0;
  KestrelDCDHandle handle = nullptr;
  if (api.dcd(rgb, 0, 1, 1, 32, 32, 32, rows, cols, &count, &handle) != KESTREL_OK)
    return json_error(api.lastError());
  std::vector<double> values(static_cast<std::size_t>(count) * 7);
  Document result;
  if (api.readDcd(handle, 1, 1, values.data(), &coherency) != KESTREL_OK) {
    result = json_error(api.lastError());
  } else {
    result["colors"] = count;
    result["spatialCoherency"] = coherency;
    result["values"] = json_numbers(values.data(), values.size());
  }
  api.releaseDcd(handle);
  return result;
}

// The descriptors take 8-bit samples: deeper grey values lose their low bits,
// as the colour buffer's samples did.
std::vector<int32_t> greyOf8Bits(const HostImage& image) {
  std::vector<int32_t> grey(image.grey);
  const int down = image.bits - 8;
  if (down > 0)
    for (int32_t& v : grey) v >>= down;
  return grey;
}

// The region of the region shape: the pixels of grey level 128 and above.
std::vector<int32_t> brightRegion(const std::vector<int32_t>& grey) {
  std::vector<int32_t> mask(grey.size());
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = grey[i] >= 128 ? 1 : 0;
  return mask;
}

class KestrelSection : public Section {
 public:
  explicit KestrelSection(const std::string& path) : lib_(path), api_(lib_) {}

  Document compute(const HostImage& image) const override {
    const KestrelApi& api = api_;
    const int32_t* rgb = image.rgb.data();
    const std::vector<int32_t> grey8 = greyOf8Bits(image);
    const int32_t* grey = grey8.data();
    const int rows = image.rows, cols = image.cols;
    Document s = Document::object();
    // The full 256-bin histogram and the most compact 32-bin one.
    s["computeCSD"] = descriptor(api, 256, [&](double* v) { return api.csd(rgb, 256, rows, cols, v); });
    s["computeCSD_32"] = descriptor(api, 32, [&](double* v) { return api.csd(rgb, 32, rows, cols, v); });
    s["computeEHD"] = descriptor(api, 80, [&](double* v) { return api.ehd(rgb, rows, cols, v); });
    s["computeHTD"] = descriptor(api, 32, [&](double* v) { return api.htd(grey, 0, rows, cols, v); });
    s["computeHTD_fullLayer"] =
        descriptor(api, 62, [&](double* v) { return api.htd(grey, 1, rows, cols, v); });
    s["computeSCD"] = descriptor(api, 256, [&](double* v) { return api.scd(rgb, 256, rows, cols, v); });
    s["computeCLD"] = descriptor(api, 12, [&](double* v) { return api.cld(rgb, 6, 3, rows, cols, v); });
    s["computeCLD_64"] = descriptor(api, 192, [&](double* v) { return api.cld(rgb, 64, 64, rows, cols, v); });
    s["computeDCD"] = dominantColors(api, rgb, rows, cols);
    const std::vector<int32_t> bright = brightRegion(grey8);
    s["computeRSD_grey128"] =
        descriptor(api, 35, [&](double* v) { return api.rsd(rgb, bright.data(), rows, cols, v); });
    return s;
  }

 private:
  Library lib_;
  KestrelApi api_;
};

}  // namespace

std::unique_ptr<Section> open_kestrel_section(const std::string& library_path) {
  return std::make_unique<KestrelSection>(library_path);
}
