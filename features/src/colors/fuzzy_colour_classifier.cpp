#include "colors/fuzzy_colour_classifier.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "colors/PrecomputedClassifier.h"
#include "colors/colour_rule_text.h"

namespace {

constexpr std::int32_t not_loaded = -1;
constexpr std::int32_t no_colour_fires = 2;

class unreadable_rules : public std::runtime_error {
 public:
  unreadable_rules() : std::runtime_error("colour rule text without its sections") {}
};

struct LoadedRules {
  ColourRules tables;
  PrecomputedClassifier precomputed;

  explicit LoadedRules(ColourRules parsed) : tables(std::move(parsed)), precomputed(tables) {}
};

ColourRules parsed_builtin_rules() {
  std::optional<ColourRules> parsed = parse_colour_rules(builtin_colour_rule_text());
  if (!parsed) throw unreadable_rules();
  return std::move(*parsed);
}

// Built on first use; a failed parse leaves nothing behind, so the next
// call tries again.
const LoadedRules& loaded_rules() {
  static const LoadedRules rules(parsed_builtin_rules());
  return rules;
}

const LoadedRules* loaded_rules_or_null() {
  try {
    return &loaded_rules();
  } catch (const unreadable_rules&) {
    return nullptr;
  }
}

bool is_byte(std::int16_t x) { return x >= 0 && x <= 255; }

// The class of every byte triple classified so far, indexed h << 16 | s << 8 | v,
// 0 while not yet known: exactly 16 MiB, part of the library's image and
// released with it, its pages taken only as triples occur. The class is a
// function of the triple alone, so threads that race on an entry store the
// same value and relaxed order suffices.
constexpr std::size_t byte_triples = std::size_t{1} << 24;
std::atomic<std::int8_t> classified_triples[byte_triples];

std::size_t triple_index(std::int16_t h, std::int16_t s, std::int16_t v) {
  return std::size_t(h) << 16 | std::size_t(s) << 8 | std::size_t(v);
}

std::int32_t classify_rule_by_rule(const ColourRules& rules, double h, double s, double v,
                                   double* memberships) {
  double best = 0;
  std::int32_t result = no_colour_fires;
  for (int i = 1; i <= colour_count; ++i) {
    const double e = colour_strength(rules, h, s, v, i);
    if (memberships) memberships[i] = e;
    if (e > best) {
      best = e;
      result = i;
    }
  }
  return result;
}

}  // namespace

bool load_colour_rules() { return loaded_rules_or_null() != nullptr; }

const ColourRules& colour_rules() { return loaded_rules().tables; }

std::int32_t classify_colour(std::int16_t hue, std::int16_t saturation, std::int16_t value,
                             double* memberships) {
  const LoadedRules* rules = loaded_rules_or_null();
  if (!rules) {
    std::printf("Could not load rules \n");
    return not_loaded;
  }
  if (rules->precomputed.available() && is_byte(hue) && is_byte(saturation) && is_byte(value)) {
    std::atomic<std::int8_t>* known =
        memberships ? nullptr : &classified_triples[triple_index(hue, saturation, value)];
    if (known) {
      const std::int8_t k = known->load(std::memory_order_relaxed);
      if (k != 0) return k;
    }
    const std::int32_t k =
        rules->precomputed.classify(static_cast<std::uint8_t>(hue), static_cast<std::uint8_t>(saturation),
                                    static_cast<std::uint8_t>(value), memberships);
    if (known) known->store(static_cast<std::int8_t>(k), std::memory_order_relaxed);
    return k;
  }
  return classify_rule_by_rule(rules->tables, hue, saturation, value, memberships);
}

double hue_membership(int colour, double h) { return hue_membership(colour_rules(), colour, h); }

double colour_strength(double h, double s, double v, int colour) {
  return colour_strength(colour_rules(), h, s, v, colour);
}
