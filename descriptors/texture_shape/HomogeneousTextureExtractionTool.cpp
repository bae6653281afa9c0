/*
 * Checks a record, runs the feature extraction on its Y plane and packs the result into the
 * descriptor this tool owns. The extractor is a local of extract, so nothing but the descriptor
 * carries over between calls.
 */
#include "texture_shape/HomogeneousTextureExtractionTool.h"

#include <algorithm>
#include <cstdio>

#include "texture_shape/CHomogeneousTexture_Extractor.h"

namespace Tarn {

HomogeneousTextureExtractionTool::HomogeneousTextureExtractionTool()
    : m_Descriptor(new HomogeneousTextureDescriptor) {
  m_Descriptor->SetHomogeneousTextureLayer(true);
}

HomogeneousTextureExtractionTool::~HomogeneousTextureExtractionTool() = default;

bool HomogeneousTextureExtractionTool::RefusesSize(int width, int height) {
  if (height >= kMinimumSide && width >= kMinimumSide) return false;
  std::fputs(kSizeRefusal, stderr);
  std::fputc('\n', stderr);
  return true;
}

int HomogeneousTextureExtractionTool::extract(const MomVop* gray, bool fullLayer) {
  // TakeDescriptor moves the pointer out, so later calls on the same tool end here.
  if (!m_Descriptor || !gray || !gray->y_chan) return -1;
  if (RefusesSize(gray->width, gray->height)) return -1;
  CHomogeneousTexture_Extractor extractor;
  extractor.FeatureExtraction(gray->y_chan->data(), gray->width, gray->height);

  // Starts at zero so that without the full layer entries 32 ... 61 hold 0.
  int values[HomogeneousTextureDescriptor::kValues] = {};
  values[0] = extractor.mean;
  values[1] = extractor.standard_deviation;
  std::copy(extractor.energy, extractor.energy + CHomogeneousTexture_Extractor::kChannels, values + 2);
  if (fullLayer) {
    std::copy(extractor.energy_deviation,
              extractor.energy_deviation + CHomogeneousTexture_Extractor::kChannels,
              values + HomogeneousTextureDescriptor::kBaseValues);
  }
  // Both setters run after the last refusal, so layer flag and values change together.
  m_Descriptor->SetHomogeneousTextureLayer(fullLayer);
  m_Descriptor->SetHomogeneousTextureFeature(values);
  return 0;
}

}  // namespace Tarn
