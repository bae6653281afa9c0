// The rule base built into the library, as one plain text.
#pragma once

#include <string_view>

// Hue trapezoids after the line "color_functions:", then one rule per line
// after "rules:": hue colour, saturation term, value term, result colour.
std::string_view builtin_colour_rule_text();
