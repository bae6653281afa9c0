/*
 * Keeps the named colours in one constant array whose positions are the colour indices used by the
 * rule tables and the classifier. The parser turns names into indices through colour_index, and
 * colour_table exposes the records for the way back from an index to a name and an RGB value.
 */
#include "colors/colour_table.h"

#include <cstring>

namespace {

// Red takes the lowest byte and blue the highest of the three: 255, 109, 0 gives 255 + 256 x 109 =
// 28159. Each part must lie in 0 to 255, or it spills into the next one.
constexpr std::int32_t rgb(std::int32_t r, std::int32_t g, std::int32_t b) { return r + 256 * g + 65536 * b; }

// The order matters beyond lookup. classify_colour takes a later colour only when its strength is
// strictly greater, so on a tie the lower index wins, and its answer when no rule fires is the
// fixed index 2, here light_grey. Raising colour_count without adding a row leaves a zero-filled
// record at the end, with an empty name and the RGB value of black.
constexpr ColourRecord colours[colour_count + 1] = {
    {"", -1},
    {"white", rgb(255, 255, 255)},
    {"light_grey", rgb(189, 190, 189)},
    {"dark_grey", rgb(123, 125, 123)},
    {"black", rgb(0, 0, 0)},
    {"red", rgb(255, 0, 0)},
    {"pink", rgb(255, 128, 128)},
    {"dark_brown", rgb(123, 73, 24)},
    {"light_brown", rgb(189, 138, 90)},
    {"dark_orange", rgb(255, 109, 0)},
    {"light_orange", rgb(255, 174, 0)},
    {"yellow", rgb(255, 255, 0)},
    {"olive", rgb(128, 128, 0)},
    {"light_green", rgb(0, 255, 0)},
    {"dark_green", rgb(0, 128, 0)},
    {"teal", rgb(0, 128, 128)},
    {"aqua", rgb(0, 255, 255)},
    {"blue", rgb(0, 0, 255)},
    {"dark_fucia", rgb(128, 0, 128)},
    {"light_fucia", rgb(255, 0, 255)},
};

}  // namespace

// The array has static storage, so the pointer stays valid for the whole run and the caller must
// not free it.
const ColourRecord* colour_table() { return colours; }

// The search starts at 1, so the placeholder record 0 can never be matched and 0 is free to mean
// not found. The name must be a non-null, terminated string, as strcmp requires, and case counts.
int colour_index(const char* name) {
  for (int i = 1; i <= colour_count; ++i) {
    if (std::strcmp(colours[i].name, name) == 0) return i;
  }
  return 0;
}
