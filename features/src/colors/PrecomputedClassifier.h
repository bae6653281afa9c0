// The fuzzy colour classification of byte triples from memberships tabulated
// once per channel value. Only the rules whose three memberships are all
// positive can change a total, and they are added in rule order, so every
// total has the bits of the rule-by-rule sum.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "colors/colour_rules.h"

class PrecomputedClassifier {
 public:
  explicit PrecomputedClassifier(const ColourRules& rules);

  // False when a triple could fire more rules than one classification keeps
  // at hand (never for the built-in rules); classify must not be used then.
  bool available() const { return available_; }

  // The winning colour (ties to the lower index, 2 when no colour has any
  // strength); memberships[1 ... 19] receive the totals when given.
  std::int32_t classify(std::uint8_t h, std::uint8_t s, std::uint8_t v, double* memberships) const;

  static constexpr std::size_t max_firing_rules = 64;

 private:
  // A colour or term with a positive membership at one channel value; slot 0
  // of a term stands for the rules whose term name is unknown (no factor).
  struct Degree {
    std::uint32_t slot;
    double degree;
  };
  struct Span {
    std::uint32_t begin = 0, end = 0;
  };
  struct RuleRef {
    std::uint32_t position;  // in the rule table
    std::uint32_t result;
  };
  using ChannelSpans = std::array<Span, 256>;

  std::size_t combination(std::uint32_t colour, std::uint32_t saturation_slot,
                          std::uint32_t value_slot) const;

  ChannelSpans hue_, saturation_, value_;
  std::vector<Degree> degrees_;
  std::vector<Span> combinations_;  // (hue colour, saturation slot, value slot) -> rules
  std::vector<RuleRef> rules_;
  bool available_ = false;
};
