/*
 * Computes descriptors from host buffers: a Frame is built from the raw integers, a Tarn tool or
 * function extracts from it, and the codes are copied out as doubles. The frame is local to the
 * call and does not outlive it. Dominant colours take a longer path: their descriptor goes into
 * DominantColorRegistry, and the integer handle returned is what later calls use to read it and
 * finally to release it.
 */
#include "frame/KestrelEntryPoints.h"

#include <memory>
#include <string>

#include "color/ColorLayoutExtractionTool.h"
#include "color/ColorStructureExtractionTool.h"
#include "color/DominantColorExtractionTool.h"
#include "color/DominantColorRegistry.h"
#include "color/ScalableColorExtractionTool.h"
#include "frame/Frame.h"
#include "suite/host_call.hpp"
#include "texture_shape/EdgeHistogramExtractionTool.h"
#include "texture_shape/HomogeneousTextureExtractionTool.h"
#include "texture_shape/RegionShapeExtractionTool.h"

namespace kestrel {

// The header states this limit as a plain number, and the length query refuses larger colour
// counts; a tool that found more would yield descriptors whose length cannot be queried.
static_assert(kMaxDominantColors == Tarn::DominantColorExtractionTool::kMaxClusters,
              "the extraction finds at most kMaxDominantColors colours");

namespace {

// The frame always has the planes a descriptor reads, so a refusal here is a
// fault of the library, not of the host's image.
void requireExtracted(int result, const char* message) { SUITE_ASSERT(result == 0, message); }

template <class Codes>
std::vector<double> asDoubles(const Codes& codes) {
  return std::vector<double>(codes.begin(), codes.end());
}

[[noreturn]] void throwDeadHandle(const char* function) {
  throw suite::invalid_input(std::string(function) +
                             ": the dominant colour handle is unknown or already released");
}

// Shared for the rest of the call, also if another thread releases the handle.
std::shared_ptr<Tarn::DominantColorDescriptor> liveDescriptor(std::uintptr_t handle, const char* function) {
  std::shared_ptr<Tarn::DominantColorDescriptor> descriptor = Tarn::DominantColorRegistry::Find(handle);
  if (!descriptor) throwDeadHandle(function);
  return descriptor;
}

// returnDCD hands its integers over through single precision.
double throughFloat(int value) { return static_cast<double>(static_cast<float>(value)); }

}  // namespace

// ---- computeCSD ----

std::vector<double> ColorStructureValues(const std::int32_t* colorBuffer, int descriptorSize, int rows,
                                         int cols) {
  const std::unique_ptr<Frame> frame = frameFromColorBuffer(colorBuffer, rows, cols);
  Tarn::ColorStructureExtractionTool tool;
  // The tool receives a bare pointer while the frame stays owned here; declared first, the frame
  // is also destroyed after the tool.
  tool.SetSourceMedia(frame->image.get());
  requireExtracted(tool.extract(descriptorSize), "computeCSD: colour structure extraction failed");
  const std::unique_ptr<Tarn::ColorStructureDescriptor> descriptor = tool.TakeDescriptor();
  // The length comes from the descriptor itself, not from the descriptorSize that was asked for.
  std::vector<double> values(static_cast<std::size_t>(descriptor->GetSize()));
  for (int i = 0; i < descriptor->GetSize(); ++i)
    values[static_cast<std::size_t>(i)] = descriptor->GetElement(i);
  return values;
}

// ---- computeEHD ----

std::vector<double> EdgeHistogramValues(const std::int32_t* colorBuffer, int rows, int cols) {
  const std::unique_ptr<Frame> frame = frameFromColorBuffer(colorBuffer, rows, cols);
  Tarn::EdgeHistogramExtractionTool tool;
  requireExtracted(tool.extract(frame->image.get()), "computeEHD: edge histogram extraction failed");
  const std::unique_ptr<Tarn::EdgeHistogramDescriptor> descriptor = tool.TakeDescriptor();
  // A bare pointer carries no length: kBins sets the end of the copy, and the descriptor has to
  // stay alive until the copy is made.
  const signed char* codes = descriptor->GetEdgeHistogramElement();
  return std::vector<double>(codes, codes + Tarn::EdgeHistogramDescriptor::kBins);
}

// ---- computeHTD ----

const char* const kHomogeneousTextureSizeRefusal = Tarn::HomogeneousTextureExtractionTool::kSizeRefusal;

bool HomogeneousTextureRefusesSize(int rows, int cols) {
  // The tool takes width before height, the reverse of the order used in this file.
  return Tarn::HomogeneousTextureExtractionTool::RefusesSize(cols, rows);
}

HomogeneousTextureResult HomogeneousTextureValues(const std::int32_t* greyBuffer, bool fullLayer, int rows,
                                                  int cols) {
  const std::unique_ptr<Frame> frame = frameFromGreyBuffer(greyBuffer, rows, cols);
  Tarn::HomogeneousTextureExtractionTool tool;
  // The count is settled before the extraction so that a refused image still yields a full-length
  // vector of 32 or 62 zeros.
  const std::size_t count = fullLayer ? Tarn::HomogeneousTextureDescriptor::kValues
                                      : Tarn::HomogeneousTextureDescriptor::kBaseValues;
  HomogeneousTextureResult result{false, std::vector<double>(count, 0.0)};
  // The only refusal of a frame built here is an image below 128 x 128; its
  // values stay 0 rather than whatever the host's buffer held.
  if (tool.extract(frame->gray.get(), fullLayer) != 0) return result;
  const std::unique_ptr<Tarn::HomogeneousTextureDescriptor> descriptor = tool.TakeDescriptor();
  const int* feature = descriptor->GetHomogeneousTextureFeature();
  for (std::size_t i = 0; i < count; ++i) result.values[i] = feature[i];
  result.extracted = true;
  return result;
}

// ---- computeSCD ----

std::vector<double> ScalableColorValues(const std::int32_t* colorBuffer, int numberOfCoefficients, int rows,
                                        int cols) {
  // Tested before the frame is built, so a negative count ends the call whatever the image is.
  if (numberOfCoefficients < 0) suite::throw_bad_allocation();
  const std::unique_ptr<Frame> frame = frameFromColorBuffer(colorBuffer, rows, cols);
  return asDoubles(Tarn::ComputeScalableColor(*frame, numberOfCoefficients));
}

// ---- computeCLD ----

std::vector<double> ColorLayoutValues(const std::int32_t* colorBuffer, int numberOfYCoeff, int numberOfCCoeff,
                                      int rows, int cols) {
  const std::unique_ptr<Frame> frame = frameFromColorBuffer(colorBuffer, rows, cols);
  return asDoubles(Tarn::ComputeColorLayout(*frame, numberOfYCoeff, numberOfCCoeff));
}

// ---- computeDCD ----

DominantColorResult ExtractDominantColors(const std::int32_t* colorBuffer, bool normalize, bool variance,
                                          bool spatial, int bin1, int bin2, int bin3, int rows, int cols) {
  std::unique_ptr<Tarn::DominantColorDescriptor> descriptor;
  {
    // The inner block destroys the frame before the descriptor is registered, so the two are not
    // held in memory longer than the extraction needs.
    const std::unique_ptr<Frame> frame = frameFromColorBuffer(colorBuffer, rows, cols);
    descriptor = Tarn::ComputeDominantColors(*frame, normalize, variance, spatial, bin1, bin2, bin3);
  }
  // Read before the move: a braced list is evaluated left to right, so a count read inside it
  // would come after Register has been handed the descriptor.
  const int count = descriptor->GetDominantColorsNumber();
  return {Tarn::DominantColorRegistry::Register(std::move(descriptor)), count};
}

// ---- returnDCD ----

DominantColorValuesResult DominantColorValues(std::uintptr_t handle, bool variance, const char* function) {
  const std::shared_ptr<Tarn::DominantColorDescriptor> descriptor = liveDescriptor(handle, function);
  const int count = descriptor->GetDominantColorsNumber();
  const Tarn::DominantColor* colors = descriptor->GetDominantColors();
  DominantColorValuesResult result{{}, descriptor->GetSpatialCoherency()};
  // Seven per colour is the upper bound, 56 doubles for 8 colours, so the loop never reallocates
  // and the one allocation happens inside the wrapper.
  suite::with_documented_bad_alloc([&] { result.values.reserve(static_cast<std::size_t>(count) * 7); });
  for (int k = 0; k < count; ++k) {
    result.values.push_back(throughFloat(colors[k].m_Percentage));
    for (int value : colors[k].m_ColorValue) result.values.push_back(throughFloat(value));
    // Two colours give 8 values without variances and 14 with them; the variances follow their own
    // colour instead of forming a block at the end.
    if (!variance) continue;
    for (int value : colors[k].m_ColorVariance) result.values.push_back(throughFloat(value));
  }
  return result;
}

int DominantColorCount(std::uintptr_t handle, const char* function) {
  // The temporary shared pointer lives to the end of the statement, long enough for the count to
  // be read.
  return liveDescriptor(handle, function)->GetDominantColorsNumber();
}

// ---- releaseDCD ----

void ReleaseDominantColors(std::uintptr_t handle, const char* function) {
  // Release reports whether the handle was live, so a second release of the same handle throws.
  if (!Tarn::DominantColorRegistry::Release(handle)) throwDeadHandle(function);
}

// ---- computeRSD ----

std::vector<double> RegionShapeValues(const std::int32_t* colorBuffer, const std::int32_t* maskBuffer,
                                      int rows, int cols) {
  const std::unique_ptr<Frame> frame = frameFromColorBuffer(colorBuffer, rows, cols);
  // The mask is not part of the frame; it is passed beside it and shares its rows and cols.
  return asDoubles(Tarn::ComputeRegionShape(*frame, maskBuffer, rows, cols));
}

}  // namespace kestrel
