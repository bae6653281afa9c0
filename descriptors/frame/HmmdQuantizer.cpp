/*
 * Diff picks the subspace, and the subspace then fixes how finely Hue and Sum are divided and
 * where its bins start. HmmdBinLookup fills its tables with the same functions, so both ways give
 * the same bin.
 */
#include "frame/HmmdQuantizer.h"

#include <cmath>

int HmmdSubspace(int diff, int level) {
  const HmmdLevel& q = kHmmdLevels[level];
  int s = 0;
  // The last subspace also takes a Diff beyond 255, which no RGB colour has.
  while (s < q.subspaces - 1 && diff >= q.diffBoundary[s + 1]) ++s;
  return s;
}

int HmmdHueIndex(int hue, int subspace, int level) {
  // Hue 360 is the same angle as 0; scaled, it would land one past the last hue level.
  if (hue == 360) return 0;
  return static_cast<int>(hue / 360.0 * kHmmdLevels[level].hueLevels[subspace]);
}

int HmmdSumIndex(int sum, int subspace, int level) {
  const HmmdLevel& q = kHmmdLevels[level];
  const int lower = q.diffBoundary[subspace];
  // Within a subspace Sum runs from lower / 2 to 255 - lower / 2; the top end scales to sumLevels
  // itself, hence the clamp below.
  const int index = static_cast<int>(std::floor((sum - lower * 0.5) * q.sumLevels[subspace] / (255 - lower)));
  return index >= q.sumLevels[subspace] ? q.sumLevels[subspace] - 1 : index;
}

// Level 3 with hue 180, sum 100, diff 30: subspace 2, hue index 8, sum index 1, so bin 128 + 4 * 8
// + 1 = 161.
int QuantizeHmmd(int hue, int sum, int diff, int level) {
  const int s = HmmdSubspace(diff, level);
  const HmmdLevel& q = kHmmdLevels[level];
  return q.offset[s] + q.sumLevels[s] * HmmdHueIndex(hue, s, level) + HmmdSumIndex(sum, s, level);
}

HmmdBinLookup::HmmdBinLookup(int level) : subspace_(), base_(), sumIndex_() {
  const HmmdLevel& q = kHmmdLevels[level];
  for (int v = 0; v < kValues; ++v) subspace_[v] = static_cast<unsigned char>(HmmdSubspace(v, level));
  for (int s = 0; s < q.subspaces; ++s) {
    for (int hue = 0; hue < kHues; ++hue) {
      base_[s][hue] = static_cast<short>(q.offset[s] + q.sumLevels[s] * HmmdHueIndex(hue, s, level));
    }
    for (int sum = 0; sum < kValues; ++sum)
      sumIndex_[s][sum] = static_cast<short>(HmmdSumIndex(sum, s, level));
  }
}
