// _KestrelLib's section: every descriptor the catalogue lists, called as it
// says (export, parameters, input buffer, mask), through the non-throwing
// twins.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "KestrelLib.h"
#include "input_buffers.h"
#include "library.h"
#include "sections.h"

namespace {

constexpr const char* kLibrary = "_KestrelLib";

// The exports the section calls, looked up once. Library::symbol throws for a missing one, so a
// constructed table holds no null pointer. The pointer types come from the header's declarations,
// which lets the compiler check the calls. The pointers are usable only while the Library is open.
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

using Length = int (*)(const KestrelApi&, const CatalogueEntry&);
using Call = int (*)(const KestrelApi&, const CatalogueEntry&, const std::int32_t* pixels,
                     const std::int32_t* mask, int rows, int cols, double* out);

// Per export: its length query for the entry's parameters (named as the
// export's arguments, checked when the catalogue was read), and its call.
// The dominant colours are read back through a handle: no plain call, and
// the length is that of one colour's values.
struct ExportCall {
  const char* name;
  Length length;
  // Null marks the export whose result is read through a handle; check_length() and compute() both
  // branch on it.
  Call call;
};

// The lambdas capture nothing, so they convert to plain function pointers. The two functions of a
// row must read the same length parameters, because the answer of the first vouches for the size
// of the buffer the second fills. A new export needs a row here and a pointer in KestrelApi.
const ExportCall kExports[] = {
    {"computeCSD",
     [](const KestrelApi& a, const CatalogueEntry& e) {
       // The length query has room for two parameters; a place the export has no use for gets 0.
       return a.length("computeCSD", e.parameter("descriptorSize"), 0);
     },
     [](const KestrelApi& a, const CatalogueEntry& e, const std::int32_t* px, const std::int32_t*, int rows,
        int cols, double* v) { return a.csd(px, e.parameter("descriptorSize"), rows, cols, v); }},
    {"computeSCD",
     [](const KestrelApi& a, const CatalogueEntry& e) {
       return a.length("computeSCD", e.parameter("numberOfCoefficients"), 0);
     },
     [](const KestrelApi& a, const CatalogueEntry& e, const std::int32_t* px, const std::int32_t*, int rows,
        int cols, double* v) { return a.scd(px, e.parameter("numberOfCoefficients"), rows, cols, v); }},
    {"computeCLD",
     [](const KestrelApi& a, const CatalogueEntry& e) {
       return a.length("computeCLD", e.parameter("numberOfYCoeff"), e.parameter("numberOfCCoeff"));
     },
     [](const KestrelApi& a, const CatalogueEntry& e, const std::int32_t* px, const std::int32_t*, int rows,
        int cols, double* v) {
       return a.cld(px, e.parameter("numberOfYCoeff"), e.parameter("numberOfCCoeff"), rows, cols, v);
     }},
    {"computeEHD", [](const KestrelApi& a, const CatalogueEntry&) { return a.length("computeEHD", 0, 0); },
     [](const KestrelApi& a, const CatalogueEntry&, const std::int32_t* px, const std::int32_t*, int rows,
        int cols, double* v) { return a.ehd(px, rows, cols, v); }},
    {"computeHTD",
     [](const KestrelApi& a, const CatalogueEntry& e) {
       return a.length("computeHTD", e.parameter("fullLayer"), 0);
     },
     [](const KestrelApi& a, const CatalogueEntry& e, const std::int32_t* px, const std::int32_t*, int rows,
        int cols, double* v) {
       return a.htd(px, static_cast<unsigned char>(e.parameter("fullLayer")), rows, cols, v);
     }},
    {"computeRSD", [](const KestrelApi& a, const CatalogueEntry&) { return a.length("computeRSD", 0, 0); },
     [](const KestrelApi& a, const CatalogueEntry&, const std::int32_t* px, const std::int32_t* mask,
        int rows, int cols, double* v) { return a.rsd(px, mask, rows, cols, v); }},
    {"computeDCD",
     [](const KestrelApi& a, const CatalogueEntry& e) {
       // Asked under the name of the export that writes the values, and for a count of 1, so the
       // answer is the length of a single colour.
       return a.length("returnDCD", 1, e.parameter("variance"));
     },
     nullptr},
};

// An export without a row throws CatalogueError while the section is opened, before an image is
// read.
const ExportCall& export_call(const CatalogueEntry& entry) {
  for (const ExportCall& x : kExports)
    if (entry.export_name == x.name) return x;
  throw CatalogueError("\"" + entry.key + "\": no call known for the export " + entry.export_name);
}

// The colour count, the spatial coherency, then a slot per colour (its
// percentage, red, green, blue and three variances); slots the image has no
// colour for stay NaN. The buffer the library fills is sized by its own
// length query for the count it found.
Outcome dominantColours(const KestrelApi& api, const CatalogueEntry& entry, const std::int32_t* rgb, int rows,
                        int cols) {
  Outcome o;
  o.values.assign(static_cast<std::size_t>(entry.count), std::numeric_limits<double>::quiet_NaN());
  const auto flag = [&](const char* name) { return static_cast<unsigned char>(entry.parameter(name)); };
  const unsigned char variance = flag("variance"), spatial = flag("spatial");
  std::int32_t count = 0, coherency = 0;
  KestrelDCDHandle handle = nullptr;
  if (api.dcd(rgb, flag("normalize"), variance, spatial, entry.parameter("bin1"), entry.parameter("bin2"),
              entry.parameter("bin3"), rows, cols, &count, &handle) != KESTREL_OK) {
    o.error = api.lastError();
    return o;
  }
  // Asked again with the count found in this image; check_length() asked for one colour only.
  const int n = api.length("returnDCD", count, variance);
  // A negative length means that the query failed. The max keeps the vector's size valid, and the
  // test below then skips the read and takes the library's message.
  std::vector<double> colours(static_cast<std::size_t>(std::max(n, 0)));
  if (n < 0 || api.readDcd(handle, variance, spatial, colours.data(), &coherency) != KESTREL_OK) {
    o.error = api.lastError();
  } else {
    // The count found is stored even when it exceeds max_colours; only the first max_colours
    // colours are then copied.
    o.values[0] = count;
    o.values[1] = coherency;
    const auto per_colour = static_cast<std::size_t>(entry.values_per_colour);
    const auto slots =
        std::min(static_cast<std::size_t>(std::max(count, 0)), static_cast<std::size_t>(entry.max_colours));
    // With 7 values per colour, colour 1 goes from places 7-13 of the buffer to places 9-15 of the
    // outcome, behind the count and the coherency. The second condition stops before a colour the
    // buffer does not hold whole. The entry's count must cover 2 + max_colours * values_per_colour
    // places.
    for (std::size_t c = 0; c < slots && (c + 1) * per_colour <= colours.size(); ++c)
      std::copy_n(colours.begin() + static_cast<std::ptrdiff_t>(c * per_colour), per_colour,
                  o.values.begin() + static_cast<std::ptrdiff_t>(2 + c * per_colour));
  }
  // Reached whether or not the read succeeded, so a handle from a successful computeDCD call is
  // given back on both paths.
  api.releaseDcd(handle);
  return o;
}

// The catalogue's count must be what the library writes for the entry's
// parameters; for the dominant colours, each slot as long as the library
// writes a colour.
void check_length(const KestrelApi& api, const ExportCall& x, const Catalogue& catalogue,
                  const CatalogueEntry& entry) {
  // Runs while the section is opened, which is why compute() can size its output buffers from
  // entry.count without asking again.
  const int n = x.length(api, entry);
  if (!x.call) {
    if (n != entry.values_per_colour)
      throw length_mismatch(catalogue, kLibrary, entry,
                            std::to_string(entry.values_per_colour) + " values per colour", n);
  } else if (n != entry.count) {
    throw count_mismatch(catalogue, kLibrary, entry, n);
  }
}

// The constructor checks the catalogue's entries against the library and prepares one run per
// entry. compute() afterwards changes no member, which matters because several worker threads call
// it on the same section at once.
class KestrelSection : public Section {
 public:
  KestrelSection(const std::string& path, const Catalogue& catalogue) : lib_(path), api_(lib_) {
    for (const CatalogueEntry& entry : catalogue.library(kLibrary).entries) {
      const ExportCall& x = export_call(entry);
      check_length(api_, x, catalogue, entry);
      // Keeps addresses inside the catalogue, as the block below does with the names, so the
      // catalogue must outlive the section and stay unchanged.
      runs_.push_back({&entry, &x});
      // Added in step with runs_: outcome number k of compute() belongs to block number k.
      blocks_.push_back({{entry.key}, entry.label, &entry.names});
    }
  }

  const char* key() const override { return kLibrary; }
  const std::vector<Block>& blocks() const override { return blocks_; }

  std::vector<Outcome> compute(const HostImage& image) const override {
    InputBuffers buffers(image);
    std::vector<Outcome> outcomes;
    for (const Run& r : runs_) {
      const CatalogueEntry& entry = *r.entry;
      // Points into the image's own buffer, so nothing is copied per descriptor.
      const std::int32_t* pixels = buffers.of(entry.input).data();
      if (!r.call->call) {
        outcomes.push_back(dominantColours(api_, entry, pixels, image.rows, image.cols));
        continue;
      }
      // Of the calls in kExports only computeRSD passes the mask on; an entry without one gets an
      // empty vector.
      const std::vector<std::int32_t> mask =
          entry.has_mask ? buffers.mask(entry.mask) : std::vector<std::int32_t>();
      Outcome o;
      o.values.assign(static_cast<std::size_t>(entry.count), 0.0);
      // A failure marks this outcome alone and the loop goes on, so the number of outcomes still
      // matches the blocks.
      if (r.call->call(api_, entry, pixels, mask.data(), image.rows, image.cols, o.values.data()) !=
          KESTREL_OK)
        o.error = api_.lastError();
      outcomes.push_back(std::move(o));
    }
    return outcomes;
  }

 private:
  // Neither pointer owns anything: one leads into the catalogue, the other into the static table
  // kExports.
  struct Run {
    const CatalogueEntry* entry;
    const ExportCall* call;
  };

  // Must stay declared before api_: members are built in this order, and api_ looks up its symbols
  // in the opened library.
  Library lib_;
  KestrelApi api_;
  std::vector<Run> runs_;
  std::vector<Block> blocks_;
};

}  // namespace

// Lets LibraryError and CatalogueError pass to the caller, which gives them different exit
// statuses.
std::unique_ptr<Section> open_kestrel_section(const std::string& library_path, const Catalogue& catalogue) {
  return std::make_unique<KestrelSection>(library_path, catalogue);
}
