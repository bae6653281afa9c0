#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VarrowLib.h"
#include "library.h"
#include "sections.h"

namespace {

// Every key the entry point knows, with the number of values it writes.
// Keys the loaded library does not serve are reported as such.
struct FeatureKeyCount {
  const char* key;
  int count;
};

constexpr FeatureKeyCount kFeatureKeys[] = {
    {"Chebyshev Coefficients", 32},  {"Chebichev Fourier Transform", 32},
    {"Comb Four Moments", 48},       {"Gabor Textures", 7},
    {"Haralick Texture", 28},        {"Multi Scale Histogram", 24},
    {"Radon Transform", 12},         {"Tamura Texture", 6},
    {"Zernike Coefficients", 72},    {"Pixel Intensity Statistics", 5},
    {"Color Histogram", 20},         {"Fractal Features", 20},
    {"Edge Features", 28},           {"Object Features", 34},
    {"Inverse Object Features", 34}, {"Gini Coefficient", 1},
};

constexpr const char* kTransformKeys[] = {"Empty Transform",   "Fourier Transform", "Chebyshev Transform",
                                          "Wavelet Transform", "Edge Transform",    "Color Transform",
                                          "Hue Transform"};

using Features = decltype(VarrowFeaturesChecked);
using LastError = decltype(varrowLastError);

class VarrowSection : public Section {
 public:
  explicit VarrowSection(const std::string& path)
      : lib_(path),
        features_(lib_.symbol<Features>("VarrowFeaturesChecked")),
        last_error_(lib_.symbol<LastError>("varrowLastError")) {}

  Document compute(const HostImage& image) const override {
    Document section = Document::object();
    std::vector<double> values(72);
    // Colour transforms read the RGB buffer; every other chain works on grey values.
    for (const char* transform : kTransformKeys) {
      const std::string t(transform);
      const bool colour = t == "Color Transform" || t == "Hue Transform";
      const std::vector<std::int32_t>& pixels = colour ? image.rgb : image.grey;
      Document chain = Document::object();
      for (const FeatureKeyCount& f : kFeatureKeys) {
        const bool colour_family = std::string(f.key) == "Color Histogram";
        const std::vector<std::int32_t>& input = colour_family ? image.rgb : pixels;
        const int status = features_(input.data(), image.rows, image.cols, f.key, transform,
                                     "Empty Transform", values.data(), colour || colour_family);
        if (status == VARROW_UNKNOWN_NAME) continue;  // not served by this build
        chain[f.key] = status == VARROW_OK ? json_numbers(values.data(), static_cast<std::size_t>(f.count))
                                           : json_error(last_error_());
      }
      if (!chain.empty()) section[transform] = std::move(chain);
    }
    return section;
  }

 private:
  Library lib_;
  Features* features_;
  LastError* last_error_;
};

}  // namespace

std::unique_ptr<Section> open_varrow_section(const std::string& library_path) {
  return std::make_unique<VarrowSection>(library_path);
}
