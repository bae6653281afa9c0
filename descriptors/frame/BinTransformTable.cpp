#include "frame/BinTransformTable.h"

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "frame/HmmdQuantizer.h"
#include "suite/host_call.hpp"

namespace {

constexpr int kMaxHue = 360;
constexpr int kMaxSample = 255;
constexpr int kWideEntryBins = 100;  // more target bins than this: three-digit entries
constexpr int kEntriesPerLine = 16;

// Entry (from, to) of the process-wide cache; empty until first built. The
// lock makes the first build of an entry happen once when several threads
// ask for it at the same time.
std::mutex g_transformTablesLock;
std::unique_ptr<std::uint8_t[]> g_transformTables[kHmmdLevelCount][kHmmdLevelCount];

// HmmdSubspace and HmmdSumIndex of one level for every Diff and Sum value.
struct LevelTables {
  std::array<int, kMaxSample + 1> subspace;
  std::array<std::array<int, kMaxSample + 1>, kHmmdMaxSubspaces> sumIndex;
};

LevelTables levelTables(int level) {
  LevelTables t{};
  for (int v = 0; v <= kMaxSample; ++v) t.subspace[v] = HmmdSubspace(v, level);
  for (int s = 0; s < kHmmdLevels[level].subspaces; ++s) {
    for (int sum = 0; sum <= kMaxSample; ++sum) t.sumIndex[s][sum] = HmmdSumIndex(sum, s, level);
  }
  return t;
}

struct HueRun {
  int first;
  int length;
};

bool sameHueIndices(int h1, int h2, int from, int to) {
  for (int level : {from, to}) {
    for (int s = 0; s < kHmmdLevels[level].subspaces; ++s) {
      if (HmmdHueIndex(h1, s, level) != HmmdHueIndex(h2, s, level)) return false;
    }
  }
  return true;
}

// Consecutive hues with the same hue index in every subspace of both levels
// quantise every (sum, diff) alike at both levels; a run stands for all its
// hues at once.
std::vector<HueRun> hueRuns(int from, int to) {
  std::vector<HueRun> runs;
  for (int hue = 0; hue <= kMaxHue; ++hue) {
    if (!runs.empty() && sameHueIndices(runs.back().first, hue, from, to)) {
      ++runs.back().length;
    } else {
      runs.push_back({hue, 1});
    }
  }
  return runs;
}

// Votes of every (source bin, target bin) pair and, per source bin, its
// targets in the order first met.
struct VoteTally {
  int toBins;
  std::vector<long long> votes;
  std::vector<std::vector<int>> targets;

  VoteTally(int fromBins, int toBinCount)
      : toBins(toBinCount), votes(static_cast<std::size_t>(fromBins) * toBinCount, 0), targets(fromBins) {}

  void add(int source, int target, int weight) {
    long long& v = votes[static_cast<std::size_t>(source) * toBins + target];
    if (v == 0) targets[source].push_back(target);
    v += weight;
  }
  long long count(int source, int target) const {
    return votes[static_cast<std::size_t>(source) * toBins + target];
  }
};

// One pass over the (hue, diff, sum) triples in the order hue, diff, sum.
// A source bin meets its targets in the same order as a scan restricted to
// that bin, so the first-met tie rule is kept; the hues of a run only add
// votes to pairs their first hue has met already.
VoteTally tallyVotes(int from, int to) {
  const LevelTables source = levelTables(from);
  const LevelTables target = levelTables(to);
  const HmmdLevel& qf = kHmmdLevels[from];
  const HmmdLevel& qt = kHmmdLevels[to];
  VoteTally tally(HmmdBinCount(from), HmmdBinCount(to));
  for (const HueRun& run : hueRuns(from, to)) {
    int baseFrom[kHmmdMaxSubspaces], baseTo[kHmmdMaxSubspaces];
    for (int s = 0; s < qf.subspaces; ++s)
      baseFrom[s] = qf.offset[s] + qf.sumLevels[s] * HmmdHueIndex(run.first, s, from);
    for (int s = 0; s < qt.subspaces; ++s)
      baseTo[s] = qt.offset[s] + qt.sumLevels[s] * HmmdHueIndex(run.first, s, to);
    for (int diff = 0; diff <= kMaxSample; ++diff) {
      const int sf = source.subspace[diff];
      const int st = target.subspace[diff];
      for (int sum = (diff + 1) / 2; sum <= kMaxSample - diff / 2; ++sum) {
        tally.add(baseFrom[sf] + source.sumIndex[sf][sum], baseTo[st] + target.sumIndex[st][sum], run.length);
      }
    }
  }
  return tally;
}

void printDuplicateMapping(const VoteTally& tally, int fromBins, int source) {
  const std::vector<int>& targets = tally.targets[source];
  long long total = 0;
  for (int t : targets) total += tally.count(source, t);
  std::printf("%d to %d duplicate mapping: %d => ", fromBins, tally.toBins, source);
  for (int t : targets)
    std::printf("%d (%2d%%), ", t, static_cast<int>(tally.count(source, t) * 100 / total));
  std::printf("\n");
}

int mostVotedTarget(const VoteTally& tally, int source) {
  int best = tally.targets[source].front();
  for (int t : tally.targets[source]) {
    if (tally.count(source, t) > tally.count(source, best)) best = t;  // ties: first met wins
  }
  return best;
}

void printTable(const std::uint8_t* table, int fromBins, int toBins) {
  std::printf("Color Space Transform: %d to %d\n", fromBins, toBins);
  const int width = toBins > kWideEntryBins ? 3 : 2;
  for (int i = 0; i < fromBins; ++i) {
    std::printf("%*d", width, table[i]);
    if (i + 1 < fromBins) std::printf(",");
    std::printf((i + 1) % kEntriesPerLine == 0 ? "\n" : " ");
  }
  std::fflush(stdout);
}

void requireLevels(int from, int to) {
  SUITE_ASSERT(from >= 0 && from < kHmmdLevelCount && to >= 0 && to < kHmmdLevelCount,
               "BuildTransformTable(): levels 0 ... 3 required");
}

std::unique_ptr<std::uint8_t[]> builtTable(int from, int to) {
  requireLevels(from, to);
  const int fromBins = HmmdBinCount(from);
  const int toBins = HmmdBinCount(to);
  const VoteTally tally = tallyVotes(from, to);
  std::unique_ptr<std::uint8_t[]> table(new std::uint8_t[fromBins]);
  for (int b = 0; b < fromBins; ++b) {
    if (tally.targets[b].empty()) {
      // Unreachable with the level tables: every bin holds colours.
      std::fprintf(stderr, "No match found in BuildTransformTable(%d,%d)", from, to);
      throw suite::internal_error("BuildTransformTable(): a source bin holds no colour");
    }
    if (tally.targets[b].size() >= 2) printDuplicateMapping(tally, fromBins, b);
    table[b] = static_cast<std::uint8_t>(mostVotedTarget(tally, b));
  }
  printTable(table.get(), fromBins, toBins);
  return table;
}

}  // namespace

// A table, once cached, stays until the library unloads: callers on other
// threads may hold its address. A rebuilt table is the same table, so the
// cached one is kept.
void BuildTransformTable(int from, int to) {
  std::unique_ptr<std::uint8_t[]> table = builtTable(from, to);
  const std::lock_guard<std::mutex> guard(g_transformTablesLock);
  if (!g_transformTables[from][to]) g_transformTables[from][to] = std::move(table);
}

const std::uint8_t* TransformTable(int from, int to) {
  requireLevels(from, to);
  const std::lock_guard<std::mutex> guard(g_transformTablesLock);
  if (!g_transformTables[from][to]) g_transformTables[from][to] = builtTable(from, to);
  return g_transformTables[from][to].get();
}
