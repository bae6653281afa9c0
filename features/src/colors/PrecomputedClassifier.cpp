// Reference in the tests: features/tests/fuzzy_colour_test.cpp, ColourClassifier.EveryByteTriple.
#include "colors/PrecomputedClassifier.h"

#include <algorithm>

#include "colors/membership_functions.h"

namespace {

// Slot 0 is free for this because known terms count from 1; the slot counts below are one larger
// to make room for it.
constexpr std::uint32_t no_term = 0;
constexpr std::uint32_t saturation_slots = saturation_term_count + 1;
constexpr std::uint32_t value_slots = value_term_count + 1;
constexpr std::uint32_t default_colour = 2;  // "light_grey" when nothing fires

// An unknown name is parsed as -1; mapping it to slot 0 keeps the cast from turning it into a huge
// index.
std::uint32_t saturation_slot(std::int32_t term) {
  return term >= 1 && term <= saturation_term_count ? static_cast<std::uint32_t>(term) : no_term;
}

std::uint32_t value_slot(std::int32_t term) {
  return term >= 1 && term <= value_term_count ? static_cast<std::uint32_t>(term) : no_term;
}

bool is_colour(std::int32_t index) { return index >= 1 && index <= colour_count; }

struct Firing {
  std::uint32_t position;
  std::uint32_t result;
  double strength;
};

struct ColourTotal {
  std::uint32_t colour;
  double sum;
};

// Insertion sort: input already in order costs a single pass, and n of 0 or 1 does nothing.
void sort_by_rule_position(Firing* f, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    const Firing x = f[i];
    std::size_t j = i;
    for (; j > 0 && f[j - 1].position > x.position; --j) f[j] = f[j - 1];
    f[j] = x;
  }
}

}  // namespace

// A mixed-radix index. With 6 saturation and 5 value terms, colour 2, saturation slot 3 and value
// slot 4 give (2 * 7 + 3) * 6 + 4 = 106.
std::size_t PrecomputedClassifier::combination(std::uint32_t colour, std::uint32_t saturation_slot,
                                               std::uint32_t value_slot) const {
  return (std::size_t{colour} * saturation_slots + saturation_slot) * value_slots + value_slot;
}

PrecomputedClassifier::PrecomputedClassifier(const ColourRules& rules) {
  // The firing rules of every combination, in rule order.
  std::vector<std::vector<RuleRef>> by_combination(std::size_t{colour_count + 1} * saturation_slots *
                                                   value_slots);
  bool unknown_saturation = false, unknown_value = false;
  // Skipped rules still use up a position, so i remains the place in the rule table that classify
  // sorts by.
  for (std::uint32_t i = 0; i < rules.rules.size() && rules.rules[i].hue != -1; ++i) {
    const ColourRule& r = rules.rules[i];
    if (!is_colour(r.hue) || !is_colour(r.result)) continue;  // never fires, or counts for no colour
    const std::uint32_t st = saturation_slot(r.saturation), vt = value_slot(r.value);
    unknown_saturation = unknown_saturation || st == no_term;
    unknown_value = unknown_value || vt == no_term;
    by_combination[combination(static_cast<std::uint32_t>(r.hue), st, vt)].push_back(
        {i, static_cast<std::uint32_t>(r.result)});
  }
  std::size_t most_per_combination = 0;
  combinations_.resize(by_combination.size());
  for (std::size_t c = 0; c < by_combination.size(); ++c) {
    // The lists are laid end to end in rules_; a combination without rules gets begin == end, so
    // classify loops over nothing.
    combinations_[c].begin = static_cast<std::uint32_t>(rules_.size());
    rules_.insert(rules_.end(), by_combination[c].begin(), by_combination[c].end());
    combinations_[c].end = static_cast<std::uint32_t>(rules_.size());
    most_per_combination = std::max(most_per_combination, by_combination[c].size());
  }

  std::size_t most_hues = 0, most_saturations = 0, most_values = 0;
  for (int x = 0; x < 256; ++x) {
    // Spans hold indices, not pointers, because degrees_ is shared by the three channels and may
    // reallocate while it grows.
    hue_[x].begin = static_cast<std::uint32_t>(degrees_.size());
    for (std::uint32_t k = 1; k <= colour_count; ++k) {
      const double m = hue_membership(rules, static_cast<int>(k), x);
      if (m > 0) degrees_.push_back({k, m});
    }
    hue_[x].end = static_cast<std::uint32_t>(degrees_.size());

    saturation_[x].begin = static_cast<std::uint32_t>(degrees_.size());
    // Without this entry classify would never reach the combinations filed under slot 0. Its 1.0
    // is a placeholder, since classify tests the slot and skips the multiplication.
    if (unknown_saturation) degrees_.push_back({no_term, 1.0});
    for (std::uint32_t t = 1; t <= saturation_term_count; ++t) {
      const double m = saturation_membership(static_cast<int>(t), x);
      if (m > 0) degrees_.push_back({t, m});
    }
    saturation_[x].end = static_cast<std::uint32_t>(degrees_.size());

    value_[x].begin = static_cast<std::uint32_t>(degrees_.size());
    if (unknown_value) degrees_.push_back({no_term, 1.0});
    for (std::uint32_t t = 1; t <= value_term_count; ++t) {
      const double m = value_membership(static_cast<int>(t), x);
      if (m > 0) degrees_.push_back({t, m});
    }
    value_[x].end = static_cast<std::uint32_t>(degrees_.size());

    most_hues = std::max<std::size_t>(most_hues, hue_[x].end - hue_[x].begin);
    most_saturations = std::max<std::size_t>(most_saturations, saturation_[x].end - saturation_[x].begin);
    most_values = std::max<std::size_t>(most_values, value_[x].end - value_[x].begin);
  }
  // An upper bound, as the maxima may come from different channel values. Maxima of 2, 2, 2 and 1
  // give 8, which fits in 64; 3, 3, 3 and 3 give 81, which does not.
  available_ = most_hues * most_saturations * most_values * most_per_combination <= max_firing_rules;
}

std::int32_t PrecomputedClassifier::classify(std::uint8_t h, std::uint8_t s, std::uint8_t v,
                                             double* memberships) const {
  // The loops below fill this array without a bounds check, relying on the limit that available_
  // records.
  Firing firing[max_firing_rules];
  std::size_t n = 0;
  const Degree* d = degrees_.data();
  for (std::uint32_t i = hue_[h].begin; i < hue_[h].end; ++i) {
    for (std::uint32_t j = saturation_[s].begin; j < saturation_[s].end; ++j) {
      // (hue x saturation) x value: the same two products as rule by rule.
      double f = d[i].degree;
      if (d[j].slot != no_term) f = f * d[j].degree;
      // Two positive degrees can still underflow to 0; such a product adds nothing, so the value
      // loop is skipped.
      if (f == 0) continue;
      for (std::uint32_t k = value_[v].begin; k < value_[v].end; ++k) {
        const double g = d[k].slot != no_term ? f * d[k].degree : f;
        const Span rules = combinations_[combination(d[i].slot, d[j].slot, d[k].slot)];
        for (std::uint32_t r = rules.begin; r < rules.end; ++r)
          firing[n++] = {rules_[r].position, rules_[r].result, g};
      }
    }
  }
  // Colours ascending, then terms ascending, is already rule order for the
  // built-in text; any other text is put in order here.
  sort_by_rule_position(firing, n);

  // Each colour's total starts at 0 and adds its rules in rule order. The
  // colours that no rule reached keep 0 and cannot win.
  ColourTotal totals[max_firing_rules];
  // Each firing adds at most one colour, so totals needs no more room than firing.
  std::size_t colours = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = 0;
    while (j < colours && totals[j].colour != firing[i].result) ++j;
    // Colours are appended as their first rule appears, not in ascending order, which is why the
    // final choice compares indices on a tie.
    if (j == colours) totals[colours++] = {firing[i].result, 0.0};
    totals[j].sum = totals[j].sum + firing[i].strength;
  }
  if (memberships) {
    // Element 0 is left untouched, so the caller's array needs colour_count + 1 elements.
    std::fill(memberships + 1, memberships + colour_count + 1, 0.0);
    for (std::size_t j = 0; j < colours; ++j) memberships[totals[j].colour] = totals[j].sum;
  }
  // The largest positive total, the lower colour among equal ones: what a
  // scan of the colours in ascending order keeping only strict gains finds.
  double best = 0;
  std::uint32_t result = default_colour;
  for (std::size_t j = 0; j < colours; ++j) {
    const ColourTotal& t = totals[j];
    // If colour 7 comes first with 0.5 and colour 3 follows with 0.5, colour 3 replaces it. The
    // test for a positive sum stops a colour whose strengths all underflowed to 0 from displacing
    // the default by having a lower index.
    if (t.sum > best || (t.sum == best && t.sum > 0 && t.colour < result)) {
      best = t.sum;
      result = t.colour;
    }
  }
  return static_cast<std::int32_t>(result);
}
