// The fuzzy colour classifier over the built-in rule base, shared by the
// colour transform and the colour histogram.
#pragma once

#include <cstdint>

#include "colors/colour_rules.h"

// Parses the built-in rule text on the first call (once per process, safe
// from several threads); true when the tables are loaded.
bool load_colour_rules();

// The loaded tables, loading them first.
const ColourRules& colour_rules();

// The colour index 1 ... 19 of an HSV pixel (0-240 scale): the colour whose
// rules add up to the largest strength, the lower index on a tie, and 2
// ("light_grey") when no rule fires. memberships is null or 20 doubles, of
// which elements 1 ... 19 receive every colour's strength. -1 when the rules
// cannot be loaded.
std::int32_t classify_colour(std::int16_t hue, std::int16_t saturation, std::int16_t value,
                             double* memberships);

// The rule-base functions over the loaded tables.
double hue_membership(int colour, double h);
double colour_strength(double h, double s, double v, int colour);
