// A transcription of the fuzzy colour rule base written independently of the
// library: its own tables (as the rule base defines them), its own
// membership functions and the rule-by-rule sums.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace colour_reference {

// The position in this array is the colour's index, 1 to 19, and the order is part of the
// contract. The tests compare these indexes with the library's, and a tie between two totals goes
// to the lower one.
inline const char* const colour_names[20] = {
    "",           "white",       "light_grey",  "dark_grey",    "black",      "red",        "pink",
    "dark_brown", "light_brown", "dark_orange", "light_orange", "yellow",     "olive",      "light_green",
    "dark_green", "teal",        "aqua",        "blue",         "dark_fucia", "light_fucia"};

// Searches from 1, which leaves 0 free to mean that no colour has this name. The match is exact,
// so "light_gray" and "ligh_fucia" in reference_groups become 0. A rule with result 0 then adds to
// no total, because the classification sums results 1 to 19 only.
inline int reference_colour(const std::string& name) {
  for (int i = 1; i < 20; ++i)
    if (name == colour_names[i]) return i;
  return 0;
}

// A trapezoid over hue: membership rises from a to b, is 1 from b to c and falls from c to d. With
// b equal to c it is a triangle, and with a equal to b it has no rising side.
struct ReferenceHue {
  const char* colour;
  double a, b, c, d;
};

// "red" has two entries, one at each end of the hue scale, and reference_hue joins them under one
// colour. The parser test compares this table entry by entry, so the order counts.
inline const ReferenceHue reference_hues[] = {
    {"red", 0, 0, 0, 11},
    {"dark_orange", 0, 17, 17, 27},
    {"light_orange", 20, 27, 27, 37},
    {"yellow", 27, 39, 39, 47},
    {"light_green", 40, 50, 50, 80},
    {"dark_green", 50, 80, 80, 120},
    {"aqua", 80, 120, 120, 160},
    {"blue", 120, 160, 160, 200},
    {"dark_fucia", 160, 200, 200, 220},
    {"light_fucia", 200, 220, 220, 230},
    {"red", 220, 240, 240, 240},
};

// One group per hue colour: rows are the saturation terms grey ... clear,
// columns the value terms dark ... light.
struct ReferenceGroup {
  const char* hue;
  // Indexed [saturation][value] from 0, one less than the term numbers. In the red group
  // result[4][3] is "red", which is the rule for saturation term 5 and value term 4.
  std::array<std::array<const char*, 5>, 6> result;
};

// Ten groups of 6 x 5 cells give 300 rules. Their order is the order of the floating-point
// additions, so moving a group can change the last bits of a total.
inline const ReferenceGroup reference_groups[] = {
    {"red",
     {{{"black", "black", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "dark_grey", "light_fucia", "pink"},
       {"black", "dark_brown", "dark_fucia", "pink", "pink"},
       {"black", "dark_brown", "light_brown", "light_fucia", "pink"},
       {"black", "dark_brown", "dark_brown", "red", "red"},
       {"black", "black", "red", "red", "red"}}}},
    {"dark_orange",
     {{{"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_brown", "dark_grey", "light_brown", "pink"},
       {"black", "dark_brown", "dark_brown", "light_brown", "light_orange"},
       {"black", "dark_brown", "dark_brown", "light_brown", "dark_orange"},
       {"black", "dark_brown", "dark_brown", "light_brown", "dark_orange"}}}},
    {"light_orange",
     {{{"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "dark_grey", "light_grey", "light_orange"},
       {"black", "dark_brown", "light_brown", "light_brown", "light_orange"},
       {"black", "dark_brown", "light_brown", "light_brown", "light_orange"},
       {"black", "dark_brown", "light_brown", "light_brown", "light_orange"}}}},
    {"yellow",
     {{{"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "olive", "olive", "yellow"},
       {"black", "olive", "olive", "olive", "yellow"},
       {"black", "olive", "olive", "olive", "yellow"},
       {"black", "olive", "olive", "olive", "yellow"}}}},
    {"light_green",
     {{{"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "olive", "olive", "light_green", "light_green"},
       {"black", "dark_green", "dark_green", "light_green", "light_green"},
       {"black", "dark_green", "dark_green", "light_green", "light_green"},
       {"black", "dark_green", "dark_green", "light_green", "light_green"}}}},
    {"dark_green",
     {{{"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "dark_grey", "light_green", "light_green"},
       {"black", "dark_green", "dark_green", "light_green", "light_green"},
       {"black", "dark_green", "dark_green", "light_green", "light_green"},
       {"black", "dark_green", "dark_green", "light_green", "light_green"},
       {"black", "dark_green", "dark_green", "light_green", "light_green"}}}},
    {"aqua",
     {{{"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "dark_grey", "teal", "aqua"},
       {"black", "teal", "blue", "blue", "aqua"},
       {"black", "teal", "blue", "aqua", "aqua"},
       {"black", "teal", "blue", "aqua", "aqua"},
       {"black", "teal", "teal", "aqua", "aqua"}}}},
    {"blue",
     {{{"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "light_gray", "aqua", "aqua"},
       {"black", "dark_fucia", "ligh_fucia", "light_fucia", "aqua"},
       {"black", "blue", "blue", "blue", "blue"},
       {"black", "blue", "blue", "blue", "blue"},
       {"black", "blue", "blue", "blue", "blue"}}}},
    {"dark_fucia",
     {{{"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "dark_fucia", "light_fucia", "light_fucia"},
       {"black", "dark_fucia", "dark_fucia", "light_fucia", "light_fucia"},
       {"black", "dark_fucia", "dark_fucia", "light_fucia", "light_fucia"},
       {"black", "dark_fucia", "dark_fucia", "light_fucia", "light_fucia"},
       {"black", "dark_brown", "dark_fucia", "dark_fucia", "light_fucia"}}}},
    {"light_fucia",
     {{{"black", "dark_grey", "dark_grey", "light_grey", "white"},
       {"black", "dark_grey", "light_grey", "light_fucia", "light_fucia"},
       {"black", "dark_fucia", "dark_fucia", "light_fucia", "light_fucia"},
       {"black", "dark_fucia", "dark_fucia", "light_fucia", "light_fucia"},
       {"black", "dark_brown", "dark_fucia", "light_fucia", "light_fucia"},
       {"black", "dark_brown", "dark_fucia", "dark_fucia", "light_fucia"}}}},
};

// hue and result are colour indexes, while saturation runs from 1 to 6 and value from 1 to 5.
struct ReferenceRule {
  int hue, saturation, value, result;
};

inline std::vector<ReferenceRule> reference_rules() {
  std::vector<ReferenceRule> rules;
  // Flattens the groups so that the rule for group g, row s and column v, counted from 0, has
  // index g * 30 + s * 5 + v. The parser test uses this formula to find single rules.
  for (const ReferenceGroup& g : reference_groups)
    for (int s = 0; s < 6; ++s)
      for (int v = 0; v < 5; ++v)
        rules.push_back({reference_colour(g.hue), s + 1, v + 1, reference_colour(g.result[s][v])});
  return rules;
}

// A ReferenceHue with its name already turned into an index, so that evaluating a hue compares
// integers and not strings.
struct ResolvedHue {
  int colour;
  double a, b, c, d;
};

inline const std::vector<ResolvedHue>& resolved_hues() {
  // A function-local static is initialised once even when several threads arrive together, which
  // matters because the exhaustive test calls reference_hue from its worker threads.
  static const std::vector<ResolvedHue> hues = [] {
    std::vector<ResolvedHue> v;
    for (const ReferenceHue& f : reference_hues)
      v.push_back({reference_colour(f.colour), f.a, f.b, f.c, f.d});
    return v;
  }();
  return hues;
}

// Returns the first positive membership among the colour's trapezoids. For red (5) at h = 235 the
// first entry ends at 11 and gives 0, then the second gives (235 - 220) / (240 - 220) = 0.75.
inline double reference_hue(int colour, double h) {
  for (const ResolvedHue& f : resolved_hues()) {
    if (f.colour != colour) continue;
    double m;
    // The range and plateau tests come before the slopes and keep them from dividing by zero. For
    // red's 0, 0, 0, 11 at h = 0 the plateau answers 1, and h < b is out of reach because a equals
    // b.
    if (h < f.a || h > f.d) {
      m = 0;
    } else if (f.b <= h && h <= f.c) {
      m = 1;
    } else if (h < f.b) {
      m = (h - f.a) / (f.b - f.a);
    } else {
      m = 1 - (h - f.c) / (f.d - f.c);
    }
    // A 0 does not end the search, since a later trapezoid of the same colour may still cover h.
    if (m > 0) return m;
  }
  return 0;
}

// Neighbouring terms overlap, so one s can belong to two of them: at s = 20 both grey and
// almost_grey give 0.5. Results are compared for exact equality, so rewriting a formula into an
// algebraically equal one can break the tests.
inline double reference_saturation(int term, double s) {
  switch (term) {
    case 1:  // grey
      return s < 0 || s > 40 ? 0 : 1 - s / 40;
    case 2:  // almost_grey
      if (s < 10 || s > 70) return 0;
      return s < 30 ? (s - 10) / 20 : 1 - (s - 30) / 40;
    case 3:  // tend_grey
      if (s < 30 || s > 120) return 0;
      return s < 70 ? (s - 30) / 40 : 1 - (s - 70) / 50;
    case 4:  // medium_grey
      if (s < 60 || s > 180) return 0;
      return s < 120 ? (s - 60) / 60 : 1 - (s - 120) / 60;
    case 5:  // tend_clear
      if (s < 120 || s > 240) return 0;
      return s < 180 ? (s - 120) / 60 : 1 - (s - 180) / 60;
    case 6:  // clear
      // The support ends just past 240, so among whole numbers 240 still gets 1 and 241 gets 0.
      if (s < 180 || s > 240.1) return 0;
      return s <= 240 ? (s - 180) / 60 : 1 - (s - 240) / (240.1 - 240);
  }
  return 0;
}

inline double reference_value(int term, double v) {
  switch (term) {
    case 1:  // dark
      return v < 0 || v > 60 ? 0 : 1 - v / 60;
    case 2:  // almost_dark
      if (v < 0 || v > 120) return 0;
      return v < 60 ? v / 60 : 1 - (v - 60) / 60;
    case 3:  // tend_dark
      // tend_dark has the corners of medium_grey, 60, 120 and 180, and tend_light below has those
      // of tend_clear, 120, 180 and 240.
      return reference_saturation(4, v);
    case 4:  // tend_light
      return reference_saturation(5, v);
    case 5:  // light
      if (v < 200 || v > 240.1) return 0;
      return v <= 240 ? (v - 200) / 40 : 1 - (v - 240) / (240.1 - 240);
  }
  return 0;
}

// The classification step by step: every colour's rules walked in rule
// order, each skipped as soon as its strength is 0.
inline int reference_classify(const std::vector<ReferenceRule>& rules, double h, double s, double v,
                              double* strengths) {
  double best = 0;
  // Class 2 is the answer when no total rises above 0, for example when a channel lies outside its
  // membership functions.
  int result = 2;
  for (int k = 1; k <= 19; ++k) {
    double total = 0;
    for (const ReferenceRule& r : rules) {
      if (r.result != k) continue;
      double f = reference_hue(r.hue, h);
      if (f == 0) continue;
      // The factors are multiplied as (hue * saturation) * value. HueSaturationPass stores the
      // bracketed product, so both walks round alike only while this grouping is kept.
      f = f * reference_saturation(r.saturation, s);
      if (f == 0) continue;
      f = f * reference_value(r.value, v);
      total = total + f;
    }
    // Element 0 is left unwritten, so callers pass 20 doubles and read from 1.
    strengths[k] = total;
    // The strict comparison lets the lower index win when two totals are equal.
    if (total > best) {
      best = total;
      result = k;
    }
  }
  return result;
}

// The same walk with the hue and saturation factors of a fixed (h, s) taken
// out of the loop over v: for each colour, the rules that survive the first
// two factors, in rule order, with their product so far.
struct HueSaturationPass {
  struct Surviving {
    // The product of the hue and saturation memberships, nonzero by construction.
    double f;
    int value_term;
  };
  // Indexed by result colour; slot 0 stays empty because the constructor starts at 1.
  std::array<std::vector<Surviving>, 20> by_colour;

  HueSaturationPass(const std::vector<ReferenceRule>& rules, double h, double s) {
    for (int k = 1; k <= 19; ++k)
      for (const ReferenceRule& r : rules) {
        if (r.result != k) continue;
        double f = reference_hue(r.hue, h);
        if (f == 0) continue;
        f = f * reference_saturation(r.saturation, s);
        if (f == 0) continue;
        by_colour[k].push_back({f, r.value});
      }
  }

  int classify(double v, double* strengths) const {
    double best = 0;
    int result = 2;
    for (int k = 1; k <= 19; ++k) {
      double total = 0;
      // Only the value factor remains to be applied. A colour without surviving rules keeps a
      // total of 0.
      for (const Surviving& r : by_colour[k]) total = total + r.f * reference_value(r.value_term, v);
      strengths[k] = total;
      if (total > best) {
        best = total;
        result = k;
      }
    }
    return result;
  }
};

inline const std::vector<ReferenceRule>& rule_base() {
  static const std::vector<ReferenceRule> rules = reference_rules();
  return rules;
}

inline int reference_class(int h, int s, int v) {
  double strengths[20];
  return reference_classify(rule_base(), h, s, v, strengths);
}

}  // namespace colour_reference
