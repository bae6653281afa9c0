#include <cstdint>
#include <exception>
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
    {"Chebyshev Coefficients", 32}, {"Chebichev Fourier Transform", 32}, {"Comb Four Moments", 48},
    {"Gabor Textures", 7},          {"Haralick Texture", 28},            {"Multi Scale Histogram", 24},
    {"Radon Transform", 12},        {"Tamura Texture", 6},               {"Zernike Coefficients", 72},
    {"Pixel Intensity Statistics", 5}, {"Color Histogram", 20},          {"Fractal Features", 20},
    {"Edge Features", 28},          {"Object Features", 34},             {"Inverse Object Features", 34},
    {"Gini Coefficient", 1},
};

constexpr const char* kTransformKeys[] = {"Empty Transform",  "Fourier Transform", "Chebyshev Transform",
                                          "Wavelet Transform", "Edge Transform",   "Color Transform",
                                          "Hue Transform"};

using Features = decltype(VarrowFeaturesChecked);
using LastError = decltype(varrowLastError);

}  // namespace

void write_varrow_section(JsonWriter& out, const HostImage& image, const std::string& library_path) {
  out.begin_object();
  try {
    Library lib(library_path);
    auto* features = lib.symbol<Features>("VarrowFeaturesChecked");
    auto* last_error = lib.symbol<LastError>("varrowLastError");
    std::vector<double> values(72);
    // Colour transforms read the RGB buffer; every other chain works on grey values.
    for (const char* transform : kTransformKeys) {
      const std::string t(transform);
      const bool colour = t == "Color Transform" || t == "Hue Transform";
      const std::vector<std::int32_t>& pixels = colour ? image.rgb : image.grey;
      bool section_open = false;
      for (const FeatureKeyCount& f : kFeatureKeys) {
        const bool colour_family = std::string(f.key) == "Color Histogram";
        const std::vector<std::int32_t>& input = colour_family ? image.rgb : pixels;
        int status = features(input.data(), image.rows, image.cols, f.key, transform, "Empty Transform",
                              values.data(), colour || colour_family);
        if (status == VARROW_UNKNOWN_NAME) continue;  // not served by this build
        if (!section_open) {
          out.key(transform);
          out.begin_object();
          section_open = true;
        }
        out.key(f.key);
        if (status == VARROW_OK) {
          out.values(values.data(), static_cast<std::size_t>(f.count));
        } else {
          out.begin_object();
          out.key("error");
          out.value(last_error());
          out.end_object();
        }
      }
      if (section_open) out.end_object();
    }
  } catch (const std::exception& e) {
    out.key("error");
    out.value(e.what());
  }
  out.end_object();
}
