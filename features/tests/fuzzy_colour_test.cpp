// The fuzzy colour classifier and its rule text parser, against the
// independent transcription of the rule base.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "colors/PrecomputedClassifier.h"
#include "colors/colour_rule_text.h"
#include "colors/colour_rules.h"
#include "colors/colour_table.h"
#include "colors/fuzzy_colour_classifier.h"
#include "colors/membership_functions.h"
#include "fuzzy_colour_reference.h"

namespace {

using namespace colour_reference;

// ---- Tests ----------------------------------------------------------------

TEST(ColourRules, BuiltInTextParsesToTheRuleBase) {
  const ColourRules& parsed = colour_rules();
  // The parsed table holds one entry more than the reference: a terminator whose colour is not
  // positive. The size check is fatal because the loop indexes both tables.
  ASSERT_EQ(parsed.hue_functions.size(), std::size(reference_hues) + 1);
  for (std::size_t i = 0; i < std::size(reference_hues); ++i) {
    const HueFunction& f = parsed.hue_functions[i];
    const ReferenceHue& r = reference_hues[i];
    EXPECT_STREQ(f.name, r.colour) << "hue function " << i;
    EXPECT_EQ(f.colour, reference_colour(r.colour)) << "hue function " << i;
    EXPECT_EQ(f.a, r.a) << i;
    EXPECT_EQ(f.b, r.b) << i;
    EXPECT_EQ(f.c, r.c) << i;
    EXPECT_EQ(f.d, r.d) << i;
  }
  EXPECT_LE(parsed.hue_functions.back().colour, 0);

  const std::vector<ReferenceRule> rules = reference_rules();
  // The rule table ends in a terminator too, recognised by hue -1. Rules are compared position by
  // position, since strengths are added in rule order and a reordering could change the last bits.
  ASSERT_EQ(parsed.rules.size(), rules.size() + 1);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const ColourRule& p = parsed.rules[i];
    EXPECT_EQ(p.hue, rules[i].hue) << "rule " << i;
    EXPECT_EQ(p.saturation, rules[i].saturation) << "rule " << i;
    EXPECT_EQ(p.value, rules[i].value) << "rule " << i;
    EXPECT_EQ(p.result, rules[i].result) << "rule " << i;
  }
  EXPECT_EQ(parsed.rules.back().hue, -1);
  // The two misspelt results of the "blue" group name no colour.
  EXPECT_EQ(parsed.rules[7 * 30 + 1 * 5 + 2].result, 0);
  // A hue group spans 30 rules and each saturation within it 5, so this is rule 210 + 10 + 2 =
  // 222. An unknown result is stored as 0 and the rule keeps its place, which leaves the positions
  // after it unchanged.
  EXPECT_EQ(parsed.rules[7 * 30 + 2 * 5 + 2].result, 0);
}

TEST(ColourRules, ColourTable) {
  const ColourRecord* table = colour_table();
  const std::int32_t rgb[20][3] = {{0, 0, 0},      {255, 255, 255}, {189, 190, 189}, {123, 125, 123},
                                   {0, 0, 0},      {255, 0, 0},     {255, 128, 128}, {123, 73, 24},
                                   {189, 138, 90}, {255, 109, 0},   {255, 174, 0},   {255, 255, 0},
                                   {128, 128, 0},  {0, 255, 0},     {0, 128, 0},     {0, 128, 128},
                                   {0, 255, 255},  {0, 0, 255},     {128, 0, 128},   {255, 0, 255}};
  // Starts at 1 because index 0 stands for "no such colour", the value colour_index() gives for
  // unknown names.
  for (int i = 1; i < 20; ++i) {
    EXPECT_STREQ(table[i].name, colour_names[i]);
    // Red sits in the lowest byte. Entry 7, {123, 73, 24}, packs to 123 + 256 * 73 + 65536 * 24 =
    // 1591675.
    EXPECT_EQ(table[i].rgb, rgb[i][0] + 256 * rgb[i][1] + 65536 * rgb[i][2]) << colour_names[i];
    EXPECT_EQ(colour_index(colour_names[i]), i);
  }
  // Names must match exactly: a capital letter, a trailing blank or a misspelling is enough to
  // give 0.
  for (const char* unknown : {"", "light_gray", "ligh_fucia", "Red", "red "})
    EXPECT_EQ(colour_index(unknown), 0);
  EXPECT_EQ(saturation_term_index("clear"), 6);
  EXPECT_EQ(value_term_index("tend_light"), 4);
  // Unknown terms give -1, not 0 as for colours. "dark" is a value term and "grey" a saturation
  // term, so each is unknown to the other lookup.
  EXPECT_EQ(saturation_term_index("dark"), -1);
  EXPECT_EQ(value_term_index("grey"), -1);
}

TEST(ColourRules, MembershipFunctionsOnEveryChannelValue) {
  // Runs past both ends of the 0-240 scale and of a byte, so the behaviour outside the corners is
  // pinned as well.
  for (int x = -2; x < 260; ++x) {
    for (int t = 1; t <= 6; ++t)
      EXPECT_EQ(saturation_membership(t, x), reference_saturation(t, x))
          << "saturation term " << t << " at " << x;
    for (int t = 1; t <= 5; ++t)
      EXPECT_EQ(value_membership(t, x), reference_value(t, x)) << "value term " << t << " at " << x;
    for (int k = 0; k <= 19; ++k)
      EXPECT_EQ(hue_membership(k, x), reference_hue(k, x)) << "colour " << k << " at " << x;
  }
  // Between 240 and 240.1 the top terms fall to 0.
  EXPECT_EQ(saturation_membership(6, 240.05), 1 - (240.05 - 240) / (240.1 - 240));
  // The expected value repeats the arithmetic of the falling edge instead of a rounded constant,
  // so exact equality can be asked for; at 240.1 it is 1 - 1 = 0.
  EXPECT_EQ(value_membership(5, 240.1), 1 - (240.1 - 240) / (240.1 - 240));
  // On a rise from 220 to 240, (235 - 220) / 20 gives 0.75.
  EXPECT_EQ(hue_membership(5, 235), 0.75);  // only the second "red" trapezoid
}

TEST(ColourClassifier, ReferencePixels) {
  struct Case {
    int h, s, v;
    int expected;
    std::vector<std::pair<int, double>> strengths;  // colour, strength (to 4 decimals)
  };
  // The strongest colour wins: at (235, 100, 100) colour 8 with 0.3333 beats 7 with 0.2667 and 18
  // with 0.2. When no colour has any strength, as in the last case, the class is 2.
  const Case cases[] = {
      {0, 0, 0, 4, {{4, 1.0}}},
      {0, 0, 240, 1, {{1, 1.0}}},
      {0, 240, 240, 5, {{5, 1.0}}},
      {160, 240, 240, 17, {{17, 1.0}}},
      {235, 100, 100, 8, {{7, 0.2667}, {8, 0.3333}, {18, 0.2}}},
      {120, 60, 120, 17, {{3, 0.25}, {17, 0.75}}},
      {12, 0, 0, 4, {{4, 0.7059}}},
      {160, 40, 120, 2, {}},  // only the rules with misspelt results could fire
  };
  for (const Case& c : cases) {
    double m[20];
    // The filler -7 is no possible strength, so it shows both that element 0 stays untouched and
    // that elements 1 to 19 are written even where the strength is 0.
    std::fill(std::begin(m), std::end(m), -7.0);
    EXPECT_EQ(classify_colour(c.h, c.s, c.v, m), c.expected) << c.h << ", " << c.s << ", " << c.v;
    EXPECT_EQ(m[0], -7.0) << "element 0 is not written";
    for (int k = 1; k < 20; ++k) {
      double expected = 0;
      for (const auto& [colour, strength] : c.strengths)
        if (colour == k) expected = strength;
      // Half a unit of the fourth decimal, matching the rounding of the listed strengths: 4 / 15
      // differs from 0.2667 by about 3.3e-5.
      EXPECT_NEAR(m[k], expected, 5e-5) << c.h << ", " << c.s << ", " << c.v << " colour " << k;
    }
  }
}

TEST(ColourClassifier, RuleByRuleOnChannelBoundaries) {
  // Every corner of every membership function, one either side of it, and
  // values beyond the 0-240 scale: the classification, its strengths and
  // the hoisted walk used by the exhaustive test all agree to the bit.
  const std::vector<ReferenceRule> rules = reference_rules();
  // 54 hues, 30 saturations and 21 values make 34020 triples. Neighbouring corners such as 39 and
  // 40 repeat some of them, which does no harm.
  std::vector<int> hues, saturations, values;
  for (int corner : {0, 11, 17, 20, 27, 37, 39, 40, 47, 50, 80, 120, 160, 200, 220, 230, 240, 255})
    for (int d : {-1, 0, 1}) hues.push_back(corner + d);
  for (int corner : {0, 10, 30, 40, 60, 70, 120, 180, 240, 255})
    for (int d : {-1, 0, 1}) saturations.push_back(corner + d);
  for (int corner : {0, 60, 120, 180, 200, 240, 255})
    for (int d : {-1, 0, 1}) values.push_back(corner + d);
  for (int h : hues)
    for (int s : saturations) {
      // Built once for a hue and saturation and reused for each value, as in EveryByteTriple.
      // Checking it here against the plain reference walk is what lets that test rely on it.
      const HueSaturationPass pass(rules, h, s);
      for (int v : values) {
        double expected[20], hoisted[20], actual[20];
        const int want = reference_classify(rules, h, s, v, expected);
        ASSERT_EQ(pass.classify(v, hoisted), want);
        ASSERT_EQ(classify_colour(h, s, v, actual), want) << h << ", " << s << ", " << v;
        for (int k = 1; k < 20; ++k) {
          ASSERT_EQ(hoisted[k], expected[k]);
          ASSERT_EQ(actual[k], expected[k]) << h << ", " << s << ", " << v << " colour " << k;
        }
      }
    }
}

TEST(ColourClassifier, EveryByteTriple) {
  // All 2^24 (h, s, v): the library against the rule walk, in slices of hue
  // on every core.
  const std::vector<ReferenceRule> rules = reference_rules();
  // hardware_concurrency() may return 0 when the count is unknown; at least one worker is needed,
  // or no triple would be tested.
  const unsigned workers = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  // What one worker found. Each thread writes only its own element, so no lock is needed, and the
  // first_ fields stay -1 unless a mismatch occurs.
  struct Slice {
    std::uint64_t mismatches = 0, ties = 0;
    int first_h = -1, first_s = -1, first_v = -1;
  };
  std::vector<Slice> slices(workers);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    // w is captured by value because the loop goes on changing it while the threads run. The
    // slices were sized beforehand, so the references into them stay valid.
    threads.emplace_back([&, w] {
      Slice& out = slices[w];
      // Hues are dealt out in strides: with 4 workers, worker 1 takes 1, 5, 9 and so on, so each
      // hue belongs to exactly one worker.
      for (int h = static_cast<int>(w); h < 256; h += static_cast<int>(workers))
        for (int s = 0; s < 256; ++s) {
          const HueSaturationPass pass(rules, h, s);
          for (int v = 0; v < 256; ++v) {
            double strengths[20];
            const int want = pass.classify(v, strengths);
            const double best = *std::max_element(strengths + 1, strengths + 20);
            // Counts triples where two or more colours share the largest strength exactly. Without
            // the test for best > 0, a triple on which no rule fires would count as a tie of
            // nineteen zeros.
            if (best > 0 && std::count(strengths + 1, strengths + 20, best) > 1) ++out.ties;
            // The class as the transforms ask for it (computed, or remembered
            // from an earlier test), then remembered; the strengths of every
            // fourth value.
            bool same =
                classify_colour(h, s, v, nullptr) == want && classify_colour(h, s, v, nullptr) == want;
            if (v % 4 == 0) {
              double actual[20];
              same = same && classify_colour(h, s, v, actual) == want;
              for (int k = 1; k < 20; ++k) same = same && actual[k] == strengths[k];
            }
            // The increment runs only for a mismatch and yields the old count, so every mismatch
            // is counted but only the first of the slice is recorded.
            if (!same && out.mismatches++ == 0) {
              out.first_h = h;
              out.first_s = s;
              out.first_v = v;
            }
          }
        }
    });
  }
  // The slices may be read only after the join; expectations are also left to this thread, away
  // from the workers.
  for (std::thread& t : threads) t.join();
  std::uint64_t ties = 0;
  for (const Slice& s : slices) {
    EXPECT_EQ(s.mismatches, 0u) << "first at " << s.first_h << ", " << s.first_s << ", " << s.first_v;
    ties += s.ties;
  }
  RecordProperty("exact_ties", std::to_string(ties));
  // Exact ties for the largest total exist in numbers; the lower index wins them.
  EXPECT_GT(ties, 100000u);
}

TEST(ColourClassifier, ValuesBeyondAByteAreClassifiedRuleByRule) {
  const std::vector<ReferenceRule> rules = reference_rules();
  // Each triple has one component outside 0-255, up to the limits of a signed 16-bit integer,
  // where a lookup by byte value cannot serve.
  for (const auto& [h, s, v] : std::vector<std::array<int, 3>>{
           {300, 0, 0}, {-5, 0, 0}, {0, -1, 100}, {0, 0, 1000}, {239, 32767, 0}, {-32768, 0, 0}}) {
    double expected[20], actual[20];
    EXPECT_EQ(classify_colour(h, s, v, actual), reference_classify(rules, h, s, v, expected))
        << h << ", " << s << ", " << v;
    for (int k = 1; k < 20; ++k) EXPECT_EQ(actual[k], expected[k]);
  }
}

TEST(ColourClassifier, ConcurrentCallersAgree) {
  std::vector<std::int32_t> results[4];
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back([&r] {
      // Passing null asks for the class alone, without strengths. The threads share nothing but
      // the classifier, each collecting 80 classes in its own vector; only their agreement is
      // checked, as the correct classes are covered by EveryByteTriple.
      for (int h = 0; h < 240; h += 3) r.push_back(classify_colour(h, 150, 200, nullptr));
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

// ---- The parser on other texts ---------------------------------------------

TEST(ColourRuleParser, CarriageReturnsBlanksCommentsAndShortLines) {
  const std::string text =
      "preamble with rules: mentioned\r\n"
      "color_functions:\r\n"
      "  red\t0 0 0 11\r\n"
      "xx\r\n"  // short: skipped
      "blue 120 160.5x 160 200\r\n"
      "rules:\r\n"
      "// a comment naming red grey dark black\r\n"
      "   red grey dark black\r"
      "blue clear light blue\n"
      "blue\n";  // short: skipped
  // "rules:" inside the preamble opens no section, since the colour functions after it are still
  // read as such. A lone carriage return ends a line just as a line feed does, otherwise the last
  // two full rules would run together.
  const auto parsed = parse_colour_rules(text);
  ASSERT_TRUE(parsed);
  // Red, blue and the terminator; the short line "xx" leaves no entry.
  ASSERT_EQ(parsed->hue_functions.size(), 3u);
  EXPECT_STREQ(parsed->hue_functions[0].name, "red");
  EXPECT_EQ(parsed->hue_functions[0].d, 11);
  EXPECT_EQ(parsed->hue_functions[1].colour, 17);
  EXPECT_EQ(parsed->hue_functions[1].b, 160.5);  // the numeric prefix
  EXPECT_EQ(parsed->hue_functions[2].colour, 0);
  ASSERT_EQ(parsed->rules.size(), 3u);
  EXPECT_EQ(parsed->rules[0].hue, 5);
  EXPECT_EQ(parsed->rules[0].result, 4);
  EXPECT_EQ(parsed->rules[1].saturation, 6);
  EXPECT_EQ(parsed->rules[1].value, 5);
  EXPECT_EQ(parsed->rules[2].hue, -1);
}

TEST(ColourRuleParser, TheBuiltInTextWithWindowsLineEndsGivesTheSameTables) {
  std::string crlf;
  for (const char c : builtin_colour_rule_text()) {
    // Puts a carriage return before each line feed and copies the rest unchanged.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const auto parsed = parse_colour_rules(crlf);
  ASSERT_TRUE(parsed);
  const ColourRules& builtin = colour_rules();
  ASSERT_EQ(parsed->rules.size(), builtin.rules.size());
  ASSERT_EQ(parsed->hue_functions.size(), builtin.hue_functions.size());
  // Compares whole records, so a difference in any field of a rule shows up.
  for (std::size_t i = 0; i < builtin.rules.size(); ++i)
    EXPECT_EQ(std::memcmp(&parsed->rules[i], &builtin.rules[i], sizeof(ColourRule)), 0) << i;
  for (std::size_t i = 0; i < builtin.hue_functions.size(); ++i) {
    EXPECT_STREQ(parsed->hue_functions[i].name, builtin.hue_functions[i].name);
    EXPECT_EQ(parsed->hue_functions[i].d, builtin.hue_functions[i].d);
  }
}

TEST(ColourRuleParser, LongNamesMissingTokensAndUnknownNames) {
  const std::string long_name(100, 'q');
  const std::string text = "color_functions:\n" + long_name +
                           " 1 2 3 4\nred 5\nrules:\nred grey\nnone tend_grey light "
                           "red\nred nothing nowhere white\n";
  const auto parsed = parse_colour_rules(text);
  ASSERT_TRUE(parsed);
  // Names are cut to 31 characters, so only that much of the hundred is kept.
  EXPECT_EQ(std::string(parsed->hue_functions[0].name), long_name.substr(0, 31));
  EXPECT_EQ(parsed->hue_functions[0].colour, 0);  // unknown: ends the walk there
  EXPECT_EQ(parsed->hue_functions[1].a, 5);
  EXPECT_EQ(parsed->hue_functions[1].d, 0);  // missing numbers read as 0
  // The entry with colour 0 comes first and ends the search, so the "red" entry behind it is never
  // reached.
  EXPECT_EQ(hue_membership(*parsed, 5, 3.0), 0);
  // "red grey" lacks a value and a result, which become -1 and 0. "none" is no colour, so its hue
  // is 0, and unknown terms become -1. The last entry is the terminator.
  const ColourRule expected[] = {{5, 1, -1, 0}, {0, 3, 5, 5}, {5, -1, -1, 1}, {-1, -1, -1, 0}};
  ASSERT_EQ(parsed->rules.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(parsed->rules[i].hue, expected[i].hue) << i;
    EXPECT_EQ(parsed->rules[i].saturation, expected[i].saturation) << i;
    EXPECT_EQ(parsed->rules[i].value, expected[i].value) << i;
    EXPECT_EQ(parsed->rules[i].result, expected[i].result) << i;
  }
}

TEST(ColourRuleParser, TablesGrowWithTheText) {
  std::string text = "color_functions:\n";
  for (int i = 0; i < 500; ++i) text += "aqua 80 120 120 160\n";
  text += "rules:\n";
  for (int i = 0; i < 5000; ++i) text += "aqua tend_clear light aqua\n";
  const auto parsed = parse_colour_rules(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->hue_functions.size(), 501u);
  EXPECT_EQ(parsed->rules.size(), 5001u);
  // 5000 equal rules: their strengths add up in rule order.
  double expected = 0;
  // Hue 120, saturation 180 and value 240 give each factor its full 1, so a rule adds 1 and the
  // total is 5000. The 500 identical hue functions do not add up: the hue factor stays 1.
  for (int i = 0; i < 5000; ++i) expected = expected + 1.0 * 1.0;
  EXPECT_EQ(colour_strength(*parsed, 120, 180, 240, 16), expected);
}

TEST(ColourRuleParser, TextsWithoutBothSectionsDoNotLoad) {
  EXPECT_FALSE(parse_colour_rules(""));
  EXPECT_FALSE(parse_colour_rules("color_functions:\nred 0 0 0 11\n"));
  EXPECT_FALSE(parse_colour_rules("rules:\nred grey dark black\n"));
  // The two headings are enough; sections without entries still load.
  EXPECT_TRUE(parse_colour_rules("color_functions:\nrules:\n"));
}

TEST(PrecomputedClassifier, OtherRuleTextsInAnyOrderMatchTheRuleWalk) {
  // Rules out of group order, unknown terms (no factor) and duplicates: the
  // tabulated classification still adds in rule order.
  const std::string text =
      "color_functions:\n"
      "blue 120 160 160 200\nred 0 0 0 11\naqua 80 120 120 160\nred 220 240 240 240\n"
      "rules:\n"
      "blue clear light blue\nred grey dark black\nblue unknown light aqua\naqua tend_clear x aqua\n"
      "red almost_grey dark black\nblue grey - -\naqua clear light blue\nred grey dark black\n"
      "aqua medium_grey tend_light teal\nblue ? ? teal\n";
  const auto parsed = parse_colour_rules(text);
  ASSERT_TRUE(parsed);
  const PrecomputedClassifier tabulated(*parsed);
  // The tables must be available before classify() is called, so a failure here ends the test.
  ASSERT_TRUE(tabulated.available());
  for (int h = 0; h < 256; h += 1)
    for (int s = 0; s < 256; s += 7)
      for (int v = 0; v < 256; v += 5) {
        double expected[20], actual[20];
        double best = 0;
        // Class 2 is the answer when no colour has a strength above 0. The strict comparison below
        // lets the lower index win a tie, the same rule the classifier has to follow.
        int want = 2;
        for (int k = 1; k < 20; ++k) {
          expected[k] = colour_strength(*parsed, h, s, v, k);
          if (expected[k] > best) {
            best = expected[k];
            want = k;
          }
        }
        ASSERT_EQ(tabulated.classify(h, s, v, actual), want) << h << ", " << s << ", " << v;
        for (int k = 1; k < 20; ++k)
          ASSERT_EQ(actual[k], expected[k]) << h << ", " << s << ", " << v << " " << k;
      }
}

}  // namespace
