// Quantisation of HMMD colours into 32, 64, 128 or 256 bins (levels 0 ... 3).
#pragma once

constexpr int kHmmdLevelCount = 4;
constexpr int kHmmdMaxSubspaces = 5;

// Bins of level 0 ... 3: 32 * 2^level.
constexpr int HmmdBinCount(int level) { return 32 << level; }

// The level's Diff subspaces: subspace s covers diffBoundary[s] <= Diff <
// diffBoundary[s + 1] and its bins start at offset[s]; the subspace of the
// smallest Diff has the last bins.
struct HmmdLevel {
  int subspaces;
  int diffBoundary[kHmmdMaxSubspaces + 1];
  int hueLevels[kHmmdMaxSubspaces];
  int sumLevels[kHmmdMaxSubspaces];
  int offset[kHmmdMaxSubspaces];
};

constexpr HmmdLevel kHmmdLevels[kHmmdLevelCount] = {
    {4, {0, 6, 60, 110, 256}, {1, 4, 4, 4}, {8, 4, 1, 1}, {24, 8, 4, 0}},
    {5, {0, 6, 20, 60, 110, 256}, {1, 4, 4, 8, 8}, {8, 4, 4, 2, 1}, {56, 40, 24, 8, 0}},
    {5, {0, 6, 20, 60, 110, 256}, {1, 4, 8, 8, 8}, {16, 4, 4, 4, 4}, {112, 96, 64, 32, 0}},
    {5, {0, 6, 20, 60, 110, 256}, {1, 4, 16, 16, 16}, {32, 8, 4, 4, 4}, {224, 192, 128, 64, 0}},
};

// The three parts of QuantizeHmmd, apart so that the bin transform tables
// can evaluate them once per subspace instead of once per colour.
int HmmdSubspace(int diff, int level);
int HmmdHueIndex(int hue, int subspace, int level);
int HmmdSumIndex(int sum, int subspace, int level);

// Bin of an HMMD colour (RgbToHmmd) at level 0 ... 3.
int QuantizeHmmd(int hue, int sum, int diff, int level);

// QuantizeHmmd of one level as table lookups, for quantising every pixel of
// an image: the same three parts, evaluated once per subspace and value.
class HmmdBinLookup {
 public:
  explicit HmmdBinLookup(int level);
  // hue 0 ... 360, sum and diff 0 ... 255.
  int bin(int hue, int sum, int diff) const {
    const int s = subspace_[diff];
    return base_[s][hue] + sumIndex_[s][sum];
  }

 private:
  static constexpr int kHues = 361;
  static constexpr int kValues = 256;
  unsigned char subspace_[kValues];
  short base_[kHmmdMaxSubspaces][kHues];  // offset + sumLevels * hue index
  short sumIndex_[kHmmdMaxSubspaces][kValues];
};
