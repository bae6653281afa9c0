/*
 * Maps a term name to a 1-based index, and an index with a channel value to a degree from 0 to 1.
 * A rule's names are resolved to indices first and degrees are then asked for by index, so the
 * order of the two name tables and the case labels of the two switches must agree. Nothing here
 * keeps state: results depend on the arguments and the corner constants alone.
 */
#include "colors/membership_functions.h"

#include <cstring>

namespace {

// Corners of the saturation and value terms as the rule base defines them.
constexpr double grey_top = 40;
constexpr double almost_grey_low = 10, almost_grey_peak = 30, almost_grey_high = 70;
constexpr double tend_grey_low = 30, tend_grey_peak = 70, tend_grey_high = 120;
constexpr double medium_grey_low = 60, medium_grey_peak = 120, medium_grey_high = 180;
constexpr double tend_clear_low = 120, tend_clear_peak = 180, tend_clear_high = 240;
constexpr double clear_low = 180, clear_peak = 240, clear_high = 240.1;
constexpr double dark_top = 60;
constexpr double almost_dark_peak = 60, almost_dark_high = 120;
constexpr double light_low = 200, light_peak = 240, light_high = 240.1;

// Position i holds term i + 1, so inserting or reordering a name must be matched in the cases of
// saturation_membership.
constexpr const char* saturation_names[saturation_term_count] = {"grey",        "almost_grey", "tend_grey",
                                                                 "medium_grey", "tend_clear",  "clear"};
constexpr const char* value_names[value_term_count] = {"dark", "almost_dark", "tend_dark", "tend_light",
                                                       "light"};

int term_index(const char* const* names, int count, const char* name) {
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(names[i], name) == 0) return i + 1;
  }
  // No term has this index, so the membership switches answer it with 0 from their default branch.
  return -1;
}

// 0 outside [low, high]; rises as (x - low) / (peak - low) below the peak and
// falls as 1 - (x - peak) / (high - peak) from it.
double triangle(double low, double peak, double high, double x) {
  // Both ends give 0, and the peak gives 1 from the falling side. Neighbouring terms overlap: s =
  // 50 is 1 - 20 / 40 = 0.5 almost_grey and 20 / 40 = 0.5 tend_grey.
  if (x < low || x > high) return 0;
  if (x < peak) return (x - low) / (peak - low);
  return 1 - (x - peak) / (high - peak);
}

double grey(double s) {
  if (s < 0 || s > grey_top) return 0;
  return 1 - s / grey_top;
}

// The top term reaches 1 at 240 and falls off within a tenth above it; the
// peak belongs to the rising side.
double top_term(double low, double peak, double high, double x) {
  // Whole numbers never meet the falling side: 240 gives 1 and 241 is already past the upper
  // corner.
  if (x < low || x > high) return 0;
  if (x <= peak) return (x - low) / (peak - low);
  return 1 - (x - peak) / (high - peak);
}

double dark(double v) {
  if (v < 0 || v > dark_top) return 0;
  return 1 - v / dark_top;
}

// Complements dark up to 60: v = 45 is 0.25 dark and 0.75 almost_dark.
double almost_dark(double v) {
  if (v < 0 || v > almost_dark_high) return 0;
  if (v < almost_dark_peak) return v / almost_dark_peak;
  return 1 - (v - almost_dark_peak) / (almost_dark_high - almost_dark_peak);
}

}  // namespace

int saturation_term_index(const char* name) {
  return term_index(saturation_names, saturation_term_count, name);
}

int value_term_index(const char* name) { return term_index(value_names, value_term_count, name); }

double saturation_membership(int term, double s) {
  switch (term) {
    case 1:
      return grey(s);
    case 2:
      return triangle(almost_grey_low, almost_grey_peak, almost_grey_high, s);
    case 3:
      return triangle(tend_grey_low, tend_grey_peak, tend_grey_high, s);
    case 4:
      return triangle(medium_grey_low, medium_grey_peak, medium_grey_high, s);
    case 5:
      return triangle(tend_clear_low, tend_clear_peak, tend_clear_high, s);
    case 6:
      return top_term(clear_low, clear_peak, clear_high, s);
    default:
      return 0;
  }
}

double value_membership(int term, double v) {
  switch (term) {
    case 1:
      return dark(v);
    case 2:
      return almost_dark(v);
    case 3:  // "tend_dark" is the "medium_grey" function
      return triangle(medium_grey_low, medium_grey_peak, medium_grey_high, v);
    case 4:  // "tend_light" is the "tend_clear" function
      return triangle(tend_clear_low, tend_clear_peak, tend_clear_high, v);
    case 5:
      return top_term(light_low, light_peak, light_high, v);
    default:
      return 0;
  }
}

// Needs a <= b <= c <= d. The outer tests and the plateau come before the flanks, so a == b or c
// == d makes a vertical edge without dividing by zero. With corners 10, 20, 30, 50, h = 40 gives 1
// - 10 / 20 = 0.5.
double trapezoid(double a, double b, double c, double d, double h) {
  if (h < a || h > d) return 0;
  if (b <= h && h <= c) return 1;
  if (h < b) return (h - a) / (b - a);
  return 1 - (h - c) / (d - c);
}
