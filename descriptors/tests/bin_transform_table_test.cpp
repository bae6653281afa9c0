#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/BinTransformTable.h"
#include "frame/HmmdQuantizer.h"

namespace {

// The table by the plain rule: for every source bin, votes of its colours
// (hue, diff, sum in that order) for the target bins, the most voted target
// winning and the first met winning a tie. One scan over all triples.
std::vector<int> referenceTable(int from, int to) {
  const int fromBins = HmmdBinCount(from), toBins = HmmdBinCount(to);
  std::vector<long long> votes(static_cast<std::size_t>(fromBins) * toBins, 0);
  std::vector<std::vector<int>> order(static_cast<std::size_t>(fromBins));
  for (int hue = 0; hue <= 360; ++hue) {
    for (int diff = 0; diff <= 255; ++diff) {
      for (int sum = (diff + 1) / 2; sum < 256 - diff / 2; ++sum) {
        const int b = QuantizeHmmd(hue, sum, diff, from);
        const int t = QuantizeHmmd(hue, sum, diff, to);
        if (votes[static_cast<std::size_t>(b) * toBins + t]++ == 0)
          order[static_cast<std::size_t>(b)].push_back(t);
      }
    }
  }
  std::vector<int> table(static_cast<std::size_t>(fromBins));
  for (int b = 0; b < fromBins; ++b) {
    int best = order[static_cast<std::size_t>(b)].at(0);
    for (int t : order[static_cast<std::size_t>(b)]) {
      if (votes[static_cast<std::size_t>(b) * toBins + t] >
          votes[static_cast<std::size_t>(b) * toBins + best])
        best = t;
    }
    table[static_cast<std::size_t>(b)] = best;
  }
  return table;
}

std::string capturedBuild(int from, int to) {
  testing::internal::CaptureStdout();
  BuildTransformTable(from, to);
  return testing::internal::GetCapturedStdout();
}

// The pairs the colour structure uses, and one towards a finer level.
TEST(BinTransformTable, MatchesThePlainVote) {
  const int pairs[][2] = {{3, 0}, {3, 1}, {3, 2}, {0, 3}};
  for (const auto& pair : pairs) {
    const int from = pair[0], to = pair[1];
    {
      capturedBuild(from, to);
      const std::uint8_t* table = TransformTable(from, to);
      const std::vector<int> expected = referenceTable(from, to);
      for (int b = 0; b < HmmdBinCount(from); ++b) {
        ASSERT_EQ(table[b], expected[static_cast<std::size_t>(b)]) << from << " -> " << to << " bin " << b;
      }
    }
  }
}

TEST(BinTransformTable, HandCheckedEntriesOf256To32) {
  capturedBuild(3, 0);
  const std::uint8_t* table = TransformTable(3, 0);
  EXPECT_EQ(table[224], 24);  // darkest greys stay darkest greys
  EXPECT_EQ(table[255], 31);  // lightest greys
  EXPECT_EQ(table[3], 0);     // diff >= 110 and hue below 22.5: level 0 has one sum level there
  for (int b = 0; b < 256; ++b) EXPECT_LT(table[b], 32) << b;
}

TEST(BinTransformTable, ListingFormat) {
  const std::string text = capturedBuild(3, 0);
  const std::string header = "Color Space Transform: 256 to 32\n";
  const std::size_t at = text.find(header);
  ASSERT_NE(at, std::string::npos);

  // Duplicate lines first, one per source bin split between target bins.
  const std::string duplicates = text.substr(0, at);
  ASSERT_FALSE(duplicates.empty());
  EXPECT_EQ(duplicates.rfind("256 to 32 duplicate mapping: ", 0), 0u);
  EXPECT_EQ(duplicates.back(), '\n');
  EXPECT_NE(duplicates.find("%), \n"), std::string::npos);

  // 16 lines of 16 two-wide entries, commas between entries.
  const std::uint8_t* table = TransformTable(3, 0);
  std::string expected;
  char entry[16];
  for (int i = 0; i < 256; ++i) {
    std::snprintf(entry, sizeof entry, "%2d", table[i]);
    expected += entry;
    if (i < 255) expected += ",";
    expected += (i + 1) % 16 == 0 ? "\n" : " ";
  }
  EXPECT_EQ(text.substr(at + header.size()), expected);
}

TEST(BinTransformTable, WideTargetsUseThreeDigitEntriesAndOneToOneMapsHaveNoDuplicates) {
  const std::string text = capturedBuild(3, 3);
  EXPECT_EQ(text.rfind("Color Space Transform: 256 to 256\n  0,   1,   2,", 0), 0u) << text.substr(0, 80);
  EXPECT_EQ(text.substr(text.size() - 5), " 255\n");
}

TEST(BinTransformTable, CachedTableIsBuiltAndPrintedOnce) {
  capturedBuild(3, 1);
  testing::internal::CaptureStdout();
  const std::uint8_t* first = TransformTable(3, 1);
  const std::uint8_t* second = TransformTable(3, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(first, second);
}

}  // namespace
