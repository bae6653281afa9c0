/*
 * Turns the rule text into two numeric tables and evaluates them for a hue, saturation and value.
 * Parsing splits the text into lines, moves through the sections in order and replaces each name
 * by its index, so evaluation compares integers only. colour_strength then walks the rules and
 * asks hue_membership for the first factor of each rule that answers with the wanted colour. Both
 * walks stop at a terminator entry that the parser appends, so a table built by other means needs
 * one too if it is to follow the same layout.
 */
#include "colors/colour_rules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "colors/membership_functions.h"

namespace {

// Both markers are searched for anywhere in a line, so text before or after them on that line is
// ignored rather than read as an entry.
constexpr std::string_view hue_section_marker = "color_functions:";
constexpr std::string_view rule_section_marker = "rules:";
constexpr std::size_t shortest_entry = 5;  // lines of 4 characters or fewer are skipped
// Only the first character of a line is compared, so a single slash in the first column is enough,
// while an indented comment is read as a rule. Its hue name is then unknown and becomes index 0,
// for which hue_membership gives 0, so such a rule adds nothing.
constexpr char comment_start = '/';
constexpr std::size_t hue_function_tokens = 5;
constexpr std::size_t rule_tokens = 4;

bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_separator(char c) { return c == ' ' || c == '\t' || is_line_end(c); }

// The views point into the text, which must outlive them. A line feed after a carriage return
// yields an extra empty line, which the length test in parse_colour_rules drops.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The loop runs one step past the last character so that a final line without a line end is also
  // stored: "ab\ncd" gives "ab" and "cd", and an empty text gives one empty line.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_line_end(text[i])) {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

// The first `count` tokens of a line; missing ones are empty.
std::vector<std::string> tokens_of(std::string_view line, std::size_t count) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (tokens.size() < count) {
    while (i < line.size() && is_separator(line[i])) ++i;
    // At the end of the line start equals line.size(), which substr accepts and answers with an
    // empty view. This is how missing tokens become empty strings and why the outer loop still
    // reaches count.
    const std::size_t start = i;
    while (i < line.size() && !is_separator(line[i])) ++i;
    tokens.emplace_back(line.substr(start, i - start));
  }
  return tokens;
}

// Leaves room for the terminator, so a name of 40 characters keeps its first 31 and to is a valid
// C string in each case.
void copy_name(char (&to)[colour_name_capacity], const std::string& from) {
  const std::size_t n = std::min(from.size(), colour_name_capacity - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

bool contains(std::string_view line, std::string_view marker) {
  return line.find(marker) != std::string_view::npos;
}

// The colour is looked up from the full token, not from the shortened copy in f.name. A missing
// corner becomes 0, because atof finds no number in an empty token. An unknown name gives colour
// 0, which hue_membership takes for the end of the table, hiding the functions that follow it.
HueFunction hue_function_from(std::string_view line) {
  const std::vector<std::string> t = tokens_of(line, hue_function_tokens);
  HueFunction f{};
  copy_name(f.name, t[0]);
  f.colour = colour_index(t[0].c_str());
  // atof: the longest numeric prefix of each token counts.
  f.a = std::atof(t[1].c_str());
  f.b = std::atof(t[2].c_str());
  f.c = std::atof(t[3].c_str());
  f.d = std::atof(t[4].c_str());
  return f;
}

// Unknown names do not reject the line, but their effects differ. An unknown hue or result becomes
// 0 and the rule counts for none of the colours 1 to 19, whereas an unknown saturation or value
// term becomes -1 and merely drops that factor. An unknown hue is 0 and not -1, so it does not end
// the table.
ColourRule rule_from(std::string_view line) {
  const std::vector<std::string> t = tokens_of(line, rule_tokens);
  return {colour_index(t[0].c_str()), saturation_term_index(t[1].c_str()), value_term_index(t[2].c_str()),
          colour_index(t[3].c_str())};
}

// Parsing only moves forward through these states, so a "rules:" line ahead of the hue marker is
// passed over as preamble.
enum class Section { preamble, hue_functions, rules };

}  // namespace

std::optional<ColourRules> parse_colour_rules(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  ColourRules parsed;
  // Every entry is one line, so the line count bounds both tables.
  parsed.hue_functions.reserve(lines.size() + 1);
  parsed.rules.reserve(lines.size() + 1);
  Section section = Section::preamble;
  for (const std::string_view line : lines) {
    switch (section) {
      case Section::preamble:
        if (contains(line, hue_section_marker)) section = Section::hue_functions;
        break;
      case Section::hue_functions:
        // The marker has to be tested before the length: "rules:" is 6 characters long and would
        // otherwise be stored as a hue function of colour 0.
        if (contains(line, rule_section_marker)) {
          section = Section::rules;
        } else if (line.size() >= shortest_entry) {
          parsed.hue_functions.push_back(hue_function_from(line));
        }
        break;
      case Section::rules:
        // The length test comes first, so line[0] is never read from an empty line.
        if (line.size() >= shortest_entry && line[0] != comment_start)
          parsed.rules.push_back(rule_from(line));
        break;
    }
  }
  // The rules state can be reached only through the hue state, so this one test covers both
  // markers. Sections without entries still succeed and yield tables that hold just their
  // terminators.
  if (section != Section::rules) return std::nullopt;
  // Value initialisation sets colour to 0, the value that stops hue_membership.
  parsed.hue_functions.push_back(HueFunction{});
  // The hue of -1 is what stops colour_strength; colour_index never returns it, so no parsed line
  // can end the rules early.
  parsed.rules.push_back(ColourRule{-1, -1, -1, 0});
  return parsed;
}

// A colour may own several trapezoids, so a zero result moves on to the next one instead of
// returning. For red at hue 230 the entry 0 0 0 11 gives nothing and the later entry 220 240 240
// 240 supplies the value. A colour of 0 or below matches no entry before the end and gives 0.
double hue_membership(const ColourRules& rules, int colour, double h) {
  for (const HueFunction& f : rules.hue_functions) {
    if (f.colour <= 0) break;
    if (f.colour != colour) continue;
    const double m = trapezoid(f.a, f.b, f.c, f.d, h);
    if (m > 0) return m;
  }
  return 0;
}

// Strengths are added, not reduced to their maximum, so the total may exceed 1. Two rules with
// factors 0.5 x 0.6 x 1 and 0.8 x 0.5 x 1 give 0.3 + 0.4 = 0.7. Keep the order of the factors and
// of the additions, since floating-point rounding depends on both and the caller compares totals
// to choose a colour.
double colour_strength(const ColourRules& rules, double h, double s, double v, int colour) {
  double total = 0;
  for (const ColourRule& rule : rules.rules) {
    // The terminator is tested before the result, because its result of 0 would match a request
    // for colour 0.
    if (rule.hue == -1) break;
    if (rule.result != colour) continue;
    double f = hue_membership(rules, rule.hue, h);
    // A zero factor settles the product, so the remaining membership calls are skipped without
    // changing the total.
    if (f == 0) continue;
    // A term of -1 fails this range test and leaves f unchanged: with a hue factor of 0.5, no
    // known saturation term and a value factor of 0.4, the rule adds 0.2.
    if (rule.saturation >= 1 && rule.saturation <= saturation_term_count) {
      f = f * saturation_membership(rule.saturation, s);
    }
    if (f == 0) continue;
    if (rule.value >= 1 && rule.value <= value_term_count) f = f * value_membership(rule.value, v);
    total = total + f;
  }
  return total;
}
