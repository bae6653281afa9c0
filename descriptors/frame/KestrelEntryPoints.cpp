#include "frame/KestrelEntryPoints.h"

#include <memory>

#include "color/ColorStructureExtractionTool.h"
#include "frame/Frame.h"
#include "suite/host_call.hpp"
#include "texture_shape/EdgeHistogramExtractionTool.h"
#include "texture_shape/HomogeneousTextureExtractionTool.h"

namespace kestrel {

namespace {

// The frame always has the planes a descriptor reads, so a refusal here is a
// fault of the library, not of the host's image.
void requireExtracted(int result, const char* message) { SUITE_ASSERT(result == 0, message); }

}  // namespace

std::vector<double> ColorStructureValues(const std::int32_t* colorBuffer, int descriptorSize, int rows, int cols) {
  const std::unique_ptr<Frame> frame = frameFromColorBuffer(colorBuffer, rows, cols);
  Tarn::ColorStructureExtractionTool tool;
  tool.SetSourceMedia(frame->image.get());
  requireExtracted(tool.extract(descriptorSize), "computeCSD: colour structure extraction failed");
  const std::unique_ptr<Tarn::ColorStructureDescriptor> descriptor = tool.TakeDescriptor();
  std::vector<double> values(static_cast<std::size_t>(descriptor->GetSize()));
  for (int i = 0; i < descriptor->GetSize(); ++i) values[static_cast<std::size_t>(i)] = descriptor->GetElement(i);
  return values;
}

std::vector<double> EdgeHistogramValues(const std::int32_t* colorBuffer, int rows, int cols) {
  const std::unique_ptr<Frame> frame = frameFromColorBuffer(colorBuffer, rows, cols);
  Tarn::EdgeHistogramExtractionTool tool;
  requireExtracted(tool.extract(frame->image.get()), "computeEHD: edge histogram extraction failed");
  const std::unique_ptr<Tarn::EdgeHistogramDescriptor> descriptor = tool.TakeDescriptor();
  const signed char* codes = descriptor->GetEdgeHistogramElement();
  return std::vector<double>(codes, codes + Tarn::EdgeHistogramDescriptor::kBins);
}

const char* const kHomogeneousTextureSizeRefusal = Tarn::HomogeneousTextureExtractionTool::kSizeRefusal;

bool HomogeneousTextureRefusesSize(int rows, int cols) {
  return Tarn::HomogeneousTextureExtractionTool::RefusesSize(cols, rows);
}

HomogeneousTextureResult HomogeneousTextureValues(const std::int32_t* greyBuffer, bool fullLayer, int rows, int cols) {
  const std::unique_ptr<Frame> frame = frameFromGreyBuffer(greyBuffer, rows, cols);
  Tarn::HomogeneousTextureExtractionTool tool;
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

}  // namespace kestrel
