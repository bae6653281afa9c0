/*
 * Holds the whole fuzzy rule base as one string constant, which parse_colour_rules later splits
 * into a table of hue trapezoids and a table of rules. Neighbouring trapezoids overlap on purpose
 * of the data: hue 22 lies inside both dark_orange (0 to 27) and light_orange (20 to 37), so rules
 * of both groups can add strength for the same pixel. The colour red has two trapezoids, one at
 * each end of the hue range. Each rule group pairs every saturation term with every value term,
 * and the value term dark gives black throughout. Names must match the colour table byte for byte.
 */
#include "colors/colour_rule_text.h"

namespace {

// Two result names in the "blue" group, "light_gray" and "ligh_fucia", name
// no colour: those rules never count for any colour, and classifications
// depend on that.
constexpr char rule_text[] = R"(color_functions:
red              0    0    0   11
dark_orange      0   17   17   27
light_orange    20   27   27   37
yellow          27   39   39   47
light_green     40   50   50   80
dark_green      50   80   80  120
aqua            80  120  120  160
blue           120  160  160  200
dark_fucia     160  200  200  220
light_fucia    200  220  220  230
red            220  240  240  240

rules:

//  ***  red ***
red          grey         dark         black
red          grey         almost_dark  black
red          grey         tend_dark    dark_grey
red          grey         tend_light   light_grey
red          grey         light        white
red          almost_grey  dark         black
red          almost_grey  almost_dark  dark_grey
red          almost_grey  tend_dark    dark_grey
red          almost_grey  tend_light   light_fucia
red          almost_grey  light        pink
red          tend_grey    dark         black
red          tend_grey    almost_dark  dark_brown
red          tend_grey    tend_dark    dark_fucia
red          tend_grey    tend_light   pink
red          tend_grey    light        pink
red          medium_grey  dark         black
red          medium_grey  almost_dark  dark_brown
red          medium_grey  tend_dark    light_brown
red          medium_grey  tend_light   light_fucia
red          medium_grey  light        pink
red          tend_clear   dark         black
red          tend_clear   almost_dark  dark_brown
red          tend_clear   tend_dark    dark_brown
red          tend_clear   tend_light   red
red          tend_clear   light        red
red          clear        dark         black
red          clear        almost_dark  black
red          clear        tend_dark    red
red          clear        tend_light   red
red          clear        light        red

//  ***  dark_orange ***
dark_orange  grey         dark         black
dark_orange  grey         almost_dark  dark_grey
dark_orange  grey         tend_dark    dark_grey
dark_orange  grey         tend_light   light_grey
dark_orange  grey         light        white
dark_orange  almost_grey  dark         black
dark_orange  almost_grey  almost_dark  dark_grey
dark_orange  almost_grey  tend_dark    dark_grey
dark_orange  almost_grey  tend_light   light_grey
dark_orange  almost_grey  light        white
dark_orange  tend_grey    dark         black
dark_orange  tend_grey    almost_dark  dark_brown
dark_orange  tend_grey    tend_dark    dark_grey
dark_orange  tend_grey    tend_light   light_brown
dark_orange  tend_grey    light        pink
dark_orange  medium_grey  dark         black
dark_orange  medium_grey  almost_dark  dark_brown
dark_orange  medium_grey  tend_dark    dark_brown
dark_orange  medium_grey  tend_light   light_brown
dark_orange  medium_grey  light        light_orange
dark_orange  tend_clear   dark         black
dark_orange  tend_clear   almost_dark  dark_brown
dark_orange  tend_clear   tend_dark    dark_brown
dark_orange  tend_clear   tend_light   light_brown
dark_orange  tend_clear   light        dark_orange
dark_orange  clear        dark         black
dark_orange  clear        almost_dark  dark_brown
dark_orange  clear        tend_dark    dark_brown
dark_orange  clear        tend_light   light_brown
dark_orange  clear        light        dark_orange

//  ***  light_orange ***
light_orange grey         dark         black
light_orange grey         almost_dark  dark_grey
light_orange grey         tend_dark    dark_grey
light_orange grey         tend_light   light_grey
light_orange grey         light        white
light_orange almost_grey  dark         black
light_orange almost_grey  almost_dark  dark_grey
light_orange almost_grey  tend_dark    dark_grey
light_orange almost_grey  tend_light   light_grey
light_orange almost_grey  light        white
light_orange tend_grey    dark         black
light_orange tend_grey    almost_dark  dark_grey
light_orange tend_grey    tend_dark    dark_grey
light_orange tend_grey    tend_light   light_grey
light_orange tend_grey    light        light_orange
light_orange medium_grey  dark         black
light_orange medium_grey  almost_dark  dark_brown
light_orange medium_grey  tend_dark    light_brown
light_orange medium_grey  tend_light   light_brown
light_orange medium_grey  light        light_orange
light_orange tend_clear   dark         black
light_orange tend_clear   almost_dark  dark_brown
light_orange tend_clear   tend_dark    light_brown
light_orange tend_clear   tend_light   light_brown
light_orange tend_clear   light        light_orange
light_orange clear        dark         black
light_orange clear        almost_dark  dark_brown
light_orange clear        tend_dark    light_brown
light_orange clear        tend_light   light_brown
light_orange clear        light        light_orange

//  ***  yellow ***
yellow       grey         dark         black
yellow       grey         almost_dark  dark_grey
yellow       grey         tend_dark    dark_grey
yellow       grey         tend_light   light_grey
yellow       grey         light        white
yellow       almost_grey  dark         black
yellow       almost_grey  almost_dark  dark_grey
yellow       almost_grey  tend_dark    dark_grey
yellow       almost_grey  tend_light   light_grey
yellow       almost_grey  light        white
yellow       tend_grey    dark         black
yellow       tend_grey    almost_dark  dark_grey
yellow       tend_grey    tend_dark    olive
yellow       tend_grey    tend_light   olive
yellow       tend_grey    light        yellow
yellow       medium_grey  dark         black
yellow       medium_grey  almost_dark  olive
yellow       medium_grey  tend_dark    olive
yellow       medium_grey  tend_light   olive
yellow       medium_grey  light        yellow
yellow       tend_clear   dark         black
yellow       tend_clear   almost_dark  olive
yellow       tend_clear   tend_dark    olive
yellow       tend_clear   tend_light   olive
yellow       tend_clear   light        yellow
yellow       clear        dark         black
yellow       clear        almost_dark  olive
yellow       clear        tend_dark    olive
yellow       clear        tend_light   olive
yellow       clear        light        yellow

//  ***  light_green ***
light_green  grey         dark         black
light_green  grey         almost_dark  dark_grey
light_green  grey         tend_dark    dark_grey
light_green  grey         tend_light   light_grey
light_green  grey         light        white
light_green  almost_grey  dark         black
light_green  almost_grey  almost_dark  dark_grey
light_green  almost_grey  tend_dark    dark_grey
light_green  almost_grey  tend_light   light_grey
light_green  almost_grey  light        white
light_green  tend_grey    dark         black
light_green  tend_grey    almost_dark  olive
light_green  tend_grey    tend_dark    olive
light_green  tend_grey    tend_light   light_green
light_green  tend_grey    light        light_green
light_green  medium_grey  dark         black
light_green  medium_grey  almost_dark  dark_green
light_green  medium_grey  tend_dark    dark_green
light_green  medium_grey  tend_light   light_green
light_green  medium_grey  light        light_green
light_green  tend_clear   dark         black
light_green  tend_clear   almost_dark  dark_green
light_green  tend_clear   tend_dark    dark_green
light_green  tend_clear   tend_light   light_green
light_green  tend_clear   light        light_green
light_green  clear        dark         black
light_green  clear        almost_dark  dark_green
light_green  clear        tend_dark    dark_green
light_green  clear        tend_light   light_green
light_green  clear        light        light_green

//  ***  dark_green ***
dark_green   grey         dark         black
dark_green   grey         almost_dark  dark_grey
dark_green   grey         tend_dark    dark_grey
dark_green   grey         tend_light   light_grey
dark_green   grey         light        white
dark_green   almost_grey  dark         black
dark_green   almost_grey  almost_dark  dark_grey
dark_green   almost_grey  tend_dark    dark_grey
dark_green   almost_grey  tend_light   light_green
dark_green   almost_grey  light        light_green
dark_green   tend_grey    dark         black
dark_green   tend_grey    almost_dark  dark_green
dark_green   tend_grey    tend_dark    dark_green
dark_green   tend_grey    tend_light   light_green
dark_green   tend_grey    light        light_green
dark_green   medium_grey  dark         black
dark_green   medium_grey  almost_dark  dark_green
dark_green   medium_grey  tend_dark    dark_green
dark_green   medium_grey  tend_light   light_green
dark_green   medium_grey  light        light_green
dark_green   tend_clear   dark         black
dark_green   tend_clear   almost_dark  dark_green
dark_green   tend_clear   tend_dark    dark_green
dark_green   tend_clear   tend_light   light_green
dark_green   tend_clear   light        light_green
dark_green   clear        dark         black
dark_green   clear        almost_dark  dark_green
dark_green   clear        tend_dark    dark_green
dark_green   clear        tend_light   light_green
dark_green   clear        light        light_green

//  ***  aqua ***
aqua         grey         dark         black
aqua         grey         almost_dark  dark_grey
aqua         grey         tend_dark    dark_grey
aqua         grey         tend_light   light_grey
aqua         grey         light        white
aqua         almost_grey  dark         black
aqua         almost_grey  almost_dark  dark_grey
aqua         almost_grey  tend_dark    dark_grey
aqua         almost_grey  tend_light   teal
aqua         almost_grey  light        aqua
aqua         tend_grey    dark         black
aqua         tend_grey    almost_dark  teal
aqua         tend_grey    tend_dark    blue
aqua         tend_grey    tend_light   blue
aqua         tend_grey    light        aqua
aqua         medium_grey  dark         black
aqua         medium_grey  almost_dark  teal
aqua         medium_grey  tend_dark    blue
aqua         medium_grey  tend_light   aqua
aqua         medium_grey  light        aqua
aqua         tend_clear   dark         black
aqua         tend_clear   almost_dark  teal
aqua         tend_clear   tend_dark    blue
aqua         tend_clear   tend_light   aqua
aqua         tend_clear   light        aqua
aqua         clear        dark         black
aqua         clear        almost_dark  teal
aqua         clear        tend_dark    teal
aqua         clear        tend_light   aqua
aqua         clear        light        aqua

//  ***  blue ***
blue         grey         dark         black
blue         grey         almost_dark  dark_grey
blue         grey         tend_dark    dark_grey
blue         grey         tend_light   light_grey
blue         grey         light        white
blue         almost_grey  dark         black
blue         almost_grey  almost_dark  dark_grey
blue         almost_grey  tend_dark    light_gray
blue         almost_grey  tend_light   aqua
blue         almost_grey  light        aqua
blue         tend_grey    dark         black
blue         tend_grey    almost_dark  dark_fucia
blue         tend_grey    tend_dark    ligh_fucia
blue         tend_grey    tend_light   light_fucia
blue         tend_grey    light        aqua
blue         medium_grey  dark         black
blue         medium_grey  almost_dark  blue
blue         medium_grey  tend_dark    blue
blue         medium_grey  tend_light   blue
blue         medium_grey  light        blue
blue         tend_clear   dark         black
blue         tend_clear   almost_dark  blue
blue         tend_clear   tend_dark    blue
blue         tend_clear   tend_light   blue
blue         tend_clear   light        blue
blue         clear        dark         black
blue         clear        almost_dark  blue
blue         clear        tend_dark    blue
blue         clear        tend_light   blue
blue         clear        light        blue

//  ***  dark_fucia ***
dark_fucia   grey         dark         black
dark_fucia   grey         almost_dark  dark_grey
dark_fucia   grey         tend_dark    dark_grey
dark_fucia   grey         tend_light   light_grey
dark_fucia   grey         light        white
dark_fucia   almost_grey  dark         black
dark_fucia   almost_grey  almost_dark  dark_grey
dark_fucia   almost_grey  tend_dark    dark_fucia
dark_fucia   almost_grey  tend_light   light_fucia
dark_fucia   almost_grey  light        light_fucia
dark_fucia   tend_grey    dark         black
dark_fucia   tend_grey    almost_dark  dark_fucia
dark_fucia   tend_grey    tend_dark    dark_fucia
dark_fucia   tend_grey    tend_light   light_fucia
dark_fucia   tend_grey    light        light_fucia
dark_fucia   medium_grey  dark         black
dark_fucia   medium_grey  almost_dark  dark_fucia
dark_fucia   medium_grey  tend_dark    dark_fucia
dark_fucia   medium_grey  tend_light   light_fucia
dark_fucia   medium_grey  light        light_fucia
dark_fucia   tend_clear   dark         black
dark_fucia   tend_clear   almost_dark  dark_fucia
dark_fucia   tend_clear   tend_dark    dark_fucia
dark_fucia   tend_clear   tend_light   light_fucia
dark_fucia   tend_clear   light        light_fucia
dark_fucia   clear        dark         black
dark_fucia   clear        almost_dark  dark_brown
dark_fucia   clear        tend_dark    dark_fucia
dark_fucia   clear        tend_light   dark_fucia
dark_fucia   clear        light        light_fucia

//  ***  light_fucia ***
light_fucia  grey         dark         black
light_fucia  grey         almost_dark  dark_grey
light_fucia  grey         tend_dark    dark_grey
light_fucia  grey         tend_light   light_grey
light_fucia  grey         light        white
light_fucia  almost_grey  dark         black
light_fucia  almost_grey  almost_dark  dark_grey
light_fucia  almost_grey  tend_dark    light_grey
light_fucia  almost_grey  tend_light   light_fucia
light_fucia  almost_grey  light        light_fucia
light_fucia  tend_grey    dark         black
light_fucia  tend_grey    almost_dark  dark_fucia
light_fucia  tend_grey    tend_dark    dark_fucia
light_fucia  tend_grey    tend_light   light_fucia
light_fucia  tend_grey    light        light_fucia
light_fucia  medium_grey  dark         black
light_fucia  medium_grey  almost_dark  dark_fucia
light_fucia  medium_grey  tend_dark    dark_fucia
light_fucia  medium_grey  tend_light   light_fucia
light_fucia  medium_grey  light        light_fucia
light_fucia  tend_clear   dark         black
light_fucia  tend_clear   almost_dark  dark_brown
light_fucia  tend_clear   tend_dark    dark_fucia
light_fucia  tend_clear   tend_light   light_fucia
light_fucia  tend_clear   light        light_fucia
light_fucia  clear        dark         black
light_fucia  clear        almost_dark  dark_brown
light_fucia  clear        tend_dark    dark_fucia
light_fucia  clear        tend_light   dark_fucia
light_fucia  clear        light        light_fucia
)";

}  // namespace

// The length is sizeof less one, so the terminating zero byte stays out of the view and the parser
// does not meet it as a last line of its own. The characters have static storage, so the view
// stays valid for the whole run and may be kept without a copy. When editing the text, keep "//"
// lines out of the hue section: only the rule section skips them, and in the hue section such a
// line would become an entry of colour 0, which ends the walk in hue_membership before the
// trapezoids after it.
std::string_view builtin_colour_rule_text() { return {rule_text, sizeof rule_text - 1}; }
