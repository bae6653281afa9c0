// The parsed fuzzy colour rule base: hue trapezoids and rules, each table in
// the order of the text and closed by a terminator entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "colors/colour_table.h"

struct HueFunction {
  char name[colour_name_capacity];  // cut to 31 characters
  std::int32_t colour;              // colour_index of the name; 0 or below ends the table
  double a, b, c, d;                // corners, a <= b <= c <= d in the built-in text
};

struct ColourRule {
  std::int32_t hue;         // colour index; -1 ends the table
  std::int32_t saturation;  // term 1 ... 6, -1 for an unknown name
  std::int32_t value;       // term 1 ... 5, -1 for an unknown name
  std::int32_t result;      // colour index, 0 for an unknown name
};

struct ColourRules {
  std::vector<HueFunction> hue_functions;  // ends with an entry of colour 0
  std::vector<ColourRule> rules;           // ends with a rule of hue -1
};

// Reads a rule text without modifying it. Lines end at a line feed or a
// carriage return; tokens are separated by blanks, tabs and line ends.
// Nothing when the text lacks the "color_functions:" or the "rules:" line.
std::optional<ColourRules> parse_colour_rules(std::string_view text);

// The first positive trapezoid value among the hue functions of the colour,
// walked in order up to the terminator; 0 when none is positive.
double hue_membership(const ColourRules& rules, int colour, double h);

// The summed strength, in rule order, of every rule whose result is the colour:
// (hue x saturation) x value, each factor only for a known term.
double colour_strength(const ColourRules& rules, double h, double s, double v, int colour);
