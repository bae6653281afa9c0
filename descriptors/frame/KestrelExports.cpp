// The exported C functions: adapters between the host's buffers and the
// entry points, in the two forms of the host-call convention.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestrelLib.h"
#include "frame/KestrelEntryPoints.h"
#include "suite/host_call.hpp"

namespace {

// An empty type used only as a template argument. checked and kestrelLastError have to name the
// same tag, or a host would ask for the message in a different place from where it was stored.
struct KestrelTag {};

// No length is passed, so output must have room for every value; kestrelDescriptorLength gives the
// host that number beforehand. An empty vector writes nothing, so output may then be null.
void writeValues(const std::vector<double>& values, double* output) {
  std::copy(values.begin(), values.end(), output);
}

// Shared by computeCSDChecked and the length query, so both accept the same sizes; computeCSD
// passes its size on without this test.
bool isDescriptorSize(int size) { return size == 32 || size == 64 || size == 128 || size == 256; }

// The checks every twin that takes a colour or grey image makes first.
suite::arguments_of imageArguments(const char* function, const char* bufferName, const void* buffer, int rows,
                                   int cols, const double* output) {
  const suite::arguments_of arguments(function);
  arguments.require_pointer(output, "output");
  arguments.require_image(buffer, bufferName, rows, cols);
  // Returned so that a twin can chain the checks of its own parameters under the same function
  // name.
  return arguments;
}

// Runs the body of a twin and returns a status instead of letting the exceptions of the entry
// points reach the host.
template <class F>
int checked(F&& body) {
  return suite::guarded_call<KestrelTag>(std::forward<F>(body));
}

// The handle is a registry key in the form of a pointer; it is converted back and forth here,
// never dereferenced.
std::uintptr_t handleValue(KestrelDCDHandle handle) { return reinterpret_cast<std::uintptr_t>(handle); }

KestrelDCDHandle asHandle(std::uintptr_t value) { return reinterpret_cast<KestrelDCDHandle>(value); }

void writeDominantColors(const char* function, KestrelDCDHandle handle, bool variance, bool spatial,
                         double* output, int32_t* spatialCoherency) {
  // Both results are fetched before anything is written, so a dead handle leaves output and
  // spatialCoherency as they were.
  const kestrel::DominantColorValuesResult result =
      kestrel::DominantColorValues(handleValue(handle), variance, function);
  // Touched only on request, so spatialCoherency may be null when spatial is false.
  if (spatial) *spatialCoherency = result.spatialCoherency;
  writeValues(result.values, output);
}

// Output lengths, by export name, with the same clamping as the exports.
constexpr int kLayoutMinCoefficients = 3;
constexpr int kLayoutMaxCoefficients = 64;
constexpr int kScalableMaxCoefficients = 256;
// These lengths must equal what the entry points return, since hosts size their buffers by them:
// 32 and 62 match the two counts in HomogeneousTextureValues.
constexpr int kHomogeneousBaseLength = 32;
constexpr int kHomogeneousFullLength = 62;
constexpr int kEdgeHistogramLength = 80;
constexpr int kRegionShapeLength = 35;
constexpr int kDominantValuesPerColor = 4;
constexpr int kDominantValuesPerColorWithVariance = 7;

constexpr const char* kLengthQuery = "kestrelDescriptorLength";
// At namespace scope so that the rules below can use it without capturing; only captureless
// lambdas convert to the function pointer in LengthRule.
constexpr suite::arguments_of lengthQuery(kLengthQuery);

int colorLayoutCount(int n) { return std::clamp(n, kLayoutMinCoefficients, kLayoutMaxCoefficients); }

struct LengthRule {
  const char* exportName;
  int (*length)(int parameter1, int parameter2);
};

const LengthRule kLengthRules[] = {
    {"computeCSD",
     [](int descriptorSize, int) {
       lengthQuery.require(isDescriptorSize(descriptorSize), "descriptorSize must be 32, 64, 128 or 256");
       return descriptorSize;
     }},
    {"computeSCD",
     [](int numberOfCoefficients, int) {
       // A negative length would look like an error to the caller of kestrelDescriptorLength.
       lengthQuery.require(numberOfCoefficients >= 0, "numberOfCoefficients must not be negative");
       return std::min(numberOfCoefficients, kScalableMaxCoefficients);
     }},
    {"computeCLD",
     [](int numberOfYCoeff, int numberOfCCoeff) {
       lengthQuery.require(numberOfYCoeff >= 0 && numberOfCCoeff >= 0,
                           "numberOfYCoeff and numberOfCCoeff must not be negative");
       // The second count applies to Cb and Cr alike: counts 6 and 3 give 6 + 2 * 3 = 12, counts 0
       // and 100 give 3 + 2 * 64 = 131.
       return colorLayoutCount(numberOfYCoeff) + 2 * colorLayoutCount(numberOfCCoeff);
     }},
    {"computeHTD",
     [](int fullLayer, int) { return fullLayer != 0 ? kHomogeneousFullLength : kHomogeneousBaseLength; }},
    {"computeEHD", [](int, int) { return kEdgeHistogramLength; }},
    {"computeRSD", [](int, int) { return kRegionShapeLength; }},
    {"returnDCD",
     [](int colorCount, int variance) {
       // Counts beyond the descriptor's most colours would also overflow the answer.
       lengthQuery.require(colorCount >= 0 && colorCount <= kestrel::kMaxDominantColors,
                           "the colour count must be 0 ... 8");
       // Three colours take 12 values, or 21 with variances; no colours give 0, a valid length.
       return colorCount * (variance != 0 ? kDominantValuesPerColorWithVariance : kDominantValuesPerColor);
     }},
};

// exportName must not be null, as strcmp reads it. The match is exact, so a Checked twin's length
// has to be asked for under the plain name.
int descriptorLength(const char* exportName, int parameter1, int parameter2) {
  for (const LengthRule& rule : kLengthRules)
    if (std::strcmp(rule.exportName, exportName) == 0) return rule.length(parameter1, parameter2);
  throw std::out_of_range(std::string(kLengthQuery) + ": unknown export \"" + exportName + "\"");
}

}  // namespace

extern "C" {

void computeCSD(const int32_t* colorBuffer, int32_t descriptorSize, int32_t rows, int32_t cols,
                double* output) {
  // Only the computation runs inside throwing_export; the copy follows once it has succeeded, so
  // an exception leaves output unwritten.
  writeValues(suite::throwing_export(
                  [&] { return kestrel::ColorStructureValues(colorBuffer, descriptorSize, rows, cols); }),
              output);
}

int computeCSDChecked(const int32_t* colorBuffer, int32_t descriptorSize, int32_t rows, int32_t cols,
                      double* output) {
  return checked([&] {
    // The checks come before the extraction, so a refused call does no image work and writes
    // nothing to output.
    imageArguments("computeCSDChecked", "colorBuffer", colorBuffer, rows, cols, output)
        .require(isDescriptorSize(descriptorSize), "descriptorSize must be 32, 64, 128 or 256");
    writeValues(kestrel::ColorStructureValues(colorBuffer, descriptorSize, rows, cols), output);
  });
}

void computeEHD(const int32_t* colorBuffer, int32_t rows, int32_t cols, double* output) {
  writeValues(suite::throwing_export([&] { return kestrel::EdgeHistogramValues(colorBuffer, rows, cols); }),
              output);
}

int computeEHDChecked(const int32_t* colorBuffer, int32_t rows, int32_t cols, double* output) {
  return checked([&] {
    imageArguments("computeEHDChecked", "colorBuffer", colorBuffer, rows, cols, output);
    writeValues(kestrel::EdgeHistogramValues(colorBuffer, rows, cols), output);
  });
}

void computeHTD(const int32_t* greyBuffer, unsigned char fullLayer, int32_t rows, int32_t cols,
                double* output) {
  // The extracted flag is dropped: an image below 128 x 128 writes 32 or 62 zeros here, where
  // computeHTDChecked fails and leaves output alone.
  writeValues(suite::throwing_export([&] {
                return kestrel::HomogeneousTextureValues(greyBuffer, fullLayer != 0, rows, cols).values;
              }),
              output);
}

int computeHTDChecked(const int32_t* greyBuffer, unsigned char fullLayer, int32_t rows, int32_t cols,
                      double* output) {
  return checked([&] {
    const suite::arguments_of arguments =
        imageArguments("computeHTDChecked", "greyBuffer", greyBuffer, rows, cols, output);
    // Asked before the extraction, because the entry point answers a small image with zeros rather
    // than an exception.
    if (kestrel::HomogeneousTextureRefusesSize(rows, cols))
      arguments.refuse_image(kestrel::kHomogeneousTextureSizeRefusal);
    const kestrel::HomogeneousTextureResult result =
        kestrel::HomogeneousTextureValues(greyBuffer, fullLayer != 0, rows, cols);
    // The size was settled above, so a refusal here means that RefusesSize and extract disagree.
    SUITE_ASSERT(result.extracted, "computeHTDChecked: the texture refused an image of its size");
    writeValues(result.values, output);
  });
}

void computeSCD(const int32_t* colorBuffer, int32_t numberOfCoefficients, int32_t rows, int32_t cols,
                double* output) {
  writeValues(suite::throwing_export([&] {
                return kestrel::ScalableColorValues(colorBuffer, numberOfCoefficients, rows, cols);
              }),
              output);
}

int computeSCDChecked(const int32_t* colorBuffer, int32_t numberOfCoefficients, int32_t rows, int32_t cols,
                      double* output) {
  return checked([&] {
    imageArguments("computeSCDChecked", "colorBuffer", colorBuffer, rows, cols, output)
        .require(numberOfCoefficients >= 0, "numberOfCoefficients must not be negative");
    writeValues(kestrel::ScalableColorValues(colorBuffer, numberOfCoefficients, rows, cols), output);
  });
}

void computeCLD(const int32_t* colorBuffer, int32_t numberOfYCoeff, int32_t numberOfCCoeff, int32_t rows,
                int32_t cols, double* output) {
  writeValues(suite::throwing_export([&] {
                return kestrel::ColorLayoutValues(colorBuffer, numberOfYCoeff, numberOfCCoeff, rows, cols);
              }),
              output);
}

int computeCLDChecked(const int32_t* colorBuffer, int32_t numberOfYCoeff, int32_t numberOfCCoeff,
                      int32_t rows, int32_t cols, double* output) {
  return checked([&] {
    // Only the sign is checked; counts outside 3 ... 64 are accepted and clamped, so a request for
    // 0 Y coefficients still writes 3.
    imageArguments("computeCLDChecked", "colorBuffer", colorBuffer, rows, cols, output)
        .require(numberOfYCoeff >= 0 && numberOfCCoeff >= 0,
                 "numberOfYCoeff and numberOfCCoeff must not be negative");
    writeValues(kestrel::ColorLayoutValues(colorBuffer, numberOfYCoeff, numberOfCCoeff, rows, cols), output);
  });
}

KestrelDCDHandle computeDCD(const int32_t* colorBuffer, unsigned char normalize, unsigned char variance,
                            unsigned char spatial, int32_t bin1, int32_t bin2, int32_t bin3, int32_t rows,
                            int32_t cols, int32_t* colorCount) {
  const kestrel::DominantColorResult result = suite::throwing_export([&] {
    return kestrel::ExtractDominantColors(colorBuffer, normalize != 0, variance != 0, spatial != 0, bin1,
                                          bin2, bin3, rows, cols);
  });
  *colorCount = result.colorCount;
  // The host now holds the descriptor through this handle and has to end it with releaseDCD or
  // releaseDCDChecked.
  return asHandle(result.handle);
}

int computeDCDChecked(const int32_t* colorBuffer, unsigned char normalize, unsigned char variance,
                      unsigned char spatial, int32_t bin1, int32_t bin2, int32_t bin3, int32_t rows,
                      int32_t cols, int32_t* colorCount, KestrelDCDHandle* handle) {
  return checked([&] {
    const suite::arguments_of arguments("computeDCDChecked");
    // Both pointers are checked before the extraction: once a descriptor is registered, failing to
    // hand over its handle would leave nobody able to release it.
    arguments.require_pointer(colorCount, "colorCount");
    arguments.require_pointer(handle, "handle");
    arguments.require_image(colorBuffer, "colorBuffer", rows, cols);
    const kestrel::DominantColorResult result = kestrel::ExtractDominantColors(
        colorBuffer, normalize != 0, variance != 0, spatial != 0, bin1, bin2, bin3, rows, cols);
    *colorCount = result.colorCount;
    *handle = asHandle(result.handle);
  });
}

void returnDCD(KestrelDCDHandle handle, unsigned char variance, unsigned char spatial, double* output,
               int32_t* spatialCoherency) {
  suite::throwing_export([&] {
    writeDominantColors("returnDCD", handle, variance != 0, spatial != 0, output, spatialCoherency);
  });
}

int returnDCDChecked(KestrelDCDHandle handle, unsigned char variance, unsigned char spatial, double* output,
                     int32_t* spatialCoherency) {
  return checked([&] {
    // Looking up the count first means a dead handle is reported before a missing pointer, and
    // tells whether output is needed at all.
    const int count = kestrel::DominantColorCount(handleValue(handle), "returnDCDChecked");
    const suite::arguments_of arguments("returnDCDChecked");
    if (count != 0) arguments.require_pointer(output, "output");
    if (spatial != 0) arguments.require_pointer(spatialCoherency, "spatialCoherency");
    // The handle is looked up again here; if another thread released it since the count was read,
    // this throws and nothing is written.
    writeDominantColors("returnDCDChecked", handle, variance != 0, spatial != 0, output, spatialCoherency);
  });
}

void releaseDCD(KestrelDCDHandle handle) {
  suite::throwing_export([&] { kestrel::ReleaseDominantColors(handleValue(handle), "releaseDCD"); });
}

int releaseDCDChecked(KestrelDCDHandle handle) {
  return checked([&] { kestrel::ReleaseDominantColors(handleValue(handle), "releaseDCDChecked"); });
}

void computeRSD(const int32_t* colorBuffer, const int32_t* maskBuffer, int32_t rows, int32_t cols,
                double* output) {
  writeValues(
      suite::throwing_export([&] { return kestrel::RegionShapeValues(colorBuffer, maskBuffer, rows, cols); }),
      output);
}

int computeRSDChecked(const int32_t* colorBuffer, const int32_t* maskBuffer, int32_t rows, int32_t cols,
                      double* output) {
  return checked([&] {
    // The mask is held to the same rows and cols as the image, since it selects the region within
    // it.
    imageArguments("computeRSDChecked", "colorBuffer", colorBuffer, rows, cols, output)
        .require_image(maskBuffer, "maskBuffer", rows, cols);
    writeValues(kestrel::RegionShapeValues(colorBuffer, maskBuffer, rows, cols), output);
  });
}

int kestrelDescriptorLength(const char* exportName, int32_t parameter1, int32_t parameter2) {
  int length = 0;
  const int status = checked([&] {
    lengthQuery.require_pointer(exportName, "exportName");
    length = descriptorLength(exportName, parameter1, parameter2);
  });
  // The status decides, not the length, because 0 is a proper answer for returnDCD without
  // colours. A failure comes back as the negated status, so one int carries both.
  return status == suite::status_ok ? length : -status;
}

// Reads the message under the tag that checked uses, so it belongs to the Checked twins and the
// length query.
const char* kestrelLastError(void) { return suite::last_error<KestrelTag>::get(); }

}  // extern "C"
