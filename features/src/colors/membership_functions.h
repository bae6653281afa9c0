// Membership functions of the fuzzy colour rules: trapezoids over the hue,
// six saturation terms and five value terms, all on the 0-240 HSV scale.
#pragma once

constexpr int saturation_term_count = 6;  // terms 1 ... 6
constexpr int value_term_count = 5;       // terms 1 ... 5

// Term index of a name, -1 for a name that is no term.
int saturation_term_index(const char* name);
int value_term_index(const char* name);

// Membership of s (or v) in a known term; 0 for any other term index, whose
// rules carry no saturation (or value) factor at all.
double saturation_membership(int term, double s);
double value_membership(int term, double v);

// 0 outside [a, d], 1 on [b, c], linear on the two flanks.
double trapezoid(double a, double b, double c, double d, double h);
