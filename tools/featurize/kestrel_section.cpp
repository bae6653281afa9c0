// _KestrelLib's section: every descriptor of this image through the
// non-throwing twins. The library lists its bin transform tables on standard
// output; featurize has moved that stream to standard error, so the output
// stays clean.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "KestrelLib.h"
#include "library.h"
#include "sections.h"

namespace {

constexpr const char* kLibrary = "_KestrelLib";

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
        length(lib.symbol<decltype(::kestrelDescriptorLength)>("kestrelDescriptorLength")),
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
  decltype(::kestrelDescriptorLength)* length;
  decltype(::kestrelLastError)* lastError;
};

// The buffers of one image as the descriptors take them.
struct Inputs {
  const int32_t* rgb;
  const int32_t* grey8;
  const int32_t* bright;  // the region of the region shape
  int rows, cols;
};

using Call = int (*)(const KestrelApi&, const Inputs&, double*);

// The dominant colours have a length of their own; every other descriptor
// writes what the length query gives for its parameters.
constexpr const char* kDominantColours = "computeDCD_normalize0_variance1_spatial1_32_32_32";

struct Descriptor {
  const char* key;
  const char* length_name;
  int32_t parameter1, parameter2;
  Call call;
};

// The full 256-bin histograms, the most compact 32-bin colour structure, both
// layers of the homogeneous texture, the smallest and the largest colour
// layout, and the region of grey level 128 and above.
const Descriptor kDescriptors[] = {
    {"computeCSD_256", "computeCSD", 256, 0,
     [](const KestrelApi& a, const Inputs& in, double* v) {
       return a.csd(in.rgb, 256, in.rows, in.cols, v);
     }},
    {"computeCSD_32", "computeCSD", 32, 0,
     [](const KestrelApi& a, const Inputs& in, double* v) { return a.csd(in.rgb, 32, in.rows, in.cols, v); }},
    {"computeEHD", "computeEHD", 0, 0,
     [](const KestrelApi& a, const Inputs& in, double* v) { return a.ehd(in.rgb, in.rows, in.cols, v); }},
    {"computeHTD_fullLayer0", "computeHTD", 0, 0,
     [](const KestrelApi& a, const Inputs& in, double* v) {
       return a.htd(in.grey8, 0, in.rows, in.cols, v);
     }},
    {"computeHTD_fullLayer1", "computeHTD", 1, 0,
     [](const KestrelApi& a, const Inputs& in, double* v) {
       return a.htd(in.grey8, 1, in.rows, in.cols, v);
     }},
    {"computeSCD_256", "computeSCD", 256, 0,
     [](const KestrelApi& a, const Inputs& in, double* v) {
       return a.scd(in.rgb, 256, in.rows, in.cols, v);
     }},
    {"computeCLD_6_3", "computeCLD", 6, 3,
     [](const KestrelApi& a, const Inputs& in, double* v) {
       return a.cld(in.rgb, 6, 3, in.rows, in.cols, v);
     }},
    {"computeCLD_64_64", "computeCLD", 64, 64,
     [](const KestrelApi& a, const Inputs& in, double* v) {
       return a.cld(in.rgb, 64, 64, in.rows, in.cols, v);
     }},
    {kDominantColours, "returnDCD", 1, 1, nullptr},
    {"computeRSD_grey128", "computeRSD", 0, 0,
     [](const KestrelApi& a, const Inputs& in, double* v) {
       return a.rsd(in.rgb, in.bright, in.rows, in.cols, v);
     }},
};

// The colour count, the spatial coherency, then a slot per colour (its
// percentage, red, green, blue and three variances); slots the image has no
// colour for stay NaN. The buffer the library fills is sized by its own
// length query for the count it found.
Outcome dominantColours(const KestrelApi& api, const CatalogueEntry& entry, const Inputs& in) {
  Outcome o;
  o.values.assign(static_cast<std::size_t>(entry.count), std::numeric_limits<double>::quiet_NaN());
  int32_t count = 0, coherency = 0;
  KestrelDCDHandle handle = nullptr;
  if (api.dcd(in.rgb, 0, 1, 1, 32, 32, 32, in.rows, in.cols, &count, &handle) != KESTREL_OK) {
    o.error = api.lastError();
    return o;
  }
  const int n = api.length("returnDCD", count, 1);
  std::vector<double> colours(static_cast<std::size_t>(std::max(n, 0)));
  if (n < 0 || api.readDcd(handle, 1, 1, colours.data(), &coherency) != KESTREL_OK) {
    o.error = api.lastError();
  } else {
    o.values[0] = count;
    o.values[1] = coherency;
    const auto per_colour = static_cast<std::size_t>(entry.values_per_colour);
    const auto slots =
        std::min(static_cast<std::size_t>(std::max(count, 0)), static_cast<std::size_t>(entry.max_colours));
    for (std::size_t c = 0; c < slots && (c + 1) * per_colour <= colours.size(); ++c)
      std::copy_n(colours.begin() + static_cast<std::ptrdiff_t>(c * per_colour), per_colour,
                  o.values.begin() + static_cast<std::ptrdiff_t>(2 + c * per_colour));
  }
  api.releaseDcd(handle);
  return o;
}

// The length the catalogue's count must equal; for the dominant colours,
// the row of all its colour slots, each as long as the library writes a
// colour.
int expected_length(const KestrelApi& api, const Descriptor& d, const Catalogue& catalogue,
                    const CatalogueEntry& entry) {
  const int n = api.length(d.length_name, d.parameter1, d.parameter2);
  if (d.call || n < 0) return n;
  if (n != entry.values_per_colour)
    throw CatalogueError(catalogue.path() + " gives \"" + entry.key + "\" " +
                         std::to_string(entry.values_per_colour) + " values per colour, " + kLibrary +
                         " writes " + std::to_string(n) + ": the catalogue and the library do not match");
  return 2 + n * entry.max_colours;
}

std::vector<int32_t> brightRegion(const std::vector<int32_t>& grey) {
  std::vector<int32_t> mask(grey.size());
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = grey[i] >= 128 ? 1 : 0;
  return mask;
}

class KestrelSection : public Section {
 public:
  KestrelSection(const std::string& path, const Catalogue& catalogue) : lib_(path), api_(lib_) {
    for (const Descriptor& d : kDescriptors) {
      const CatalogueEntry& entry = catalogue.entry(kLibrary, d.key);
      const int n = expected_length(api_, d, catalogue, entry);
      if (n != entry.count) throw count_mismatch(catalogue, kLibrary, entry, n);
      entries_.push_back(&entry);
      blocks_.push_back({{entry.key}, entry.label, &entry.names});
    }
  }

  const char* key() const override { return kLibrary; }
  const std::vector<Block>& blocks() const override { return blocks_; }

  std::vector<Outcome> compute(const HostImage& image) const override {
    // The descriptors take 8-bit samples.
    const std::vector<int32_t> bright = brightRegion(image.grey8);
    const Inputs in{image.rgb.data(), image.grey8.data(), bright.data(), image.rows, image.cols};
    std::vector<Outcome> outcomes;
    for (std::size_t i = 0; i < std::size(kDescriptors); ++i) {
      const Descriptor& d = kDescriptors[i];
      if (!d.call) {
        outcomes.push_back(dominantColours(api_, *entries_[i], in));
        continue;
      }
      Outcome o;
      o.values.assign(static_cast<std::size_t>(entries_[i]->count), 0.0);
      if (d.call(api_, in, o.values.data()) != KESTREL_OK) o.error = api_.lastError();
      outcomes.push_back(std::move(o));
    }
    return outcomes;
  }

 private:
  Library lib_;
  KestrelApi api_;
  std::vector<const CatalogueEntry*> entries_;
  std::vector<Block> blocks_;
};

}  // namespace

std::unique_ptr<Section> open_kestrel_section(const std::string& library_path, const Catalogue& catalogue) {
  return std::make_unique<KestrelSection>(library_path, catalogue);
}
